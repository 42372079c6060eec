#!/usr/bin/env bash
# Builds everything in Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite; then builds the storage and language tests
# with ThreadSanitizer and runs those of the page manager, shared by the
# threads of every session, the catalog's thread tests, a table's index
# files made again while the unlock thread flushes it, and the test of two
# sessions running procedural calculations, checks and filters on one table
# from two threads, of two sessions filtering one table with SQL conditions
# through an index, and of two sessions running FOR EACH loops over one
# table while a third appends to it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"

build="${ZEL_BUILD_DIR:-$here/build/debug-asan}"
jobs="$(nproc)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs"

# Second configuration: ThreadSanitizer, only the tests of the page manager
# and the catalog's thread tests (sessions on several threads, the unlock
# thread), the table's reads and writes beside the unlock thread, a table's
# index files made again under the unlock thread's flush, the two-session
# procedural test and the FOR EACH loops beside an appending session.
tsan="${ZEL_TSAN_BUILD_DIR:-$here/build/tsan}"
cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_TSAN=ON -DZEL_SANITIZE=OFF -DZEL_BUILD_GUI=OFF
cmake --build "$tsan" -j "$jobs" --target engine_storage_tests engine_language_tests
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
cd "$tsan"
ctest --output-on-failure -j "$jobs" -L storage -R 'PageMan|Catalog.*(Threads|TwoSessions|TheUnlockThread)|TableLocks\.ReadsAndWritesShareTheSectionWithTheUnlockThread|IndexFilesUnderTheSection'
ctest --output-on-failure -L language -R 'VrcOnATable\.TwoSessionsOnTwoThreads|SqlCalcTest\.TwoSessionsFilterOneTableAtOnce|ForEachTest\.TwoSessionsLoopWhileAThirdAppends'
