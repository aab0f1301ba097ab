# besedka_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [MAIN none]
#                  [LABELS threads ...] [ENVIRONMENT VAR=value ...])
# Adds one GoogleTest binary and registers its tests with CTest. MAIN none
# leaves out gtest_main for binaries with their own main() (Qt tests).
# LABELS "threads" marks tests that also run under ThreadSanitizer.
function(besedka_add_test)
  cmake_parse_arguments(T "" "NAME;MAIN" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  besedka_utf8_program(${T_NAME})
  if(NOT T_MAIN STREQUAL "none")
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    BESEDKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BESEDKA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
