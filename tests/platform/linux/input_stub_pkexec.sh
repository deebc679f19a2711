#!/bin/sh
# Stands in for pkexec in the permission-setup tests: records its arguments (one file per argument, so the
# script text arrives byte for byte) and exits with the code the test chose. Runs nothing it was given.
dir="${BWC_STUB_PKEXEC_LOG:?}"
mkdir -p "$dir"
i=0
for arg in "$@"; do
  printf '%s' "$arg" > "$dir/arg$i"
  i=$((i + 1))
done
printf '%s' "$i" > "$dir/count"
if [ -n "${BWC_STUB_PKEXEC_WAIT:-}" ]; then
  while [ ! -e "$BWC_STUB_PKEXEC_WAIT" ]; do sleep 0.02; done
fi
exit "${BWC_STUB_PKEXEC_EXIT:-0}"
