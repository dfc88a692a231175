#!/usr/bin/env bash
# varnock-cli's age format against Debian's age 1.1 on one file of 1 GiB (MIB changes the
# size), side by side, taking turns, ROUNDS rounds (default 5), on all cores and again pinned
# to one (taskset -c 0); prints the median times and the ratios varnock / age (lower is
# better) beside their targets, for:
#   encrypt          age -r KEY -o OUT IN            varnock-cli crypt --format age --keep --recipient KEY IN
#   decrypt          age -d -i ID -o OUT IN.age      varnock-cli crypt --format age --identity ID IN.age
#   encrypt + shred  age -r KEY -o IN.age IN && shred -n 1 -u IN
#                                                    varnock-cli crypt --format age --recipient KEY IN
# The targets are printed, not enforced: on a shared machine other builds take cores too.
#   bench/age/age_vs_varnock.sh [BUILD_DIR] [MIB] [ROUNDS]
# Its files go into a new folder under BENCH_TMP, else /dev/shm (so the disk is not the limit)
# when it has room for four copies of the file, else TMPDIR or /tmp; that folder is removed
# when it ends, also on a failure, Ctrl-C, SIGTERM or SIGHUP. Tiny sizes for a quick check
# that it runs:
#   bash bench/age/age_vs_varnock.sh build 1 1
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
mib=${2:-1024}
rounds=${3:-5}
cli=$build/bin/varnock-cli
[ -x "$cli" ] || { echo "varnock-cli not found in $build/bin; build it first" >&2; exit 2; }
cli=$(realpath "$cli")
for tool in age age-keygen shred taskset bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
"$cli" crypt --help | grep -q -- --format ||
  { echo "varnock-cli has no age format yet" >&2; exit 2; }

source "$here/../support/work_folder.sh"
work=
cleanup() { [ -z "$work" ] || rm -rf "$work"; }
bench_cleanup_on_exit cleanup
work=$(bench_work_folder varnock-agebench "$mib")
cd "$work"

now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }
same() { cmp -s "$1" "$2" || { echo "$3: the output differs from the file" >&2; exit 1; }; }

age-keygen -o id 2>/dev/null
key=$(age-keygen -y id)
head -c $((mib << 20)) /dev/urandom > src
age -r "$key" -o ref.age src  # what both decrypt
mkdir dec

# One timed turn: sets took to the seconds the command ran.
took=
timed() {
  local t0 t1
  t0=$(now); "$@"; t1=$(now)
  took=$(calc "$t1 - $t0")
}

declare -A times  # [task,side,cores] = one time a line
record() { times[$1,$2,$3]+="$took"$'\n'; }

age_encrypt() { "${pin[@]}" age -r "$key" -o theirs.age src; }
our_encrypt() { "${pin[@]}" "$cli" crypt --format age --keep --recipient "$key" src; }
age_decrypt() { "${pin[@]}" age -d -i id -o theirs ref.age; }
our_decrypt() { "${pin[@]}" "$cli" crypt --format age --identity id dec/src.age; }
age_shred() { "${pin[@]}" age -r "$key" -o a.age a && "${pin[@]}" shred -n 1 -u a; }
our_shred() { "${pin[@]}" "$cli" crypt --format age --recipient "$key" v; }

turn() {  # task side cores
  local task=$1 side=$2 cores=$3
  case "$task,$side" in
    encrypt,age) timed age_encrypt
      [ "$round" != 1 ] || { age -d -i id theirs.age | cmp -s - src || { echo "age's file" >&2; exit 1; }; }
      rm -f theirs.age ;;
    encrypt,varnock) timed our_encrypt
      # age reads what varnock-cli wrote; checked once, untimed
      if [ "$round" = 1 ]; then age -d -i id -o check src.age; same check src encrypt; rm -f check; fi
      rm -f src.age ;;
    decrypt,age) timed age_decrypt; same theirs src decrypt; rm -f theirs ;;
    # A second name, not a copy: a copy's fresh pages just before the turn slow the pages
    # it then writes (seen on this machine's tmpfs), which age's turn does not pay.
    decrypt,varnock) ln ref.age dec/src.age; timed our_decrypt; same dec/src src decrypt
      rm -f dec/src dec/src.age ;;
    shred,age) cp src a; sync; timed age_shred
      [ ! -e a ] || { echo "shred left its file" >&2; exit 1; }; rm -f a.age ;;
    shred,varnock) cp src v; sync; timed our_shred
      [ ! -e v ] || { echo "varnock-cli left its source" >&2; exit 1; }; rm -f v.age ;;
  esac
  record "$task" "$side" "$cores"
}

cores_all=$(nproc)
for round in $(seq 1 "$rounds"); do
  for cores in all 1; do
    pin=()
    [ "$cores" = all ] || pin=(taskset -c 0)
    for task in encrypt decrypt shred; do
      # Taking turns: who goes first changes every round.
      if ((round % 2)); then sides="age varnock"; else sides="varnock age"; fi
      for side in $sides; do turn "$task" "$side" "$cores"; done
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
  else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "age $(age --version) and varnock-cli, one file of $mib MiB in $(dirname "$work")," \
  "median of $rounds rounds taking turns"
printf '%-16s %-8s %10s %12s %12s %8s\n' task cores "age (s)" "varnock (s)" varnock/age target
for cores in all 1; do
  for task in encrypt decrypt shred; do
    theirs=$(printf %s "${times[$task,age,$cores]}" | median)
    ours=$(printf %s "${times[$task,varnock,$cores]}" | median)
    label=$task; [ "$task" != shred ] || label="encrypt + shred"
    printf '%-16s %-8s %10.3f %12.3f %12.2f %8s\n' "$label" \
      "$([ "$cores" = all ] && echo "$cores_all" || echo 1)" "$theirs" "$ours" \
      "$(calc "$ours / $theirs")" "$([ "$cores" = all ] && echo '<= 0.5' || echo '<= 1.0')"
  done
done
