# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads), tests run under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ombrix_mingw x86_64-w64-mingw32)
# The posix flavour: the win32 one has no std::thread.
set(CMAKE_C_COMPILER ${ombrix_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ombrix_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ombrix_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ombrix_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in, so a program needs no DLL that Windows does not carry.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and test discovery run the programs through Wine, on a prefix of the build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
