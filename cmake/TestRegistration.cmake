# Read by ctest (not by cmake): registers the tests of one GoogleTest binary.
# Each binary's include file sets the variables below and includes this file.
#   _vt_exe      the test binary
#   _vt_dir      its working directory
#   _vt_list     where the binary's --gtest_list_tests output is kept
#   _vt_labels   its labels (a list)
#   _vt_env      its environment (a list of VAR=value)
#   _vt_group    TRUE when its cases may run one process per suite
#   _vt_fixtures the fixtures its tests need (FIXTURES_REQUIRED), or empty
#
# Every case is its own ctest test by default, so `ctest -R Suite.Case` runs
# one case. With VELARO_TEST_GROUPS=1 in the environment (tools/test.sh sets
# it when no test is picked by name) a binary whose cases are many and short
# runs one process per suite instead: the process start-up (sanitizer
# runtimes, Qt, helpers run at static initialisation) is then paid once per
# suite rather than once per case. The suite's output names every failing
# case ("[  FAILED  ] Suite.Case"), and --output-on-failure shows it.

get_filename_component(_vt_name "${_vt_exe}" NAME)
if(NOT EXISTS "${_vt_exe}")
  add_test(${_vt_name}_NOT_BUILT ${_vt_name}_NOT_BUILT)
  return()
endif()

# The list is asked of the binary only when the binary changed.
if(NOT EXISTS "${_vt_list}" OR NOT "${_vt_list}" IS_NEWER_THAN "${_vt_exe}")
  execute_process(
    COMMAND "${_vt_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${_vt_dir}"
    TIMEOUT 120
    OUTPUT_VARIABLE _vt_out
    ERROR_VARIABLE _vt_err
    RESULT_VARIABLE _vt_rc)
  if(NOT _vt_rc EQUAL 0)
    file(REMOVE "${_vt_list}")
    message(FATAL_ERROR "${_vt_exe} --gtest_list_tests failed (${_vt_rc}):\n${_vt_out}\n${_vt_err}")
  endif()
  file(WRITE "${_vt_list}" "${_vt_out}")
endif()
file(READ "${_vt_list}" _vt_out)

# Names are identifiers with '/' and digits; what follows '#' (the values of
# parameters) may hold anything, so list-breaking characters go first.
string(REPLACE ";" "," _vt_out "${_vt_out}")
string(REPLACE "[" "(" _vt_out "${_vt_out}")
string(REPLACE "]" ")" _vt_out "${_vt_out}")
string(REPLACE "\\" "/" _vt_out "${_vt_out}")
string(REPLACE "\n" ";" _vt_lines "${_vt_out}")

set(_vt_grouped FALSE)
if(_vt_group AND "$ENV{VELARO_TEST_GROUPS}" STREQUAL "1")
  set(_vt_grouped TRUE)
endif()

get_filename_component(_vt_name "${_vt_exe}" NAME)
set(_vt_suite "")
foreach(_vt_line IN LISTS _vt_lines)
  string(REGEX REPLACE "  #.*" "" _vt_line "${_vt_line}")
  if(_vt_line MATCHES "^([^ ]+)\\.$")
    set(_vt_suite "${CMAKE_MATCH_1}")
    if(_vt_grouped)
      # Named with the binary too: two binaries may hold suites of one name.
      set(_vt_test "${_vt_name}:${_vt_suite}")
      add_test("${_vt_test}" "${_vt_exe}" "--gtest_filter=${_vt_suite}.*")
      # A suite's cases run one after another: the time allowed grows
      # with them, and a hung case still ends the run.
      set_tests_properties("${_vt_test}" PROPERTIES
        WORKING_DIRECTORY "${_vt_dir}"
        LABELS "${_vt_labels}"
        ENVIRONMENT "${_vt_env}"
        FIXTURES_REQUIRED "${_vt_fixtures}"
        TIMEOUT 1800)
      if(_vt_suite MATCHES "^DISABLED_|/DISABLED_")
        set_tests_properties("${_vt_test}" PROPERTIES DISABLED TRUE)
      endif()
    endif()
  elseif(_vt_line MATCHES "^  ([^ ]+)$" AND NOT _vt_grouped)
    set(_vt_case "${_vt_suite}.${CMAKE_MATCH_1}")
    add_test("${_vt_case}" "${_vt_exe}" "--gtest_filter=${_vt_case}" --gtest_also_run_disabled_tests)
    set_tests_properties("${_vt_case}" PROPERTIES
      WORKING_DIRECTORY "${_vt_dir}"
      LABELS "${_vt_labels}"
      ENVIRONMENT "${_vt_env}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      FIXTURES_REQUIRED "${_vt_fixtures}"
      TIMEOUT 600)
    if(_vt_case MATCHES "(^|/|\\.)DISABLED_")
      set_tests_properties("${_vt_case}" PROPERTIES DISABLED TRUE)
    endif()
  endif()
endforeach()
