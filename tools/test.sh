#!/usr/bin/env bash
# Sets up, builds and runs the test suite.
#   tools/test.sh              the whole suite, optimised build (build/)
#   tools/test.sh --sanitize   the whole suite under AddressSanitizer and
#                              UndefinedBehaviorSanitizer (build-asan/)
#   tools/test.sh --tsan       the threaded tests under ThreadSanitizer (build-tsan/)
# Extra arguments after the mode go to ctest (e.g. -R Pattern, -L quick).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=normal
case "${1:-}" in
  --sanitize) mode=asan; shift ;;
  --tsan) mode=tsan; shift ;;
esac

bash tools/setup.sh

jobs=$(nproc)
# Line tables only (-g1): reports and crash logs keep their files and lines,
# and the three builds cost about a fifth less to compile than with full
# debug information.
case $mode in
  normal) dir=build; opts=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG") ;;
  asan) dir=build-asan; opts=(-DVELARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1") ;;
  tsan) dir=build-tsan; opts=(-DVELARO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1") ;;
esac

cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
target=()
[ $mode = tsan ] && target=(tsan_tests)
ninja -C "$dir" -j "$jobs" "${target[@]}"

export QT_QPA_PLATFORM=offscreen
# AddressSanitizer keeps freed memory out of use to catch use after free;
# 16 MB of it (not 256) still spans what a test frees between a use and a
# stale use, and the memory is then used again instead of fresh pages
# being touched all the time (a third of the pass's processor time went to
# the system).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# glibc's allocator asks for huge pages: the tests allocate and free large
# buffers (pictures being decoded, card areas, a 4 GiB file) over and over,
# and on a virtual machine every fresh 4 KiB page costs a fault that is
# dearer than the work done in it. In the optimised pass this took a fifth
# of the processor time off (the decoder's tests four fifths); the
# sanitizers' own allocators do not read it.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}

label=()
[ $mode = tsan ] && label=(-L tsan)
# Tests labelled "large" need gigabytes of memory for what they check (a
# file over 4 GiB read whole); under AddressSanitizer they would need more
# again, while the code they run is covered there by the small cases.
# Tests labelled "tools" check the Python oracles themselves and run none
# of our code: the optimised pass runs them once.
[ $mode = asan ] && label=(-LE "large|tools")
# Each case is its own test when tests are picked by name (-R Suite.Case);
# otherwise binaries of many short cases run one process per suite, which
# spares a process start-up per case (see cmake/TestRegistration.cmake).
export VELARO_TEST_GROUPS=1
for a in "$@"; do
  case $a in
    -R*|-E*|-I*|--tests-regex*|--exclude-regex*|--tests-information*|--rerun-failed)
      export VELARO_TEST_GROUPS=0 ;;
  esac
done
cd "$dir"
notests=error
[ $mode = tsan ] && notests=ignore
ctest -j "$jobs" --output-on-failure --no-tests=$notests "${label[@]}" "$@"
