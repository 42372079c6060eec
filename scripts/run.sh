#!/usr/bin/env bash
# Builds the register in Release and starts it in the current directory, where
# its tables live.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"

build="${ZEL_BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"

program="$build/app/morvint"
if [ ! -x "$program" ]; then
  echo "The register is not built yet: this tree has the engines' foundations but no application." >&2
  exit 1
fi
exec "$program" "$@"
