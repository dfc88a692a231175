#!/usr/bin/env bash
# Starts the built window under a virtual X server, shows each of its six pages in turn and
# saves one PNG per page, then opens the profile dialog from the Upload page and saves both
# of its pages and the add page once more with SFTP chosen, so the window can be looked at
# without a desktop. It does so three times:
# with the desktop's fonts (OUT_DIR), with DejaVu Sans as the only font (OUT_DIR/dejavu) and
# at 200% scaling (OUT_DIR/scaled).
#
#   tests/gui/screenshots.sh [OUT_DIR] [PROGRAM]
#
# OUT_DIR defaults to build/screenshots, PROGRAM to build/bin/varnock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build/screenshots}"
program="${2:-$root/build/bin/varnock}"
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }

if [ -z "${VARNOCK_SHOT_SCALE:-}" ]; then
  fonts="$(mktemp -d)"
  trap 'rm -rf "$fonts"' EXIT
  cat >"$fonts/dejavu-only.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$fonts/cache</cachedir>
</fontconfig>
CONF
  VARNOCK_SHOT_SCALE=1 bash "$0" "$out" "$program"
  FONTCONFIG_FILE="$fonts/dejavu-only.conf" VARNOCK_SHOT_SCALE=1 bash "$0" "$out/dejavu" "$program"
  VARNOCK_SHOT_SCALE=2 bash "$0" "$out/scaled" "$program"
  exit
fi
scale="$VARNOCK_SHOT_SCALE"
export QT_SCALE_FACTOR="$scale"
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

work="$(mktemp -d)"
xvfb_pid=
program_pid=
bus_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and names it once it takes connections, so no other
# server can be mistaken for it. Without -noreset it resets whenever its last client leaves
# (each xdotool call below is one), and drops a client that connects meanwhile: the window.
Xvfb -displayfd 3 -noreset -screen 0 "$((560 * scale))x$((330 * scale))x24" -nolisten tcp \
  3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# A private copy of the program, whose profile store beside it holds two made-up profiles,
# so the shots never show a user's profiles.
mkdir -p "$work/bin"
cp "$program" "$work/bin/varnock"
# With the modules it loads from beside it (the keyring's among them), as installed.
program_lib="$(dirname "$program")/../lib"
[ ! -d "$program_lib" ] || cp -r "$program_lib" "$work/lib"
cat >"$work/bin/ftpsettings.ini" <<'INI'
[Home server]
Profile Name=Home server
Server=ftp.example.org
Port=21
Username=anna
[Backup]
Profile Name=Backup
Server=192.0.2.10
Port=2121
Username=backup
INI
# A session bus of its own, as a desktop has, on which a Secret Service can be started (the
# set-up installs GNOME Keyring): the profile dialog then offers the keyring. Nothing starts
# one, since no profile is added.
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>/dev/null &
  bus_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/bus" ] && break
    sleep 0.1
  done
  [ -s "$work/bus" ] && export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus")"
fi
HOME="$work" XDG_CONFIG_HOME="$work/.config" "$work/bin/varnock" &
program_pid=$!

# Waits for a window whose title matches, up to 30 s: a loaded machine can take long to start
# the first Qt program.
find_window() {
  local found=
  for _ in $(seq 300); do
    found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$found" ] && break
    sleep 0.1
  done
  printf '%s' "$found"
}

# Saves the picture of window $1 to file $2 once it has settled: not blank, the same in two
# captures in a row and, when $3 is given, other than the picture whose signature it is (so
# that the key or click before has been handled). No fixed pause is long enough on a loaded
# machine; this waits up to 60 s. The signature is left in $shot.
shot=
shoot() {
  local window=$1 file=$2 before=${3:-} last= now
  for _ in $(seq 300); do
    if import -window "$window" "$work/shot.png" 2>/dev/null; then
      now="$(identify -format '%# %k' "$work/shot.png")"
      if [ "$now" = "$last" ] && [ "${now#* }" -ge 8 ] && [ "${now%% *}" != "$before" ]; then
        mv "$work/shot.png" "$file"
        shot=${now%% *}
        echo "$file"
        return 0
      fi
      last=$now
    fi
    sleep 0.2
  done
  echo "$file: the window did not settle" >&2
  exit 1
}

# Waits until window $1 shows the picture whose signature is $2 again.
wait_for() {
  for _ in $(seq 300); do
    import -window "$1" "$work/shot.png" 2>/dev/null &&
      [ "$(identify -format '%#' "$work/shot.png")" = "$2" ] && return 0
    sleep 0.2
  done
  echo "the window did not come back to its page" >&2
  exit 1
}

window="$(find_window '^Varnock 1\.03$')"
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true

pages=(rename timestamp shred encrypt upload about)
signatures=()
for i in "${!pages[@]}"; do
  # Ctrl+Tab steps to the next page.
  before=
  if [ "$i" -gt 0 ]; then
    xdotool key --window "$window" ctrl+Tab
    before=${signatures[$((i - 1))]}
  fi
  shoot "$window" "$out/$((i + 1))-${pages[$i]}.png" "$before"
  signatures+=("$shot")
done

# Round to the Upload page again, then "FTP Settings" (SpeedButton16 at 0,104 51x41 on the
# page, whose page control starts at 4,29 of the window).
for _ in 1 2 3 4 5; do
  xdotool key --window "$window" ctrl+Tab
done
wait_for "$window" "${signatures[4]}"
xdotool mousemove --window "$window" $((29 * scale)) $((153 * scale)) click 1
dialog="$(find_window '^FTP Settings$')"
[ -n "$dialog" ] || { echo "the profile dialog did not appear" >&2; exit 1; }
# Out of the way, so no tooltip covers the dialog.
xdotool mousemove $((560 * scale - 1)) $((330 * scale - 1))
shoot "$dialog" "$out/7-settings-manage-profiles.png"
# The "Add Profile" tab is the first flat tab button at the dialog's top left.
xdotool mousemove --window "$dialog" $((30 * scale)) $((14 * scale)) click 1
xdotool mousemove $((560 * scale - 1)) $((330 * scale - 1))
shoot "$dialog" "$out/8-settings-add-profile.png" "$shot"
# SFTP chosen in the security box (on the page at 8,132 130x21, the page at 4,29 in the
# dialog) by two turns of the wheel over it, which open no list, and a host key typed into the
# fingerprint field below it (8,155).
xdotool mousemove --window "$dialog" $((72 * scale)) $((171 * scale)) click 5 click 5
xdotool mousemove --window "$dialog" $((72 * scale)) $((194 * scale)) click 1
xdotool type --delay 1 "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"
xdotool key Home  # the field shows where the text begins
xdotool mousemove $((560 * scale - 1)) $((330 * scale - 1))
shoot "$dialog" "$out/9-settings-sftp.png" "$shot"
