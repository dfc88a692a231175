#!/usr/bin/env bash
# The window's benchmarks, on an existing build (this script builds nothing):
#  1. a file list filled from a scan of 100,000 files in 1,000 folders, then scrolled from top
#     to bottom with every page painted (offscreen platform): times and peak memory;
#  2. start-up to the window shown, varnock against minimal Qt programs that show one main
#     window of the same size (empty; with one line of text), taking turns under a private
#     Xvfb: times and ratios;
#  3. a 1 GiB three-pass shred and a 256 MiB encrypt started from the window (offscreen),
#     against varnock-cli on the same work: the longest gap between event-loop ticks while
#     the job runs, and the time ratio.
#
#   bench/app/run.sh BUILD_DIR [RUNS]
#
# RUNS (default 30) is the number of starts of each program. The file tree goes to $TMPDIR
# (default /tmp) and is removed afterwards. Other work on the machine shows in the times;
# the programs take turns so it touches them alike, but run it on a quiet machine.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-30}
bin=$(realpath "$build/bin")
for program in bench_file_list bench_minimal_window bench_minimal_text_window \
               bench_window_startup bench_window_jobs varnock varnock-cli; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program (build the target first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- 1. the large list -----------------------------------------------------------------------
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen "$bin/bench_file_list" --files 100000 --folders 1000
echo

# --- 2. start-up -----------------------------------------------------------------------------
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

# Every program sees the same clean environment: the X display, a private home, no desktop.
env -i PATH=/usr/bin:/bin DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work" \
  XDG_CONFIG_HOME="$work/.config" XDG_RUNTIME_DIR="$work" LANG=C.UTF-8 \
  "$bin/bench_window_startup" --runs "$runs" \
  "$bin/bench_minimal_window" "$bin/bench_minimal_text_window" "$bin/varnock"
echo

# --- 3. long jobs from the window --------------------------------------------------------------
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen TMPDIR="${TMPDIR:-/tmp}" \
  "$bin/bench_window_jobs" "$bin/varnock-cli" --runs 3
