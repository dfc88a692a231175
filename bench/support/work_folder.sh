# Sourced by the benchmark scripts: the folder a run works in, and its removal however the run
# ends.
#
#   bench_cleanup_on_exit FUNCTION   FUNCTION runs when the script ends, also on a failure,
#                                    Ctrl-C, SIGTERM or SIGHUP
#   bench_work_folder PREFIX MIB     makes and prints a new folder under BENCH_TMP, else
#                                    /dev/shm when it has room for four times MIB MiB, else
#                                    TMPDIR or /tmp

bench_cleanup_on_exit() {
  # On a signal: the cleanup once the running command has ended, then the end by that signal,
  # so that a caller sees how the script ended. (Untrapped, SIGTERM and SIGHUP would run the
  # EXIT trap at once and leave that command running.) A second signal does not cut the
  # cleanup short.
  local cleanup=$1 sig
  trap "trap '' INT TERM HUP; $cleanup" EXIT
  for sig in INT TERM HUP; do
    trap "trap - EXIT; trap '' INT TERM HUP; $cleanup; trap - $sig; kill -$sig \$\$" "$sig"
  done
}

bench_work_folder() {
  local prefix=$1 mib=$2 base=${BENCH_TMP:-} room_kib
  if [ -z "$base" ]; then
    room_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
    if [ -n "$room_kib" ] && [ "$room_kib" -gt $((4 * mib * 1024 + 65536)) ]; then
      base=/dev/shm
    else
      base=${TMPDIR:-/tmp}
    fi
  fi
  mktemp -d "$base/$prefix-XXXXXX"
}
