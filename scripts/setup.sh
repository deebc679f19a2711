#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# The lists live in scripts/deps/*.txt, one package a line, '#' starts a comment.
# Safe to run again: apt-get skips what is installed, and the package index is
# refreshed only when a package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# Front-end packages (pinned in package-lock.json), installed again only when the lock file changed.
top=$(cd "$here/.." && pwd)
if [ -f "$top/package-lock.json" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q nodejs npm
  fi
  stamp="$top/node_modules/.bwc-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$top/package-lock.json" "$stamp"; then
    (cd "$top" && npm ci --no-audit --no-fund)
    cp "$top/package-lock.json" "$stamp"
  fi
fi
