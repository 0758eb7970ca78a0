# Helpers shared by every subsystem's CMakeLists.txt.
#
#   zk_library(name SOURCES ... [LIBS ...])
#       one static library per subsystem, linked with pthreads.
#   zk_test(name SOURCES ... [LIBS ...] [PEER] [THREAD] [LABELS ...] [TIMEOUT s])
#       a GoogleTest program registered with CTest. PEER: it links or runs a
#       peer (built only where ZK_PEERS is on, i.e. not on armhf). THREAD: it
#       exercises threads and is also built and run under the tsan preset.
#   zk_fuzz(name SOURCES ... [LIBS ...] [SEEDS dir] [SECONDS s])
#       a libFuzzer target (LLVMFuzzerTestOneInput). The fuzz preset builds it
#       with libFuzzer and runs it for SECONDS on its seeds; every other preset
#       builds it with a small driver that replays the seeds, so ASan/UBSan and
#       qemu-arm see every seed too.
#   zk_bench(name SOURCES ... [LIBS ...])
#       a Google Benchmark program, built on x86-64 presets only, never timed
#       by CTest.
#   zk_tool(name SOURCES ... [LIBS ...])
#       a build-time tool (table writers, converters).
#   ZK_SH_RUN
#       the words a `sh -c` script of a test puts before a built program it
#       runs: the cross-compiling emulator (qemu-arm on armhf), else nothing
#       (CTest adds the emulator only to a test's own first word).
#   zk_tool_exits(name EXIT code EXPECT regex [ENV VAR=VALUE...] [STDIN word]
#                 COMMAND tool args...)
#       one CTest case: the built tool run with args (its standard input the
#       word, through the emulator where there is one) must print a line
#       matching regex and exit with code (CTest alone would take the
#       expression and not look at the exit code).
#   zk_tool_refuses(prefix COMMAND tool args... CASES case...)
#       one CTest case per CASE, run as the command with the case's option
#       after it: OPTION=VALUE must be refused with "OPTION VALUE: the value
#       is not ...", OPTION alone (its value missing) with "OPTION: the value
#       is missing", as the tools' shared reader (tools/common/args.h) words it.

string(JOIN " " ZK_SH_RUN ${CMAKE_CROSSCOMPILING_EMULATOR})

function(zk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
endfunction()

function(zk_test name)
  cmake_parse_arguments(A "PEER;THREAD" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZK_FLAVOUR STREQUAL "fuzz")
    return()
  endif()
  if(ZK_FLAVOUR STREQUAL "tsan" AND NOT A_THREAD)
    return()
  endif()
  if(A_PEER AND NOT ZK_PEERS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${A_LABELS})
  if(A_THREAD)
    list(APPEND labels thread)
  endif()
  if(A_PEER)
    list(APPEND labels peer)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ZK_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZK_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Sends the mallocs and frees of a test executable's own code (the
# library's static archives included) through tests/platform/failing_heap.cpp,
# which refuses them on demand.
function(zk_failing_heap name)
  if(TARGET ${name})
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/failing_heap.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
    target_link_options(${name} PRIVATE -Wl,--wrap=malloc -Wl,--wrap=free)
  endif()
endfunction()

function(zk_fuzz name)
  cmake_parse_arguments(A "" "SEEDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(ZK_FLAVOUR STREQUAL "tsan")
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 60)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  if(ZK_FLAVOUR STREQUAL "fuzz")
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Corpus, crash and slow inputs all stay under the build folder, so a
    # test run leaves the source tree as it found it.
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    set(cmd ${name} -max_total_time=${A_SECONDS} -timeout=20 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix=${artifacts}/ ${corpus})
    if(A_SEEDS)
      list(APPEND cmd ${A_SEEDS})
    endif()
    add_test(NAME ${name} COMMAND ${cmd} WORKING_DIRECTORY ${artifacts})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(A_SEEDS)
      add_test(NAME ${name}_replay COMMAND ${name} ${A_SEEDS})
    else()
      add_test(NAME ${name}_replay COMMAND ${name})
    endif()
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay TIMEOUT 900)
  endif()
endfunction()

function(zk_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZK_BENCH OR NOT ZK_FLAVOUR STREQUAL "plain")
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

function(zk_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZK_FLAVOUR STREQUAL "plain")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
endfunction()

function(zk_tool_exits name)
  cmake_parse_arguments(A "" "EXIT;EXPECT;STDIN" "ENV;COMMAND" ${ARGN})
  list(POP_FRONT A_COMMAND tool)
  set(feed "")
  if(DEFINED A_STDIN)
    set(feed "echo ${A_STDIN} | ")
  endif()
  add_test(NAME ${name} COMMAND sh -c "${feed}${ZK_SH_RUN} \"$0\" \"$@\"; echo \"exit $?\"" $<TARGET_FILE:${tool}>
                                ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${A_EXPECT}.*exit ${A_EXIT}")
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

function(zk_tool_refuses prefix)
  cmake_parse_arguments(A "" "" "COMMAND;CASES" ${ARGN})
  foreach(case ${A_CASES})
    string(REGEX REPLACE "^-+" "" id "${case}")
    string(MAKE_C_IDENTIFIER "${id}" id)
    string(FIND "${case}" "=" eq)
    if(eq EQUAL -1)
      add_test(NAME ${prefix}_refuses_${id} COMMAND ${A_COMMAND} ${case})
      set(expect "${case}: the value is missing")
    else()
      string(SUBSTRING "${case}" 0 ${eq} option)
      math(EXPR at "${eq} + 1")
      string(SUBSTRING "${case}" ${at} -1 value)
      add_test(NAME ${prefix}_refuses_${id} COMMAND ${A_COMMAND} ${option} "${value}")
      if(value STREQUAL "")
        set(value "\"\"")
      endif()
      set(expect "${option} ${value}: the value is not")
    endif()
    set_tests_properties(${prefix}_refuses_${id} PROPERTIES PASS_REGULAR_EXPRESSION "${expect}")
  endforeach()
endfunction()
