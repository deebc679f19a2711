#!/usr/bin/env bash
# Installs what is needed, builds everything (with the sanitizer test variants) and runs every test.
# Ends with ctest's summary; the exit code is non-zero when any test fails.
#
# On a loaded machine every limit of the tests is stretched by BWC_TEST_TIME_SCALE (cmake/Bwc.cmake): when the
# load average at the start exceeds the core count, by that load plus this run's own busy thread per core, over
# the cores, rounded up; 1 otherwise. A value given in the environment is kept.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
read -r load1 load5 _ < /proc/loadavg
if [ -z "${BWC_TEST_TIME_SCALE:-}" ]; then
  BWC_TEST_TIME_SCALE=$(awk -v a="$load1" -v b="$load5" -v c="$cores" \
    'BEGIN { l = a > b ? a : b; s = 1; if (l > c) { s = int((l + c) / c); if (s * c < l + c) s++ } print s }')
fi
export BWC_TEST_TIME_SCALE
echo "Test time scale $BWC_TEST_TIME_SCALE (load average $load1 $load5 on $cores cores)"
"$top/scripts/setup.sh"
build="${BWC_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBWC_TEST_INPUT=ON \
      -DBWC_TEST_TIME_SCALE="$BWC_TEST_TIME_SCALE"
started=$SECONDS
cmake --build "$build" --parallel "$cores"
echo "build: $((SECONDS - started)) s on $cores cores"
cd "$build"
ctest --output-on-failure --parallel "$cores" \
      --timeout "$(awk -v s="$BWC_TEST_TIME_SCALE" 'BEGIN { printf "%d", 600 * s + 0.999 }')" "$@"
