#!/usr/bin/env bash
# The Encrypt job on one 256 MiB file (BIG_MIB sets the size) in /dev/shm (so the disk is not
# the limit; BENCH_TMP puts it elsewhere), once pinned to one core (taskset -c 0) and once on
# all cores, each side by side with what a user would otherwise run: `openssl enc -bf-ecb`
# followed by `shred -n 1 -u`, under the same pinning.
# Output is checked byte for byte. Per round it prints:
#   - varnock-cli crypt (Blowfish) and openssl + shred, and their ratio (lower is better);
#   - the job's enciphering phase (file begun to target on the disk) and its shredding, from
#     bench_encrypt_job;
#   - the load average, since on a shared machine "all cores" are only those nobody else uses;
# then the range over the rounds of each ratio and of the all-cores speed-up.
#   bench/crypto/encrypt_job_cores.sh [BUILD_DIR] [ROUNDS] [ALGORITHM]
# (blowfish by default; openssl is run for Blowfish only, the other three time the job alone)
# Its folder is removed when it ends, also on a failure, Ctrl-C, SIGTERM or SIGHUP. Tiny sizes
# for a quick check that it runs:
#   BIG_MIB=1 bash bench/crypto/encrypt_job_cores.sh build 1
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
algorithm=${3:-blowfish}
big_mib=${BIG_MIB:-256}
cli=$(realpath "$build/bin/varnock-cli")
phases=$(realpath "$build/bin/bench_encrypt_job")
work=
cleanup() {
  trap '' INT TERM HUP  # a second signal does not cut the removal short
  [ -z "$work" ] || rm -rf "$work"
}
# On a signal: the cleanup once the running command has ended, then the end by that signal, so
# that a caller sees how the script ended. (Untrapped, SIGTERM and SIGHUP would run the EXIT
# trap at once and leave that command running.)
trap cleanup EXIT
for sig in INT TERM HUP; do
  trap "trap - EXIT; cleanup; trap - $sig; kill -$sig \$\$" "$sig"
done
work=$(mktemp -d "${BENCH_TMP:-/dev/shm}/varnock-cores-XXXXXX")
cd "$work"

password=BakePundits12345                          # 16 bytes: the same Blowfish key for both
key_hex=$(printf %s "$password" | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$password" > pw
now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }

head -c $((big_mib << 20)) /dev/urandom > big.src
cores_all=$(nproc)
declare -A job ssl enc shr
for round in $(seq 1 "$rounds"); do
  for where in one all; do
    pin=()
    [ "$where" = all ] || pin=(taskset -c 0)
    # varnock-cli, as a user runs it
    cp big.src a
    t0=$(now); "${pin[@]}" "$cli" crypt --algorithm "$algorithm" --password-file pw a; t1=$(now)
    mv 'a.!!!' ours
    # openssl enc + shred (Blowfish only: the peer has none of the others in ECB with our keys)
    if [ "$algorithm" = blowfish ]; then
      cp big.src b
      t2=$(now)
      "${pin[@]}" openssl enc -bf-ecb -provider legacy -provider default -nosalt -K "$key_hex" \
        -in b -out theirs
      "${pin[@]}" shred -n 1 -u b
      t3=$(now)
      cmp -s ours theirs || { echo "outputs differ" >&2; exit 1; }
    else
      t2=0; t3=0
    fi
    [ ! -e a ] && [ ! -e b ] || { echo "a source survived" >&2; exit 1; }
    rm -f ours theirs
    # the job's two phases
    cp big.src c
    # Not read from a process substitution: bash ignores SIGINT while it reads from one.
    phases_out=$("${pin[@]}" "$phases" job "$algorithm" c)
    read -r _ e _ s _ _ _ _ <<<"$phases_out"
    rm -f 'c.!!!'
    key="$where,$round"
    job[$key]=$(calc "$t1 - $t0"); ssl[$key]=$(calc "$t3 - $t2"); enc[$key]=$e; shr[$key]=$s
    if [ "$algorithm" = blowfish ]; then
      versus=$(printf 'openssl + shred %.3f s, ratio %.2fx' "${ssl[$key]}" \
        "$(calc "${job[$key]} / ${ssl[$key]}")")
    else
      versus="no peer"
    fi
    printf 'round %d, %-9s varnock-cli %.3f s, %s; enciphering %.3f s, shredding %.3f s; load %s\n' \
      "$round" "$([ "$where" = one ] && echo "1 core:" || echo "$cores_all cores:")" \
      "${job[$key]}" "$versus" "$e" "$s" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done

range() {  # range of the values on stdin, one a line
  sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2fx to %.2fx", lo, hi }'
}
echo
for where in one all; do
  label=$([ "$where" = one ] && echo "1 core" || echo "$cores_all cores")
  if [ "$algorithm" = blowfish ]; then
    echo "$label: varnock-cli / (openssl enc + shred) $(for r in $(seq 1 "$rounds"); do
      calc "${job[$where,$r]} / ${ssl[$where,$r]}"; done | range)"
  fi
done
echo "enciphering phase, 1 core / $cores_all cores: $(for r in $(seq 1 "$rounds"); do
  calc "${enc[one,$r]} / ${enc[all,$r]}"; done | range)"
echo "whole job (varnock-cli), 1 core / $cores_all cores: $(for r in $(seq 1 "$rounds"); do
  calc "${job[one,$r]} / ${job[all,$r]}"; done | range)"
