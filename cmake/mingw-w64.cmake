# Cross-builds for Windows with Debian's mingw-w64 (posix threads), tests run under Wine: 64-bit by default,
# 32-bit (x86) with OMBRIX_WINDOWS_ARCH=i686.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake -S . -B build-windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DOMBRIX_WINDOWS_ARCH=i686
set(OMBRIX_WINDOWS_ARCH x86_64 CACHE STRING "The Windows architecture built for: x86_64 or i686")
set_property(CACHE OMBRIX_WINDOWS_ARCH PROPERTY STRINGS x86_64 i686)
if(NOT OMBRIX_WINDOWS_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "OMBRIX_WINDOWS_ARCH is x86_64 or i686, not '${OMBRIX_WINDOWS_ARCH}'")
endif()
# The compiler checks' own projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_WINDOWS_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OMBRIX_WINDOWS_ARCH})

set(ombrix_mingw ${OMBRIX_WINDOWS_ARCH}-w64-mingw32)
# The posix flavour: the win32 one has no std::thread.
set(CMAKE_C_COMPILER ${ombrix_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ombrix_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ombrix_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ombrix_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# x86: doubles in SSE2 registers, as on x64 and Linux. The x87's wider intermediates truncate a colour
# index differently now and then (a pixel of a board's frame one colour off); every processor a 32-bit
# Windows of this century runs on has SSE2.
if(OMBRIX_WINDOWS_ARCH STREQUAL "i686")
  set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
endif()

# The C and C++ runtimes and winpthread linked in, so a program needs no DLL that Windows does not carry.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery run the programs through Wine, on a prefix of the build tree's own and of the
# build's architecture (a 32-bit build on a 32-bit Wine: WINEARCH=win32).
if(OMBRIX_WINDOWS_ARCH STREQUAL "i686")
  set(OMBRIX_WINEARCH win32)
else()
  set(OMBRIX_WINEARCH win64)
endif()
# They run with no locale whatever the caller's, as on a minimal system: what they do must not hang on it
# (the names beyond ASCII of the file tests need wine-run.sh's own character set then).
set(CMAKE_CROSSCOMPILING_EMULATOR env -u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE WINEARCH=${OMBRIX_WINEARCH}
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
