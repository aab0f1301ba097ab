# GoogleTest built from source (by default the sources Debian ships in
# libgtest-dev), for a cross build where no library built for the target
# exists. Its CMake gives the same GTest:: target names find_package(GTest)
# does.
set(BESEDKA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${BESEDKA_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${BESEDKA_GTEST_SOURCE} (install libgtest-dev, "
                      "or set BESEDKA_GTEST_SOURCE)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${BESEDKA_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  # Warnings in GoogleTest's own sources are not this project's to fix.
  target_compile_options(${lib} PRIVATE -w)
endforeach()
