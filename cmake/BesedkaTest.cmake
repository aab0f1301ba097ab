# besedka_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [MAIN gtest|none] [PROPERTIES ...])
# Adds one GoogleTest binary and registers its tests with CTest.
function(besedka_add_test)
  cmake_parse_arguments(T "" "NAME;MAIN" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(NOT T_MAIN STREQUAL "none")
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    BESEDKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BESEDKA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()
