#!/usr/bin/env bash
# Uploads one 256 MiB file and 1,000 files of 4 KiB to one local pyftpdlib server, with
# varnock-cli and with curl in active mode (all files in one curl call), side by side, and
# prints the times and the ratios (curl time / varnock time: above 1 means varnock is faster).
#
#   bash bench/upload/upload_vs_curl.sh [BUILD_DIR] [RUNS]
#
# Both clients talk to the same server with the same settings; each case takes the best of
# RUNS runs (default 3), alternating the clients. SERVER_BUFFER (bytes, default 1 MiB) is the
# server's receive buffer per data connection, raised from pyftpdlib's 64 KiB so that the
# server is less of a bottleneck for either client.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build}
runs=${2:-3}
cli=$build/bin/varnock-cli
[ -x "$cli" ] || { echo "varnock-cli not found in $build/bin; build it first" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 2; }

work=$(mktemp -d /tmp/varnock-upload-bench.XXXXXX)
server_pid=
cleanup() {
    exec 7>&- 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/small"
umask 077
printf 'bench-password\n' > "$work/pw"
mkfifo "$work/server-in" "$work/server-out"
/usr/bin/python3 "$source_dir/tests/support/ftp_server.py" --root "$work/root" --user bench \
    --password-file "$work/pw" --buffer "${SERVER_BUFFER:-1048576}" \
    < "$work/server-in" > "$work/server-out" &
server_pid=$!
exec 7> "$work/server-in"   # the server runs until this closes
read -r _ port < "$work/server-out"
printf 'machine 127.0.0.1 login bench password bench-password\n' > "$work/netrc"
"$cli" --store "$work/ftpsettings.ini" profiles add bench --server 127.0.0.1 --port "$port" \
    --user bench --password-file "$work/pw"

head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
small=()
for i in $(seq -w 1 1000); do
    head -c 4096 /dev/urandom > "$work/small/f$i.dat"
    small+=("$work/small/f$i.dat")
done
small_list=$(IFS=,; echo "${small[*]}")

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# run_case NAME CLIENT FOLDER -> seconds of one upload into a fresh remote folder
run_once() {
    local client=$1 folder=$2 what=$3 start end
    rm -rf "$work/root/$folder"; mkdir -p "$work/root/$folder"
    start=$(now)
    if [ "$client" = varnock ]; then
        if [ "$what" = big ]; then
            "$cli" --store "$work/ftpsettings.ini" upload --profile bench --remote-dir "$folder" \
                "$work/big.bin" > /dev/null
        else
            "$cli" --store "$work/ftpsettings.ini" upload --profile bench --remote-dir "$folder" \
                "${small[@]}" > /dev/null
        fi
    else
        if [ "$what" = big ]; then
            curl -sS --netrc-file "$work/netrc" -P 127.0.0.1 --disable-eprt -T "$work/big.bin" \
                "ftp://127.0.0.1:$port/$folder/"
        else
            curl -sS --netrc-file "$work/netrc" -P 127.0.0.1 --disable-eprt -T "{$small_list}" \
                "ftp://127.0.0.1:$port/$folder/" > /dev/null
        fi
    fi
    end=$(now)
    # Both clients must have delivered everything, byte for byte.
    if [ "$what" = big ]; then
        cmp -s "$work/big.bin" "$work/root/$folder/big.bin" || { echo "$client: big file differs" >&2; exit 1; }
    else
        [ "$(ls "$work/root/$folder" | wc -l)" = 1000 ] || { echo "$client: files missing" >&2; exit 1; }
        cmp -s "$work/small/f0500.dat" "$work/root/$folder/f0500.dat" || { echo "$client: small file differs" >&2; exit 1; }
    fi
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

declare -A t
for what in big small; do
    for ((r = 0; r < runs; r++)); do
        for client in varnock curl; do
            s=$(run_once "$client" "$client-$what" "$what")
            t[$client-$what]=$(best "${t[$client-$what]:-}" "$s")
        done
    done
done

echo "Upload to a local pyftpdlib server (active mode, best of $runs runs, server buffer ${SERVER_BUFFER:-1048576} bytes)"
printf '%-26s %18s %18s %9s\n' "case" "varnock-cli" "curl" "curl/varnock"
for what in big small; do
    v=${t[varnock-$what]}; c=${t[curl-$what]}
    if [ "$what" = big ]; then label="1 x 256 MiB"; else label="1000 x 4 KiB"; fi
    awk -v l="$label" -v v="$v" -v c="$c" -v w="$what" 'BEGIN {
        if (w == "big") { vs = sprintf("%.2fs %4.0fMiB/s", v, 256 / v); cs = sprintf("%.2fs %4.0fMiB/s", c, 256 / c) }
        else            { vs = sprintf("%.2fs %4.0f/s", v, 1000 / v);  cs = sprintf("%.2fs %4.0f/s", c, 1000 / c) }
        printf "%-26s %18s %18s %8.2fx\n", l, vs, cs, c / v }'
done
