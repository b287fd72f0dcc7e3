# The Windows zip, made by the default build: build-windows/Ombrix-<version>-win64.zip (the 32-bit build's
# Ombrix-<version>-win32.zip) holding one folder of that name with the programs, a text on their use and the licence.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(OMBRIX_WINDOWS_BITS 32)
else()
  set(OMBRIX_WINDOWS_BITS 64)
endif()

# Called once every target is known, so the window's program goes in whichever part of the build makes it.
function(ombrix_windows_zip)
  set(name Ombrix-${PROJECT_VERSION}-win${OMBRIX_WINDOWS_BITS})
  set(top ${CMAKE_BINARY_DIR}/zip)
  set(zip ${CMAKE_BINARY_DIR}/${name}.zip)
  # Windows' own line ends, for whatever opens it there.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt.in ${top}/README-windows.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${top}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  set(programs ombrix-capture)
  if(TARGET Ombrix)
    list(PREPEND programs Ombrix)
  endif()
  set(copies)
  foreach(program ${programs})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${top}/${name}/)
    # The debugging information stays in the build tree: it is most of an executable's size.
    list(APPEND copies COMMAND ${CMAKE_STRIP} --strip-debug ${top}/${name}/$<TARGET_FILE_NAME:${program}>)
  endforeach()
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${top}/${name} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${top}/${name}
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E copy ${top}/README-windows.txt ${top}/LICENSE.txt ${top}/${name}/
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${name}
    WORKING_DIRECTORY ${top}
    DEPENDS ${programs} ${top}/README-windows.txt ${top}/LICENSE.txt
    COMMENT "Packing ${name}.zip"
    VERBATIM)
  add_custom_target(ombrix_windows_zip ALL DEPENDS ${zip})
endfunction()
cmake_language(DEFER CALL ombrix_windows_zip)
