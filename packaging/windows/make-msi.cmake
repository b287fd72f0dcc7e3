# Builds one installer with wixl from packaging/windows/ombrix.wxs (run by the build, see msi.cmake):
#   cmake -DWIXL=... -DWXS=... -DPROGRAMS=DIR -DICON=ombrix.ico -DVERSION=1.0.0.1 -DARCH=x64|x86 -DOUTPUT=...
#         -P make-msi.cmake
# PROGRAMS holds what the zip's folder holds: Ombrix.exe, ombrix-capture.exe, README-windows.txt.

# One upgrade code per architecture for all time: an installer replaces the one before it of the same code.
if(ARCH STREQUAL "x64")
  set(upgrade_code DBEB0CDD-4D69-479B-981E-1E073D8469EF)
  set(program_files ProgramFiles64Folder)
  set(bits 64)
elseif(ARCH STREQUAL "x86")
  set(upgrade_code DDA23A05-E8AD-416C-9B99-81BAAB46033E)
  set(program_files ProgramFilesFolder)
  set(bits 32)
else()
  message(FATAL_ERROR "make-msi: ARCH is x64 or x86, not '${ARCH}'")
endif()
# A product code of each version's own, the same each time that version is built.
string(UUID product_code NAMESPACE ${upgrade_code} NAME "Ombrix ${VERSION}" TYPE SHA1 UPPER)

# The size the installed programs list shows, in KB.
set(bytes 0)
foreach(file Ombrix.exe ombrix-capture.exe README-windows.txt)
  if(NOT EXISTS ${PROGRAMS}/${file})
    message(FATAL_ERROR "make-msi: ${PROGRAMS}/${file} is missing")
  endif()
  file(SIZE ${PROGRAMS}/${file} size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR size_kb "(${bytes} + 1023) / 1024")

# wixl takes the files the .wxs names from the folder it runs in.
get_filename_component(stage ${OUTPUT} NAME)
get_filename_component(stage_parent ${OUTPUT} DIRECTORY)
set(stage ${stage_parent}/${stage}.files)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY ${PROGRAMS}/Ombrix.exe ${PROGRAMS}/ombrix-capture.exe ${PROGRAMS}/README-windows.txt ${ICON}
     DESTINATION ${stage})
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${WIXL} --arch ${ARCH} -o ${OUTPUT}
          -D Version=${VERSION} -D ProductCode=${product_code} -D UpgradeCode=${upgrade_code}
          -D Bits=${bits} -D ProgramFiles=${program_files} -D SizeKB=${size_kb}
          ${WXS}
  WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE status)
file(REMOVE_RECURSE ${stage})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "make-msi: wixl failed (${status})")
endif()
