# kv_gtest(NAME SOURCES... LIBS ...) builds one GoogleTest program and registers its cases.
# Tests that touch the machine root make their own with kv::test::TempMachineRoot.
function(kv_gtest name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kv_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # gtest_discover_tests passes only one ENVIRONMENT entry through (a list is split into separate
  # arguments), so tests get KV_BIN_DIR here; QT_QPA_PLATFORM=offscreen comes from scripts/test.sh
  # and from the Qt test fixtures themselves.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
