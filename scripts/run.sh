#!/usr/bin/env bash
# Builds the register in Release and starts it. Its tables live in
# $XDG_DATA_HOME/morvint (~/.local/share/morvint by default); the first
# start builds them there from the shipped code lists.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"

build="${ZEL_BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)" --target morvint

exec "$build/app/morvint" "$@"
