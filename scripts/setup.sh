#!/usr/bin/env bash
# Installs the Debian packages that building and running the program need (scripts/deps/program/*.txt) and, unless
# the first argument is "program", those the tests and benchmarks add (scripts/deps/tests/*.txt); then the page's
# pinned front-end package. The lists hold one package a line, '#' starts a comment.
# Safe to run again: apt-get skips what is installed, and the package index is
# refreshed only when a package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here"/deps/program/*.txt)
# For the program alone only what the lists name and what those packages depend on: the packages they merely
# recommend (media plug-ins, graphics drivers, X tools) are nothing it uses, and on a fresh machine they add a
# third to the download. The tests keep apt's default.
options=()
if [ "${1:-all}" = "program" ]; then
  options+=(--no-install-recommends)
else
  lists+=("$here"/deps/tests/*.txt)
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# Some tools come on many machines from another packaging: a nodejs built elsewhere carries its own npm and
# refuses Debian's beside it, so asking apt for npm there fails the whole install. Such a package counts as
# present when its command already runs.
declare -A command_of=([npm]=npm)
missing=()
for p in "${wanted[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then continue; fi
  if [ -n "${command_of[$p]:-}" ] && command -v "${command_of[$p]}" >/dev/null 2>&1; then continue; fi
  missing+=("$p")
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${options[@]}" "${missing[@]}"
fi

# Front-end packages (pinned in package-lock.json), installed again only when the lock file changed.
top=$(cd "$here/.." && pwd)
if [ -f "$top/package-lock.json" ]; then
  stamp="$top/node_modules/.bwc-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$top/package-lock.json" "$stamp"; then
    (cd "$top" && npm ci --no-audit --no-fund)
    cp "$top/package-lock.json" "$stamp"
  fi
fi
