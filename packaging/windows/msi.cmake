# The Windows installer, made by the default build beside the zip: build-windows/Ombrix-<version>-win64.msi
# (the 32-bit build's Ombrix-<version>-win32.msi), holding what the zip's folder holds
# (packaging/windows/ombrix.wxs, built by make-msi.cmake with Debian's wixl).
find_program(OMBRIX_WIXL wixl REQUIRED)
set(OMBRIX_MSI_VERSION ${PROJECT_VERSION} CACHE STRING "The installer's product version")

# VERSION: the installer's product version (an installer of a later version replaces an earlier one).
function(ombrix_windows_msi target version output)
  set(folder ${CMAKE_BINARY_DIR}/zip/Ombrix-${PROJECT_VERSION}-win${OMBRIX_WINDOWS_BITS})
  if(OMBRIX_WINDOWS_BITS EQUAL 32)
    set(arch x86)
  else()
    set(arch x64)
  endif()
  set(here ${PROJECT_SOURCE_DIR}/packaging/windows)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DWIXL=${OMBRIX_WIXL} -DWXS=${here}/ombrix.wxs -DPROGRAMS=${folder}
            -DICON=${PROJECT_SOURCE_DIR}/res/ombrix.ico -DVERSION=${version} -DARCH=${arch} -DOUTPUT=${output}
            -P ${here}/make-msi.cmake
    # The zip's folder is made with the zip.
    DEPENDS ${CMAKE_BINARY_DIR}/Ombrix-${PROJECT_VERSION}-win${OMBRIX_WINDOWS_BITS}.zip ${here}/ombrix.wxs
            ${here}/make-msi.cmake ${PROJECT_SOURCE_DIR}/res/ombrix.ico
    COMMENT "Building ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The upgrade test's installer: the same programs, one version later.
string(REGEX REPLACE "\\.[0-9]+$" "" ombrix_head ${OMBRIX_MSI_VERSION})
string(REGEX MATCH "[0-9]+$" ombrix_last ${OMBRIX_MSI_VERSION})
math(EXPR ombrix_last "${ombrix_last} + 1")
set(OMBRIX_MSI_NEXT_VERSION ${ombrix_head}.${ombrix_last})
set(OMBRIX_MSI ${CMAKE_BINARY_DIR}/Ombrix-${OMBRIX_MSI_VERSION}-win${OMBRIX_WINDOWS_BITS}.msi)
set(OMBRIX_MSI_NEXT ${CMAKE_BINARY_DIR}/msi-next/Ombrix-${OMBRIX_MSI_NEXT_VERSION}-win${OMBRIX_WINDOWS_BITS}.msi)

function(ombrix_windows_msis)
  if(NOT TARGET Ombrix)
    return()
  endif()
  ombrix_windows_msi(ombrix_windows_msi ${OMBRIX_MSI_VERSION} ${OMBRIX_MSI})
  if(OMBRIX_TESTS)
    ombrix_windows_msi(ombrix_windows_msi_next ${OMBRIX_MSI_NEXT_VERSION} ${OMBRIX_MSI_NEXT})
  endif()
endfunction()
# After the zip's, which makes the folder the installer takes the programs from.
cmake_language(DEFER CALL ombrix_windows_msis)
