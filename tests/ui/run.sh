#!/usr/bin/env bash
# Runs tests/ui/harness.py in a private desktop of tests/harness/run_desktop.sh: a virtual display (Xvfb picks a
# free display number itself) with openbox, so that windows take the focus for real key presses, and private
# buses. All arguments go to the harness; the exit code is the harness's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../harness/run_desktop.sh" --wm --dbus --screen 1280x900 -- /usr/bin/python3 "$here/harness.py" "$@"
