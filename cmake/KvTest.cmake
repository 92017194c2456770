# kv_gtest(NAME SOURCES... LIBS ... [PROGRAMS ...] [LINE_TIMED] [QT_MAIN]) builds one GoogleTest program
# and registers its cases.
# PROGRAMS names the project's programs the test starts from KV_BIN_DIR: they are built before it.
# QT_MAIN gives it the Qt tests' main (one QApplication, offscreen; tests/support).
# LINE_TIMED marks programs that run kvd against an emulated controller: the driver gives each
# controller answer about 65 ms, so such tests take turns instead of starving each other's
# processes on a small machine.
# Tests that touch the machine root make their own with kv::test::TempMachineRoot.
function(kv_gtest name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "LINE_TIMED;QT_MAIN" "" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  set(lock "")
  if(ARG_LINE_TIMED)
    set(lock RESOURCE_LOCK emulated_controller)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT_MAIN)
    # An object library linked directly: its main is in the program, so gtest_main's is never used.
    target_link_libraries(${name} PRIVATE kv_testsupport_qt_main kv_testsupport_qt)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kv_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_PROGRAMS)
    add_dependencies(${name} ${ARG_PROGRAMS})
  endif()
  # gtest_discover_tests passes only one ENVIRONMENT entry through (a list is split into separate
  # arguments), so tests get KV_BIN_DIR here; QT_QPA_PLATFORM=offscreen comes from scripts/test.sh
  # and from the Qt test fixtures themselves.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KV_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${lock})
endfunction()
