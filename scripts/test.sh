#!/usr/bin/env bash
# Installs what is needed, builds everything (with the sanitizer test variants) and runs every test.
# Ends with ctest's summary; the exit code is non-zero when any test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build="${BWC_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBWC_TEST_INPUT=ON
started=$SECONDS
cmake --build "$build" --parallel "$(nproc)"
echo "build: $((SECONDS - started)) s on $(nproc) cores"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
