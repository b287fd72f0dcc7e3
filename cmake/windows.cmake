# The Windows build: the same sources over the system's own platform parts, and their tests, run under
# Wine (cmake/mingw-w64.cmake is the toolchain).

# The serial layer is the system's own, with our wait (platform/comm/win32/); camera/ builds over it.
add_subdirectory(platform/comm)
add_subdirectory(camera)

# The picture and recording files, written by the window's Save Frame... and by ombrix-capture.
add_subdirectory(tools/common)
add_subdirectory(files)
add_subdirectory(tools/capture)

# The zip of the programs and their installer (packaging/windows/).
include(packaging/windows/zip.cmake)
include(packaging/windows/msi.cmake)

# The resource tables and, for windres, the resource script made from them.
enable_language(RC)
add_subdirectory(res)

# The window layer over USER32/GDI32/COMCTL32, and Ombrix.exe over it.
add_subdirectory(platform/ui)
add_subdirectory(app)

if(OMBRIX_TESTS)
  enable_testing()
  # Debian ships GoogleTest's sources; built here with the cross compiler.
  set(OMBRIX_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${OMBRIX_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  add_subdirectory(tests/windows)
endif()
