#!/usr/bin/env bash
# How strong is the suite? Puts deliberate faults into a scratch copy of the tree, one at a
# time, rebuilds incrementally (no window, no benchmarks) and runs the tests; a fault is
# caught when some test fails. A developer's tool, not part of the test run:
#
#   bash tests/fault_check.sh [SCRATCH_DIR]
#
# The faults are in tests/faults.txt: what it is | file | a Perl substitution that must change it
# (the ctest fault_entries_apply checks that each still does).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="${1:-/tmp/varnock-faults}"

faults=()
while IFS= read -r line || [ -n "$line" ]; do
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] || faults+=("$line")
done <"$root/tests/faults.txt"

rm -rf "$scratch"
mkdir -p "$scratch"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$scratch")
cd "$scratch"
# Warnings stay warnings: a fault is judged by the tests, not by what the compiler says of it.
cmake --preset default -B build -DVARNOCK_GUI=OFF -DVARNOCK_BENCH=OFF \
  -DVARNOCK_WERROR=OFF >/dev/null
cmake --build build >/dev/null || { echo "the scratch copy does not build" >&2; exit 1; }

caught=0
for fault in "${faults[@]}"; do
  IFS='|' read -r what file edit <<<"$fault"
  read -r file <<<"$file"  # the spaces around it
  if [ ! -f "$file" ]; then
    printf '%-45s %s\n' "$what" "NOT APPLIED (no such file; update tests/faults.txt)"
    continue
  fi
  cp "$file" "$file.orig"
  perl -0pi -e "$edit" "$file"
  if cmp -s "$file" "$file.orig"; then
    result="NOT APPLIED (the code changed; update tests/faults.txt)"
  elif ! cmake --build build >/dev/null 2>&1; then
    result="does not build"
  # fault_entries_apply would fail on the changed file, whatever the fault.
  elif ctest --test-dir build -j "$(nproc)" -E '^fault_entries_apply$' >/dev/null 2>&1; then
    result="MISSED"
  else
    result="caught"
    caught=$((caught + 1))
  fi
  mv "$file.orig" "$file"
  printf '%-45s %s\n' "$what" "$result"
done
cmake --build build >/dev/null 2>&1
echo "$caught of ${#faults[@]} faults caught"
