#!/usr/bin/env bash
# Takes the window's pictures with screenshots.sh into a temporary folder (with the desktop's
# fonts, with DejaVu Sans alone and at 200%) and checks that every one was made, has the size
# of its window and is not blank. Whether the pages look
# right is still for people to see.
#
#   tests/gui/check_screenshots.sh PROGRAM
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

bash "$here/screenshots.sh" "$out" "$program" >/dev/null

failed=0
for set in . dejavu scaled; do
  for name in 1-rename 2-timestamp 3-shred 4-encrypt 5-upload 6-about \
    7-settings-manage-profiles 8-settings-add-profile 9-settings-sftp; do
    file="$out/$set/$name.png"
    if [ ! -s "$file" ]; then
      echo "$set/$name: no picture"
      failed=1
      continue
    fi
    # Width, height and the number of colours: a blank or unpainted window has one or two.
    read -r width height colours < <(identify -format '%w %h %k\n' "$file")
    # At 200% the window is twice as large in each direction.
    least_width=200 least_height=100
    [ "$set" != scaled ] || { least_width=400; least_height=200; }
    if [ "$width" -lt "$least_width" ] || [ "$height" -lt "$least_height" ] || [ "$colours" -lt 8 ]; then
      echo "$set/$name: ${width}x${height}, $colours colours: blank or too small"
      failed=1
    else
      echo "$set/$name: ${width}x${height}, $colours colours"
    fi
  done
done
exit "$failed"
