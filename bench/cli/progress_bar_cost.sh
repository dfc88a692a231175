#!/usr/bin/env bash
# What the progress bar costs: varnock-cli encrypting one 256 MiB file (BIG_MIB) and shredding
# one 1 GiB file (SHRED_MIB) with standard error on a pseudo-terminal, where the bar is drawn,
# against the same run with standard error off a terminal. Both go through script(1), so the
# only difference is the bar. Rounds take turns; per round and over all it prints the ratio
# (bar drawn / not drawn; 1.00x is free).
#   bench/cli/progress_bar_cost.sh [BUILD_DIR] [ROUNDS]
# Its folder is removed when it ends, also on a failure, Ctrl-C, SIGTERM or SIGHUP. Tiny sizes
# for a quick check that it runs:
#   BIG_MIB=1 SHRED_MIB=1 bash bench/cli/progress_bar_cost.sh build 1
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../support/work_folder.sh"
build=${1:-build}
rounds=${2:-5}
big_mib=${BIG_MIB:-256}
shred_mib=${SHRED_MIB:-1024}
cli=$(realpath "$build/bin/varnock-cli")
for tool in script bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=
cleanup() { [ -z "$work" ] || rm -rf "$work"; }
bench_cleanup_on_exit cleanup
work=$(bench_work_folder varnock-barcost $((big_mib > shred_mib ? big_mib : shred_mib)))
cd "$work"
printf 'BakePundits12345\n' > pw
head -c $((big_mib << 20)) /dev/urandom > big.src
now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }

# Runs a command line under script(1): on its pseudo-terminal ("tty"), or with standard error
# sent to /dev/null ("off"). Prints the seconds it took.
timed() {
  local where=$1 command=$2 t0 t1
  [ "$where" = tty ] || command="$command 2>/dev/null"
  t0=$(now)
  script -qec "$command" /dev/null >/dev/null
  t1=$(now)
  calc "$t1 - $t0"
}

declare -A enc shr
for round in $(seq 1 "$rounds"); do
  for where in tty off; do
    cp big.src a
    enc[$where,$round]=$(timed "$where" "'$cli' crypt --algorithm blowfish --password-file pw --keep a")
    rm -f 'a.!!!' a
    head -c $((shred_mib << 20)) /dev/zero > s
    shr[$where,$round]=$(timed "$where" "'$cli' shred -y s")
    [ ! -e s ] || { echo "the file was not shredded" >&2; exit 1; }
  done
  printf 'round %d: encrypt %d MiB %.3f s with the bar, %.3f s without (%.3fx); shred %d MiB %.3f s, %.3f s (%.3fx)\n' \
    "$round" "$big_mib" "${enc[tty,$round]}" "${enc[off,$round]}" \
    "$(calc "${enc[tty,$round]} / ${enc[off,$round]}")" "$shred_mib" "${shr[tty,$round]}" \
    "${shr[off,$round]}" "$(calc "${shr[tty,$round]} / ${shr[off,$round]}")"
done
total() {  # total seconds of one kind ("enc" or "shr") and place
  local -n times=$1
  local t=0 r
  for r in $(seq 1 "$rounds"); do t=$(calc "$t + ${times[$2,$r]}"); done
  echo "$t"
}
echo
printf 'Progress bar cost, all rounds: encrypt %.3fx, shred %.3fx (bar drawn / off a terminal)\n' \
  "$(calc "$(total enc tty) / $(total enc off)")" "$(calc "$(total shr tty) / $(total shr off)")"
