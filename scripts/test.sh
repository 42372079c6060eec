#!/usr/bin/env bash
# Builds everything in Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite; compiles the benchmarks (they are measured in
# Release, by hand, so here they are only kept compiling); then builds the
# storage and language tests with ThreadSanitizer and runs those of the page
# manager, shared by the threads of every session (among them one session
# reading a page again while another reads it), the catalog's thread tests,
# a table's index files made again while the unlock thread flushes it, and the
# test of two sessions running procedural calculations, checks and filters on
# one table from two threads, of two sessions filtering one table with SQL
# conditions through an index, and of two sessions running FOR EACH loops over
# one table while a third appends to it.
#
# Every stage's wall time is printed at the end, so each CI log shows where
# the time goes. The compiler cache is shared across clones (see
# CMakeLists.txt), so a clone built after a session on the same machine
# compiles little.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

stages=()
stage_start=$SECONDS
run_start=$SECONDS
stage() {  # stage NAME: closes the running stage under NAME
  stages+=("$(printf '%-34s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  echo "---- stage times ----"
  for s in "${stages[@]}"; do echo "$s"; done
  printf '%-34s %5d s\n' "total" $((SECONDS - run_start))
}
trap report EXIT

"$here/scripts/setup.sh"
stage "setup"

# The AddressSanitizer tree compiles with clang 14, which needs about 40 %
# less processor time for it than GCC 12; ZEL_CC and ZEL_CXX name another
# compiler. Naming it on every configure switches a tree configured earlier
# with another one (CMake remakes its cache, so every option is given here).
# A session's hand-configured tree names the same one (README.md), so CI's
# clone hits the compiler cache the session filled. The ThreadSanitizer tree
# stays with the default compiler (GCC): clang links its ThreadSanitizer
# runtime statically, and its allocation functions then collide with the
# language tests' own (FailingAllocations.cpp), where GCC's shared runtime
# gives way to them.
compiler=(-DCMAKE_C_COMPILER="${ZEL_CC:-clang-14}" -DCMAKE_CXX_COMPILER="${ZEL_CXX:-clang++-14}")
build="${ZEL_BUILD_DIR:-$here/build/debug-asan}"
jobs="$(nproc)"
cmake -S "$here" -B "$build" -G Ninja "${compiler[@]}" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON \
  -DZEL_BUILD_BENCHMARKS=ON
# Everything but the benchmarks first, so the tests can start; the benchmarks
# are compiled after the run.
cmake --build "$build" -j "$jobs"
stage "build (sanitized)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure -j "$jobs")
stage "tests (sanitized)"

cmake --build "$build" -j "$jobs" --target zel_benchmarks
stage "benchmarks compile"

# Second configuration: ThreadSanitizer, only the tests of the page manager
# and the catalog's thread tests (sessions on several threads, the unlock
# thread), the table's reads and writes beside the unlock thread, a table's
# index files made again under the unlock thread's flush, the session asking
# for a failed commit's log while the unlock thread's flush ends it, the two-session
# procedural test and the FOR EACH loops beside an appending session, and
# the client's two threads with their own database components and their own
# batch moves, eight sessions making and running statements on eight threads
# (the client's library is built here with only those test files, see
# cmake/ZelTsanTests.cmake). The page manager's test of a page read again
# under another session's reader stands for the eight cursor threads, whose
# file may be added to that list to run them by hand:
#   engine_client_tests --gtest_filter='CursorTest.EightThreads*' --gtest_repeat=30
# Both sanitized trees carry line tables only (-g1, set in CMakeLists.txt).
tsan="${ZEL_TSAN_BUILD_DIR:-$here/build/tsan}"
cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_TSAN=ON -DZEL_SANITIZE=OFF \
  -DZEL_BUILD_GUI=OFF -DZEL_BUILD_BENCHMARKS=OFF
cmake --build "$tsan" -j "$jobs" --target engine_storage_tests engine_language_tests engine_client_tests
stage "build (thread sanitizer)"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# ctest runs a suite at a time; here only some cases of a suite are wanted, so
# the executable runs the cases whose full names match the patterns. This
# tree builds only the test files that hold them (cmake/ZelTsanTests.cmake),
# so every pattern must find a case: one that finds none means its file left
# that list.
run_cases() {  # run_cases EXECUTABLE REGEX...
  local exe="$1" all pattern filter
  shift
  all="$("$exe" --gtest_list_tests | awk '/^[^ ]/{s=$1} /^ /{print s $1}')"
  for pattern in "$@"; do
    grep -qE "$pattern" <<<"$all" || { echo "no test of $exe matches $pattern" >&2; exit 1; }
  done
  filter="$(grep -E "$(IFS='|'; echo "$*")" <<<"$all" | paste -sd: -)"
  "$exe" --gtest_filter="$filter"
}
run_cases "$tsan/engine_storage_tests" 'PageMan' 'Catalog.*(Threads|TwoSessions|TheUnlockThread)' \
  'TableLocks\.ReadsAndWritesShareTheSectionWithTheUnlockThread' 'IndexFilesUnderTheSection' \
  'TableLocks\.TheUnlockThreadEndsAFailedCommitsLogWhileTheSessionAsksForIt' 'TableLocks\.IndexStepsShareTheSectionAndLetAWaitingWriterIn' \
  'TableSection\.'
run_cases "$tsan/engine_language_tests" 'VrcOnATable\.TwoSessionsOnTwoThreads' \
  'SqlCalcTest\.TwoSessionsFilterOneTableAtOnce' 'ForEachTest\.TwoSessionsLoopWhileAThirdAppends' \
  'SqlSelectSharing\.TwoSessionsSelectWhileAThirdAppends'
# The remote cases start the server program of the same tree.
ZEL_TEST_HELPER_DIR="$tsan" \
run_cases "$tsan/engine_client_tests" 'DatabaseTest\.TwoThreadsWithTheirOwnDatabases' \
  'DatabaseTest\.TheRegistryServesTwoThreadsAtOnce' 'BatchMoveTest\.TwoThreadsRunTheirOwnMoves' \
  'RemoteThreads\.EightSessionsWalkAndEditOneTable' 'StatementCalls\.EightSessionsOnEightThreads'
stage "tests (thread sanitizer)"
