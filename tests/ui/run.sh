#!/usr/bin/env bash
# Runs tests/ui/harness.py on a private virtual display (Xvfb picks a free display number itself), with
# openbox so that windows take the focus for real key presses, inside a private session bus.
# All arguments go to the harness; the exit code is the harness's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${BWC_UI_IN_BUS:-}" ]; then
  export BWC_UI_IN_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
tmp=$(mktemp -d)
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
if [ ! -s "$tmp/display" ]; then
  echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null; rm -rf "$tmp"; exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.4
# Keep WebKit from looking for accessibility and sandbox services this session does not have.
export NO_AT_BRIDGE=1
/usr/bin/python3 "$here/harness.py" "$@"
rc=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$tmp"
exit $rc
