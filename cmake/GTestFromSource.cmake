# GoogleTest built from the sources Debian ships in libgtest-dev, for a cross
# build where no prebuilt library for the target exists. Its CMake gives the
# same GTest:: target names find_package(GTest) does.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  # Warnings in GoogleTest's own sources are not this project's to fix.
  target_compile_options(${lib} PRIVATE -w)
endforeach()
