#!/usr/bin/env bash
# Runs one command inside a private, throw-away desktop and stops everything afterwards.
#
#   run_desktop.sh [--x11] [--wm] [--composite] [--sway] [--weston] [--dbus] [--fake-services] [--scale N] [--screen WxH] -- command [args...]
#
#   --x11            an Xvfb server on a display number no other run of this script holds, on the whole machine
#   --wm             openbox on that server (implies --x11), waited for until it manages the screen
#   --composite      xcompmgr on that server (implies --x11), waited for until it has claimed compositing
#   --sway           sway headless (pixman, no input devices) in a runtime folder of its own, run as an
#                    unprivileged user when this is root; WAYLAND_DISPLAY (a full path) and SWAYSOCK point at it
#   --weston         weston headless (pixman, --debug so weston-screenshooter works), a desktop without the
#                    layer shell; WAYLAND_DISPLAY points at it
#   --dbus           a private session bus, and a second private bus exported as DBUS_SYSTEM_BUS_ADDRESS
#   --fake-services  the fake logind (system bus) and screen savers (session bus); implies --dbus
#   --scale N        GDK_SCALE=N for the command (a HiDPI desktop under Xvfb)
#   --screen WxH     the Xvfb screen size (default 1280x1024)
#   --private-ns     private network and mount namespaces: only a loopback interface (so a test server may
#                    hold port 443), and a refusing stub bound over every package tool and pkexec of the
#                    machine, so a test mistake can never install anything; a fresh tmpfs on /mnt, a folder
#                    only root may write from "/" down, is exported as BWC_HARNESS_ROOT_ONLY
#
# The command gets DISPLAY, DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS and BWC_HARNESS_TMP (a private
# temporary folder removed afterwards); every variable that would point it at the real desktop (Wayland,
# session type, current desktop, Hyprland, the pointer back-end override) is removed. Each service is waited
# for until it is ready, never slept on blindly. The exit status is the command's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
want_x11=0 want_wm=0 want_comp=0 want_sway=0 want_weston=0 want_dbus=0 want_fakes=0 want_ns=0 scale="" screen="1280x1024"
all_args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --x11) want_x11=1 ;;
    --wm) want_x11=1; want_wm=1 ;;
    --composite) want_x11=1; want_comp=1 ;;
    --sway) want_sway=1 ;;
    --weston) want_weston=1 ;;
    --dbus) want_dbus=1 ;;
    --fake-services) want_dbus=1; want_fakes=1 ;;
    --scale) scale="$2"; shift ;;
    --screen) screen="$2"; shift ;;
    --private-ns) want_ns=1 ;;
    --) shift; break ;;
    *) echo "run_desktop.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "run_desktop.sh: no command given" >&2; exit 2; }

if [ $want_ns -eq 1 ] && [ "${BWC_HARNESS_NS:-}" != 1 ]; then
  # Root may make the namespaces directly; anyone else maps itself to root in a user namespace first.
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  BWC_HARNESS_NS=1 exec unshare "${map[@]}" --net --mount --propagation private -- "$0" "${all_args[@]}"
fi
if [ $want_ns -eq 1 ]; then
  ip link set lo up || { echo "run_desktop.sh: no loopback in the private network namespace" >&2; exit 1; }
  for tool in apt-get apt dpkg rpm dnf yum zypper pkexec; do
    for dir in /usr/bin /usr/sbin /bin /sbin; do
      [ -f "$dir/$tool" ] && [ ! -L "$dir/$tool" ] && mount --bind "$here/../fakes/update_tools/refuse-tool" "$dir/$tool"
    done
  done
  # Files that only root can have put in place (a trusted helper of the update tests) need a chain of
  # root-only folders, which /tmp is not; this one exists only inside the namespace.
  mount -t tmpfs -o mode=0755 bwc-root-only /mnt || { echo "run_desktop.sh: no tmpfs on /mnt" >&2; exit 1; }
  export BWC_HARNESS_ROOT_ONLY=/mnt
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/bwc-harness.XXXXXX")
pids=()
# The services a bus of this run started on demand: the bus hands each its address as DBUS_STARTER_ADDRESS, and
# they are not its children (the bus lets them go to init).
buses=()
bus_started() {
  local addresses=() address file pid
  for address in "${buses[@]}"; do addresses+=(-e "DBUS_STARTER_ADDRESS=$address"); done
  [ ${#addresses[@]} -gt 0 ] || return 0
  for file in $(grep -lzxF "${addresses[@]}" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    echo "${pid%/environ}"
  done
}
ended() {  # a zombie has ended, whoever is to reap it
  local pid stat
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    [ "${stat%% *}" = Z ] || return 1
  done
  return 0
}
cleanup() {
  local i pid mount
  # What a bus started on demand (a desktop portal, its document store) is the bus's: it ends with it.
  local started=($(bus_started))
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null || true; done
  # One that has not ended in time (stopped, or stuck on its own mount) is ended outright: it belongs to this
  # throw-away desktop and nothing else.
  if [ ${#started[@]} -gt 0 ] && ! wait_until ended "${started[@]}"; then
    kill -KILL "${started[@]}" 2>/dev/null || true
  fi
  # The document store mounts a FUSE folder in the runtime folder it was given, here one of ours; a mount
  # left by a killed store is no folder rm can remove.
  while read -r mount; do
    fusermount -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  done < <(awk -v t="$tmp/" 'index($5, t) == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() { echo "run_desktop.sh: $*" >&2; exit 1; }

# Each service is waited for up to 10 s, stretched by the tests' time scale (tests/support/time_scale.h).
limit=$(awk -v s="${BWC_TEST_TIME_SCALE:-1}" 'BEGIN { if (!(s + 0 > 0)) s = 1; printf "%d", 10 * s + 0.999 }')

# Waits (up to the limit) until "$@" succeeds.
wait_until() {
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP HYPRLAND_INSTANCE_SIGNATURE BWC_POINTER_BACKEND \
      DESKTOP_STARTUP_ID GDK_SCALE GDK_BACKEND DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DISPLAY
export BWC_HARNESS_TMP="$tmp"
export GTK_A11Y=none NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# The display number is claimed machine-wide before Xvfb is started on it. Xvfb's own choice (-displayfd without
# a number) goes by the abstract sockets, which each network namespace (--private-ns) has apart: runs beside
# each other took the same number, fought over its socket file and its compiled keymap
# (/var/lib/xkb/server-<n>.xkm), and Xvfb died. A lock per number in one folder of /tmp, held by a descriptor
# that this shell, Xvfb and the command inherit, is released by the kernel when the last of them ends, however it
# ends; a number a server outside the harness holds (its socket or lock file, or a failed start) is passed over.
claim_display() {  # sets display_number and display_lock, or fails
  local dir=/tmp/bwc-harness-displays n lock
  mkdir -p "$dir" 2>/dev/null && chmod 1777 "$dir" 2>/dev/null || true
  for ((n = 20; n < 1000; n++)); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "$dir/$n" ] || : >"$dir/$n" 2>/dev/null || continue
    exec {lock}<"$dir/$n" || continue
    if flock -n "$lock"; then
      display_number=$n display_lock=$lock
      return 0
    fi
    exec {lock}<&-
  done
  fail "no free display number"
}

if [ $want_x11 -eq 1 ]; then
  mkfifo "$tmp/displayfd"
  for attempt in 1 2 3 4 5 6 7 8; do
    claim_display
    # Xvfb writes the display number to the descriptor once it accepts connections, and ends at once when the
    # number is taken after all, which closes the pipe.
    Xvfb ":$display_number" -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$tmp/displayfd" \
      >"$tmp/xvfb.log" 2>&1 &
    xvfb=$!
    ready=""
    read -r -t "$limit" ready <"$tmp/displayfd" || true
    [ "$ready" = "$display_number" ] && break
    if kill -0 "$xvfb" 2>/dev/null; then
      kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
      cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start within $limit s"
    fi
    wait "$xvfb" 2>/dev/null || true
    grep -q "already running\|already active\|Cannot establish any listening sockets" "$tmp/xvfb.log" || {
      cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
    # Held by a server the checks above could not see: the lock stays with this shell, so no run beside it
    # tries that number again, and the next one is claimed.
  done
  [ "$ready" = "$display_number" ] || { cat "$tmp/xvfb.log" >&2; fail "Xvfb found no free display"; }
  pids+=("$xvfb")
  export DISPLAY=":$display_number"
fi

if [ $want_wm -eq 1 ]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_until wm_ready || { cat "$tmp/openbox.log" >&2; fail "openbox did not take the screen"; }
fi

if [ $want_comp -eq 1 ]; then
  xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
  pids+=($!)
  # xcompmgr makes its window named "xcompmgr" and claims the compositing selection with it in one go.
  comp_ready() { xwininfo -root -tree | grep -q '"xcompmgr"'; }
  wait_until comp_ready || { cat "$tmp/xcompmgr.log" >&2; fail "xcompmgr did not take the screen"; }
fi

if [ $want_sway -eq 1 ]; then
  # sway refuses to run as root: then it runs as nobody, in a runtime folder that user owns; root reaches the
  # socket anyway.
  run=$tmp/sway-runtime
  mkdir -m 700 "$run"
  cat >"$tmp/sway.conf" <<'CONF'
xwayland disable
output HEADLESS-1 resolution 1280x1024 position 0 0
output HEADLESS-2 resolution 1280x1024 position 1280 0
CONF
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$run"
    chmod 755 "$tmp"
    chmod 644 "$tmp/sway.conf"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  "${as_user[@]}" env -i PATH="$PATH" HOME="$run" XDG_RUNTIME_DIR="$run" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 sway -c "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
  pids+=($!)
  sway_ready() { [ -S "$run/wayland-1" ] && ls "$run"/sway-ipc.*.sock >/dev/null 2>&1 && \
                 SWAYSOCK=$(ls "$run"/sway-ipc.*.sock) swaymsg -t get_outputs >/dev/null; }
  wait_until sway_ready || { cat "$tmp/sway.log" >&2; fail "sway did not start"; }
  export WAYLAND_DISPLAY="$run/wayland-1"
  SWAYSOCK=$(ls "$run"/sway-ipc.*.sock)
  export SWAYSOCK
  export GDK_BACKEND=wayland
  # GDK gives up on Wayland without a runtime folder, even when WAYLAND_DISPLAY is a full path.
  mkdir -m 700 "$tmp/client-runtime"
  export XDG_RUNTIME_DIR="$tmp/client-runtime"
fi

if [ $want_weston -eq 1 ]; then
  run=$tmp/weston-runtime
  mkdir -m 700 "$run"
  XDG_RUNTIME_DIR="$run" weston --backend=headless-backend.so --use-pixman --debug --socket=wayland-1 \
    --width=1280 --height=1024 --idle-time=0 >"$tmp/weston.log" 2>&1 &
  pids+=($!)
  weston_ready() { [ -S "$run/wayland-1" ] && grep -q "launching '.*weston-desktop-shell'" "$tmp/weston.log"; }
  wait_until weston_ready || { cat "$tmp/weston.log" >&2; fail "weston did not start"; }
  export WAYLAND_DISPLAY="$run/wayland-1" XDG_RUNTIME_DIR="$run" GDK_BACKEND=wayland
fi

start_bus() {  # prints the address; the daemon's pid goes to $tmp/$1.pid
  local out
  out=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1) || fail "dbus-daemon did not start"
  echo "$out" | sed -n 2p >"$tmp/$1.pid"
  echo "$out" | sed -n 1p
}
if [ $want_dbus -eq 1 ]; then
  DBUS_SESSION_BUS_ADDRESS=$(start_bus session); pids+=("$(cat "$tmp/session.pid")")
  buses+=("$DBUS_SESSION_BUS_ADDRESS")
  DBUS_SYSTEM_BUS_ADDRESS=$(start_bus system); pids+=("$(cat "$tmp/system.pid")")
  buses+=("$DBUS_SYSTEM_BUS_ADDRESS")
else
  # Without buses, point both at nothing: otherwise GLib would reach the machine's system bus, or start a
  # session bus of its own through X11 autolaunch that outlives the test.
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/no-system-bus"
fi
export DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS

start_fake() {  # script name; waits for its READY line
  local name=$1
  mkfifo "$tmp/$name.out"
  # Debian's own interpreter, which has python3-gi (a python3 earlier on PATH may not).
  /usr/bin/python3 "$here/$name.py" >"$tmp/$name.out" 2>"$tmp/$name.log" &
  pids+=($!)
  local line=""
  exec {fd}<"$tmp/$name.out"
  read -r -t "$limit" line <&"$fd" || true
  [ "$line" = "READY" ] || { cat "$tmp/$name.log" >&2; fail "$name did not become ready"; }
  # Keep the pipe's read end open (in this shell) so the service never meets a broken pipe.
}
if [ $want_fakes -eq 1 ]; then
  start_fake fake_logind
  start_fake fake_screensaver
fi

[ -n "$scale" ] && export GDK_SCALE="$scale"

set +e
"$@"
status=$?
set -e
exit $status
