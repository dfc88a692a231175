#!/usr/bin/env bash
# The window's benchmarks, on an existing build (this script builds nothing):
#  1. a file list filled from a scan of 100,000 files in 1,000 folders, then scrolled from top
#     to bottom with every page painted (offscreen platform): times and peak memory;
#  2. start-up to the window shown, varnock against minimal Qt programs that show one main
#     window of the same size (with one line of text, the yardstick of the 1.2x target; empty),
#     taking turns under a private Xvfb: times and ratios;
#  3. a 1 GiB three-pass shred and a 256 MiB encrypt started from the window (offscreen),
#     against varnock-cli on the same work: the longest gap between event-loop ticks while
#     the job runs, and the time ratio.
#
#   bench/app/run.sh BUILD_DIR [RUNS]
#
# RUNS (default 30) is the number of starts of each program, after WARMUP (default 3) starts
# not counted. LIST_FILES and LIST_FOLDERS (default 100000 and 1000) size the file list;
# SHRED_MIB, ENCRYPT_MIB and JOB_RUNS (default 1024, 256 and 5) the long jobs. Other work on
# the machine shows in the times; the programs take turns so it touches them alike, but run it
# on a quiet machine.
#
# Everything it makes goes into one folder under BENCH_TMP (default $TMPDIR, else /tmp); that
# folder is removed and the Xvfb stopped when it ends, also on a failure, Ctrl-C, SIGTERM or
# SIGHUP. Tiny sizes for a quick check that it runs:
#   LIST_FILES=20 LIST_FOLDERS=4 WARMUP=0 SHRED_MIB=1 ENCRYPT_MIB=1 JOB_RUNS=1 \
#     bash bench/app/run.sh build 1
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-30}
warmup=${WARMUP:-3}
bin=$(realpath "$build/bin")
for program in bench_file_list bench_minimal_window bench_minimal_text_window \
               bench_window_startup bench_window_jobs varnock varnock-cli; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program (build the target first)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=
step=
xvfb_pid=
cleanup() {
  # Every step runs whatever the one before did, and a second signal does not cut it short.
  set +e
  trap '' INT TERM HUP
  # The step removes its own files when it gets SIGTERM; waited for before its folder goes.
  if [ -n "$step" ]; then kill "$step" 2>/dev/null; wait "$step" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  [ -z "$work" ] || rm -rf "$work"
}
# On a signal: the cleanup, then the end by that signal, so that a caller sees how the script
# ended.
trap cleanup EXIT
for sig in INT TERM HUP; do
  trap "trap - EXIT; cleanup; trap - $sig; kill -$sig \$\$" "$sig"
done
work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/varnock-appbench.XXXXXX")

# run_step COMMAND...: in the background and waited for, so that a signal reaches the traps at
# once rather than when the step ends (a foreground command would hold them back); the cleanup
# ends the step.
run_step() {
  "$@" &
  step=$!
  wait "$step"
  step=
}

# --- 1. the large list -----------------------------------------------------------------------
run_step env XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen "$bin/bench_file_list" \
  --files "${LIST_FILES:-100000}" --folders "${LIST_FOLDERS:-1000}" --dir "$work"
echo

# --- 2. start-up -----------------------------------------------------------------------------
# The server picks a free display itself and names it once it takes connections (two runs
# looking for a free one at once could take the same). -noreset: a server resetting as the last
# window closes drops the next one that connects meanwhile.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=$(head -n 1 "$work/display")

# Every program sees the same clean environment: the X display, a private home, no desktop.
run_step env -i PATH=/usr/bin:/bin DISPLAY=":$display" QT_QPA_PLATFORM=xcb HOME="$work" \
  XDG_CONFIG_HOME="$work/.config" XDG_RUNTIME_DIR="$work" LANG=C.UTF-8 \
  "$bin/bench_window_startup" --runs "$runs" --warmup "$warmup" \
  "$bin/bench_minimal_text_window" "$bin/bench_minimal_window" "$bin/varnock"
echo

# --- 3. long jobs from the window --------------------------------------------------------------
run_step env XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen \
  "$bin/bench_window_jobs" "$bin/varnock-cli" --shred-mib "${SHRED_MIB:-1024}" \
  --encrypt-mib "${ENCRYPT_MIB:-256}" --runs "${JOB_RUNS:-5}" --dir "$work"
