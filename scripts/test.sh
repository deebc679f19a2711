#!/usr/bin/env bash
# Installs what is needed, builds everything (with the sanitizer test variants) and runs every test.
# Ends with ctest's summary; the exit code is non-zero when any test fails.
#
# ctest runs two entries per core: most of them wait on windows, processes and timers rather than compute (one
# per core kept two cores 40 % busy), so the suite takes about half the time. Every limit of the tests is
# stretched by BWC_TEST_TIME_SCALE (cmake/Bwc.cmake) for the load they run in: the load average at the start
# plus this run's own two entries per core, over the cores, rounded up (2 on an idle machine). A value given in
# the environment is kept.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
read -r load1 load5 _ < /proc/loadavg
if [ -z "${BWC_TEST_TIME_SCALE:-}" ]; then
  BWC_TEST_TIME_SCALE=$(awk -v a="$load1" -v b="$load5" -v c="$cores" \
    'BEGIN { l = (a > b ? a : b) + 2 * c; s = int(l / c); if (s * c < l) s++; print s }')
fi
export BWC_TEST_TIME_SCALE
echo "Test time scale $BWC_TEST_TIME_SCALE (load average $load1 $load5 on $cores cores)"
"$top/scripts/setup.sh"
build="${BWC_BUILD_DIR:-$top/build}"
# Line tables only (-g1) for the program's own code too, as the sanitizer variants have: failures and reports
# still name functions and lines, and the program's objects compile in about half the time.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBWC_TEST_INPUT=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DBWC_TEST_TIME_SCALE="$BWC_TEST_TIME_SCALE"
started=$SECONDS
cmake --build "$build" --parallel "$cores"
echo "build: $((SECONDS - started)) s on $cores cores"
cd "$build"
ctest --output-on-failure --parallel "$((cores * 2))" \
      --timeout "$(awk -v s="$BWC_TEST_TIME_SCALE" 'BEGIN { printf "%d", 600 * s + 0.999 }')" "$@"
