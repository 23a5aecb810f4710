# velaro_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [ENV <VAR=value...>] [FIXTURES <ctest fixtures...>])
# Builds one GoogleTest binary and registers its tests with ctest.
# Labels: "quick" (default) for unit tests, "e2e" for end-to-end runs,
# "tsan" for tests that are worth running under ThreadSanitizer too, "large"
# for tests needing gigabytes of memory (left out of the sanitizer run),
# "tools" for the self-tests of the Python oracles (run once, not under the
# sanitizers: they run none of our code).
# FIXTURES names ctest fixtures (test data made once) its tests need.
find_package(GTest REQUIRED)

# The headers every test file parses (tests/support/pch.h), precompiled once
# and reused by each test binary with the test files' flags.
add_executable(velaro_test_pch ${CMAKE_SOURCE_DIR}/tests/support/pch.cpp)
target_link_libraries(velaro_test_pch PRIVATE GTest::gtest Threads::Threads)
# Test files that use Qt are built with -fPIC (Qt asks for it); all test
# files and the headers are, so that one precompiled form serves them all.
target_compile_options(velaro_test_pch PRIVATE -fPIC $<$<CONFIG:RelWithDebInfo>:-O1>)
if(VELARO_SANITIZE)
  target_compile_options(velaro_test_pch PRIVATE -O0 ${VELARO_TEST_SANITIZE_OPTIONS})
endif()
target_compile_definitions(velaro_test_pch PRIVATE
  VELARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VELARO_TEST_TOOLS="${CMAKE_SOURCE_DIR}/tests/tools")
target_precompile_headers(velaro_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/pch.h)

function(velaro_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The test files of one binary are compiled as one: each file compiled
  # alone loads the precompiled headers again (about a second) and
  # instantiates GoogleTest's templates again.
  list(LENGTH T_SOURCES sources)
  if(sources GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC takes the included test files for headers and warns of their
    # fixtures in the anonymous namespace, which is right for test files.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(NOT VELARO_NO_TEST_PCH)  # -DVELARO_NO_TEST_PCH=ON to compare build times
    target_precompile_headers(${name} REUSE_FROM velaro_test_pch)
    target_compile_options(${name} PRIVATE -fPIC)
  endif()
  # The test files themselves are built for a quick compile: the code under
  # test keeps the build's optimisation, and -O1 takes about a quarter off
  # the compile time of a test file (mostly GoogleTest's templates).
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  # Under AddressSanitizer the instrumented test files cost the most
  # compile time of the whole suite; unoptimised they take about 40 % less,
  # and the code under test keeps its -O1.
  if(VELARO_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VELARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELARO_TEST_TOOLS="${CMAKE_SOURCE_DIR}/tests/tools")
  if(NOT T_LABELS)
    set(T_LABELS quick)
  endif()
  set(env "VELARO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV})
  # The ThreadSanitizer pass builds only what its tests need.
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
  # Registered when ctest starts, from the binary's own list of cases
  # (TestRegistration.cmake): every case its own test, or with
  # VELARO_TEST_GROUPS=1 one test per suite. End-to-end binaries hold few,
  # long cases and stay one test per case, which also spreads them over the
  # parallel jobs.
  set(group TRUE)
  if("e2e" IN_LIST T_LABELS)
    set(group FALSE)
  endif()
  set(inc "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_include.cmake")
  string(CONCAT content
    "set(_vt_exe [==[$<TARGET_FILE:${name}>]==])\n"
    "set(_vt_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(_vt_list [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_list.txt]==])\n"
    "set(_vt_labels [==[${T_LABELS}]==])\n"
    "set(_vt_env [==[${env}]==])\n"
    "set(_vt_group ${group})\n"
    "set(_vt_fixtures [==[${T_FIXTURES}]==])\n"
    "include([==[${CMAKE_SOURCE_DIR}/cmake/TestRegistration.cmake]==])\n")
  file(GENERATE OUTPUT "${inc}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${inc}")
endfunction()

# velaro_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer entry point (LLVMFuzzerTestOneInput). The normal build links it
# with a replay driver and the suite replays the corpus; with VELARO_FUZZ and
# clang it becomes a real fuzzer binary <name>_fuzzer as well.
function(velaro_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  # The replay driver is the same for every entry point: built once.
  if(NOT TARGET velaro_fuzz_replay_main)
    add_library(velaro_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  endif()
  add_executable(${name}_replay ${F_SOURCES} $<TARGET_OBJECTS:velaro_fuzz_replay_main>)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${F_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES LABELS "quick;fuzz" TIMEOUT 600)
  if(VELARO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${F_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS})
  endif()
endfunction()
