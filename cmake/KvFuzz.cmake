# kv_fuzzer(NAME SOURCES ... LIBS ... [SEEDS DIR] [MAX_LEN BYTES]) builds one libFuzzer target when KV_FUZZ is
# on (clang only) and registers a bounded run of it as a test of the fuzz build. MAX_LEN raises the
# input size past libFuzzer's default of 4 KiB (or past the largest seed).
set(KV_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzzer runs in the test command")
if(KV_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(kv_fuzzer name)
  if(NOT KV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.seeds)
  if(ARG_SEEDS)
    set(seeds ${ARG_SEEDS})
  endif()
  set(limits "")
  if(ARG_MAX_LEN)
    set(limits -max_len=${ARG_MAX_LEN})
  endif()
  # An input that runs 10 s is reported (with its bytes and where it hung) as a failure of its own,
  # long before the test's time runs out.
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${KV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${limits} -print_final_stats=1 ${corpus} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600)
endfunction()
