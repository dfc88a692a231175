#!/usr/bin/env bash
# Every fault of tests/faults.txt still applies to the tree: its file is there and its
# substitution changes it. Applied to a copy in a temporary folder; the tree is only read.
#
#   bash tests/check_fault_entries.sh [FAULTS_FILE]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
faults="${1:-$root/tests/faults.txt}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

entries=0
stale=0
trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}
report() {
  echo "stale fault \"$1\" ($2): $3" >&2
  stale=$((stale + 1))
}
while IFS= read -r line || [ -n "$line" ]; do
  [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
  entries=$((entries + 1))
  IFS='|' read -r what file edit <<<"$line"
  what=$(trim "$what")
  file=$(trim "$file")
  if [ -z "$file" ] || [ -z "${edit// /}" ]; then
    report "$what" "$file" "not a line of the form: what | file | substitution"
  elif [ ! -f "$root/$file" ]; then
    report "$what" "$file" "no such file"
  else
    cp "$root/$file" "$scratch/copy"
    if ! error=$(perl -0pi -e "$edit" "$scratch/copy" 2>&1) || [ -n "$error" ]; then
      report "$what" "$file" "the substitution fails: $error"
    elif cmp -s "$root/$file" "$scratch/copy"; then
      report "$what" "$file" "the substitution changes nothing"
    fi
  fi
done <"$faults"

if ((entries == 0)); then
  echo "no faults in $faults" >&2
  exit 1
fi
if ((stale)); then
  echo "$stale of $entries faults in $faults no longer apply" >&2
  exit 1
fi
echo "all $entries faults apply"
