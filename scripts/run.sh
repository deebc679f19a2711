#!/usr/bin/env bash
# Installs what is needed, builds the program (release build, no test hooks), lays it out beside its pages
# and starts it in your desktop session. Arguments are passed to the program (for example macro files to open).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Brindlewoxcast needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run this from a terminal inside your X11 or Wayland desktop." >&2
  exit 1
fi
"$top/scripts/setup.sh" program
build="$top/build-release"
# Warnings stay warnings here: a newer or older compiler must not stop a user from building the program.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBWC_BUILD_TESTS=OFF -DBWC_WERROR=OFF
cmake --build "$build" --parallel "$(nproc)"
cmake --install "$build" --prefix "$build/install" > /dev/null
exec "$build/install/bin/brindlewoxcast" "$@"
