#!/usr/bin/env bash
# Starts the built window under a virtual X server, shows each of its six pages in turn and
# saves one PNG per page, so the window can be looked at without a desktop.
#
#   tests/gui/screenshots.sh [OUT_DIR] [PROGRAM]
#
# OUT_DIR defaults to build/screenshots, PROGRAM to build/bin/varnock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build/screenshots}"
program="${2:-$root/build/bin/varnock}"
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

work="$(mktemp -d)"
xvfb_pid=
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 560x330x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  xdotool getmouselocation >/dev/null 2>&1 && break
  sleep 0.1
done

# A private profile store, so the shots never show a user's profiles.
HOME="$work" XDG_CONFIG_HOME="$work/.config" "$program" &
program_pid=$!

window=
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --name '^Varnock 1\.03$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true

pages=(rename timestamp shred encrypt upload about)
for i in "${!pages[@]}"; do
  if [ "$i" -gt 0 ]; then
    # Ctrl+Tab steps to the next page, as on the page control of the original.
    xdotool key --window "$window" ctrl+Tab
    sleep 0.5
  fi
  file="$out/$((i + 1))-${pages[$i]}.png"
  import -window "$window" "$file"
  echo "$file"
done
