#!/usr/bin/env bash
# Times the Encrypt job (varnock-cli crypt, Blowfish) against what a user would otherwise
# run: `openssl enc -bf-ecb` followed by `shred -n 1 -u`, on one 256 MiB file and on
# 10,000 files of 1 KiB (BIG_MIB and SMALL_FILES change the size and the count), and prints
# the ratios (varnock time / their time; lower is better).
#   bench/crypto/encrypt_job_vs_openssl.sh [BUILD_DIR] [WORK_DIR]
# Its files go into a new folder under WORK_DIR, which should be on a real disk (default
# BENCH_TMP, else /var/tmp); that folder is removed when it ends, also on a failure, Ctrl-C,
# SIGTERM or SIGHUP. Tiny sizes for a quick check that it runs:
#   BIG_MIB=1 SMALL_FILES=20 bash bench/crypto/encrypt_job_vs_openssl.sh build
set -euo pipefail
build=${1:-build}
big_mib=${BIG_MIB:-256}
small_files=${SMALL_FILES:-10000}
cli=$(realpath "$build/bin/varnock-cli")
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
work=$(mktemp -d "${2:-${BENCH_TMP:-/var/tmp}}/varnock-jobbench-XXXXXX")
cd "$work"

password=BakePundits12345                          # 16 bytes: the same Blowfish key for both
key_hex=$(printf %s "$password" | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$password" > pw
openssl_enc() { openssl enc -bf-ecb -provider legacy -provider default -nosalt -K "$key_hex" -in "$1" -out "$1.!!!"; }

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# --- one file of 256 MiB ------------------------------------------------------------------
head -c $((big_mib << 20)) /dev/urandom > big.src
mkdir a b
cp big.src a/big; cp big.src b/big
sync
t0=$(now); "$cli" crypt --algorithm blowfish --password-file pw a/big; t1=$(now)
sync
t2=$(now); openssl_enc b/big && shred -n 1 -u b/big; t3=$(now)
cmp -s 'a/big.!!!' 'b/big.!!!' || { echo "outputs differ" >&2; exit 1; }
[ ! -e a/big ] && [ ! -e b/big ] || { echo "a source survived" >&2; exit 1; }
big_ours=$(elapsed "$t0" "$t1"); big_theirs=$(elapsed "$t2" "$t3")
rm -rf a b big.src

# --- 10,000 files of 1 KiB ------------------------------------------------------------------
mkdir a b
head -c $((small_files * 1024)) /dev/urandom > small.src
split -b 1024 -a 5 -d small.src a/f
cp -r a/. b/
rm small.src
sync
t0=$(now); find a -type f -print0 | xargs -0 "$cli" crypt --algorithm blowfish --password-file pw; t1=$(now)
sync
t2=$(now); for f in b/f*; do openssl_enc "$f" && shred -n 1 -u "$f"; done; t3=$(now)
for f in a/*.!!!; do cmp -s "$f" "b/${f#a/}" || { echo "outputs differ: $f" >&2; exit 1; }; done
small_ours=$(elapsed "$t0" "$t1"); small_theirs=$(elapsed "$t2" "$t3")

thousands() { echo "$1" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta'; }
big_label="1 file of $big_mib MiB:"
small_label="$(thousands "$small_files") files of 1 KiB:"
printf 'Encrypt job, %-22s varnock-cli crypt %.2f s, openssl enc -bf-ecb + shred -n 1 -u %.2f s, ratio %.2fx (target <= 0.6x)\n' \
  "$big_label" "$big_ours" "$big_theirs" "$(echo "$big_ours / $big_theirs" | bc -l)"
printf 'Encrypt job, %s varnock-cli crypt %.2f s, openssl enc -bf-ecb + shred -n 1 -u %.2f s, ratio %.2fx\n' \
  "$small_label" "$small_ours" "$small_theirs" "$(echo "$small_ours / $small_theirs" | bc -l)"
