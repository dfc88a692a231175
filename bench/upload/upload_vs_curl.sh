#!/usr/bin/env bash
# Uploads one 256 MiB file and 1,000 files of 4 KiB (BIG_MIB and SMALL_FILES change the size
# and the count) with varnock-cli and with curl (all files in one curl call), side by side, in
# four modes, and prints the times and the ratios (curl time / varnock time: above 1 means
# varnock is faster), then each client's processor time:
#
#   active   pyftpdlib, PORT
#   passive  pyftpdlib, EPSV
#   vsftpd   vsftpd, EPSV (a server written in C, so that the client's own speed shows)
#   tls      vsftpd, EPSV with explicit TLS and vsftpd's default rule that every data
#            connection resumes the control connection's TLS session; the script counts from
#            vsftpd's log how many data connections made a full handshake instead
#
#   bash bench/upload/upload_vs_curl.sh [BUILD_DIR] [RUNS]
#
# Both clients talk to the same server with the same settings and check its certificate
# against the same authority; each case takes the median of RUNS runs (default 5; for the large
# file 2 x RUNS - 1), alternating the clients, and shows the best beside it. (The best of a few
# runs favours whichever client's times scatter more; on a shared machine curl's runs to
# pyftpdlib do.) The vsftpd and tls modes need root (vsftpd serves a throwaway local user) and
# are left out without it. MODES (default "active passive vsftpd tls") picks the modes. SERVER_BUFFER (bytes,
# default 1 MiB) is pyftpdlib's receive buffer per data connection, raised from its 64 KiB so
# that the Python server is less of a bottleneck for either client.
#
# Everything it makes goes into one folder under BENCH_TMP (default /dev/shm, else /tmp; for
# vsftpd's user every folder above it must be open to others, as those are), and that folder,
# the servers and the throwaway user are gone when it ends, also on a failure, Ctrl-C, SIGTERM
# or SIGHUP. Tiny sizes for a quick check that it runs:
#   BIG_MIB=4 SMALL_FILES=5 bash bench/upload/upload_vs_curl.sh build 1
#
# curl is Debian 12's 7.88: it cannot do FTPS with pyftpdlib (it starts the data connection's
# handshake before STOR, which pyftpdlib resets), hence vsftpd; and with TLS 1.3 it loses the
# session on some data connections, which vsftpd refuses (522), so for the 1,000 files it is
# held to TLS 1.2 (--tls-max 1.2). varnock-cli speaks TLS 1.2 there too (OpenSSL's own
# settings, OPENSSL_CONF), so that both make the same handshakes: a TLS 1.3 resumption adds a
# key exchange on each side. The mode tls13 (not run unless MODES names it) is the same case
# with varnock-cli at its default, TLS 1.3, against curl at 1.2. With BIG_MIB below 4 curl's
# TLS upload of the large file ends now and then with vsftpd's 426. Otherwise varnock-cli
# runs with its defaults.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build}
runs=${2:-5}
# The large file's turns take a fraction of a second and scatter most (curl's to pyftpdlib take
# 0.12 s or 0.2 s), so it takes more of them.
big_runs=$((2 * runs - 1))
modes=${MODES:-active passive vsftpd tls}
sizes=${SIZES:-big small}
big_mib=${BIG_MIB:-256}
small_files=${SMALL_FILES:-1000}
cli=$build/bin/varnock-cli
[ -x "$cli" ] || { echo "varnock-cli not found in $build/bin; build it first" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 2; }
command -v openssl >/dev/null || { echo "openssl is missing" >&2; exit 2; }
if [[ " $modes " == *" tls"* || " $modes " == *" vsftpd "* ]] &&
    { [ "$(id -u)" != 0 ] || [ ! -x /usr/sbin/vsftpd ]; }; then
    echo "vsftpd and tls left out: they need root and /usr/sbin/vsftpd" >&2
    modes=${modes//tls13/}
    modes=${modes//tls/}
    modes=${modes//vsftpd/}
fi

# In memory when it can be, so that the disk's write-back does not time the runs.
bench_tmp=${BENCH_TMP:-/dev/shm}
[ -d "$bench_tmp" ] && [ -w "$bench_tmp" ] || bench_tmp=/tmp
work=
server_pid=
vsftpd_pid=
plain_vsftpd_pid=
vsftpd_user=
# stop_group PID: ends vsftpd (the leader of its own process group) with the sessions it forked,
# which are not this shell's children, so they are waited for by polling.
stop_group() {
    kill -TERM -- "-$1" 2>/dev/null
    wait "$1" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 -- "-$1" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL -- "-$1" 2>/dev/null
}
cleanup() {
    # Every step runs whatever the one before did, and a second signal does not cut it short;
    # a stopped server's status is no failure.
    set +e
    trap '' INT TERM HUP
    exec 7>&- 2>/dev/null
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
    [ -z "$vsftpd_pid" ] || stop_group "$vsftpd_pid"
    [ -z "$plain_vsftpd_pid" ] || stop_group "$plain_vsftpd_pid"
    # Only the user made here: named before useradd ran, so it may not exist, and its home
    # tells it from anyone else's.
    if [ -n "$vsftpd_user" ] &&
        [ "$(getent passwd "$vsftpd_user" | cut -d: -f6)" = "$work/vroot" ]; then
        userdel "$vsftpd_user" 2>/dev/null
        ! getent group "$vsftpd_user" >/dev/null || groupdel "$vsftpd_user" 2>/dev/null
    fi
    [ -z "$work" ] || rm -rf "$work"
}
# On a signal: the cleanup once the running command has ended, then the end by that signal, so
# that a caller sees how the script ended. (Untrapped, SIGTERM and SIGHUP would run the EXIT
# trap at once and leave that command running.)
trap cleanup EXIT
for sig in INT TERM HUP; do
    trap "trap - EXIT; cleanup; trap - $sig; kill -$sig \$\$" "$sig"
done
work=$(mktemp -d "$bench_tmp/varnock-upload-bench.XXXXXX")

mkdir -p "$work/root" "$work/vroot" "$work/small"
umask 077
printf 'bench-password\n' > "$work/pw"
printf 'machine 127.0.0.1 login bench password bench-password\n' > "$work/netrc"
store=$work/ftpsettings.ini

# pyftpdlib for the plain modes.
mkfifo "$work/server-in" "$work/server-out"
/usr/bin/python3 "$source_dir/tests/support/ftp_server.py" --root "$work/root" --user bench \
    --password-file "$work/pw" --buffer "${SERVER_BUFFER:-1048576}" \
    < "$work/server-in" > "$work/server-out" &
server_pid=$!
exec 7> "$work/server-in"   # the server runs until this closes
read -r _ port < "$work/server-out"
"$cli" --store "$store" profiles add active --server 127.0.0.1 --port "$port" \
    --user bench --password-file "$work/pw"
"$cli" --store "$store" profiles add passive --server 127.0.0.1 --port "$port" \
    --user bench --password-file "$work/pw" --mode passive

# vsftpd, serving a throwaway user chrooted to vroot: one instance in the clear, one that
# requires TLS.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
        sleep 0.05
    done
}
# vsftpd_config PORT LOG: the settings both instances share
vsftpd_config() {
    printf '%s\n' listen=YES listen_ipv6=NO listen_address=127.0.0.1 "listen_port=$1" \
        background=NO anonymous_enable=NO local_enable=YES write_enable=YES local_umask=022 \
        chroot_local_user=YES allow_writeable_chroot=YES connect_from_port_20=NO \
        seccomp_sandbox=NO pam_service_name=vsftpd xferlog_enable=YES xferlog_std_format=NO \
        "vsftpd_log_file=$2"
}
if [[ " $modes " == *" tls"* || " $modes " == *" vsftpd "* ]]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -keyout "$work/key.pem" -out "$work/cert.pem" -subj "/CN=Varnock bench" \
        -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
    vsftpd_user=varnockbench$$
    useradd --no-create-home --home-dir "$work/vroot" --shell /bin/sh --user-group "$vsftpd_user"
    printf '%s:bench-password\n' "$vsftpd_user" | chpasswd
    chown "$vsftpd_user" "$work/vroot"
    chmod 755 "$work"
    printf 'machine 127.0.0.1 login %s password bench-password\n' "$vsftpd_user" > "$work/netrc-vsftpd"

    plain_port=$(free_port)
    vsftpd_config "$plain_port" "$work/plain-vsftpd.log" > "$work/plain-vsftpd.conf"
    setsid /usr/sbin/vsftpd "$work/plain-vsftpd.conf" > "$work/plain-vsftpd.out" 2>&1 &
    plain_vsftpd_pid=$!
    wait_for_port "$plain_port"
    "$cli" --store "$store" profiles add vsftpd --server 127.0.0.1 --port "$plain_port" \
        --user "$vsftpd_user" --password-file "$work/pw" --mode passive

    tls_port=$(free_port)
    # ssl_ciphers=HIGH lets TLS 1.2 in (vsftpd 3.0.3 offers DES-CBC3-SHA alone otherwise);
    # require_ssl_reuse stays at its default, YES.
    { vsftpd_config "$tls_port" "$work/vsftpd.log"
      printf '%s\n' ssl_enable=YES ssl_ciphers=HIGH "rsa_cert_file=$work/cert.pem" \
          "rsa_private_key_file=$work/key.pem" force_local_logins_ssl=YES \
          force_local_data_ssl=YES debug_ssl=YES
    } > "$work/vsftpd.conf"
    setsid /usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.out" 2>&1 &
    vsftpd_pid=$!
    wait_for_port "$tls_port"
    for profile in tls tls13; do
        "$cli" --store "$store" profiles add "$profile" --server 127.0.0.1 --port "$tls_port" \
            --user "$vsftpd_user" --password-file "$work/pw" --mode passive --security tls
    done
    printf '%s\n' 'openssl_conf = conf' '[conf]' 'ssl_conf = ssl' '[ssl]' \
        'system_default = tls12' '[tls12]' 'MaxProtocol = TLSv1.2' > "$work/tls12.cnf"
fi

head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$work/big.bin"
small=()
for i in $(seq -w 1 "$small_files"); do
    head -c 4096 /dev/urandom > "$work/small/f$i.dat"
    small+=("$work/small/f$i.dat")
done
small_list=$(IFS=,; echo "${small[*]}")
middle=$(basename "${small[${#small[@]} / 2]}")
chmod 644 "$work/big.bin" "$work"/small/*

now() { date +%s.%N; }
# The client's processor time (user + system) goes to $work/cpu when /usr/bin/time is there:
# on a busy machine it varies less than the elapsed time, and the servers do not count in it.
timed=()
[ ! -x /usr/bin/time ] || timed=(/usr/bin/time -f %U+%S -o "$work/cpu")
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
# median "T1 T2 ...": the middle one, or the mean of the middle two
median() { tr ' ' '\n' <<< "$1" | sort -g | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A t all cpu full resumed
# run_once CLIENT MODE WHAT FOLDER: one upload into a fresh remote folder; its seconds go to
# $work/seconds
run_once() {
    local client=$1 mode=$2 what=$3 folder=$4 start end root=$work/root
    local files=("$work/big.bin")
    [ "$what" = big ] || files=("${small[@]}")
    case $mode in tls | tls13 | vsftpd) root=$work/vroot ;; esac
    case $mode in tls | tls13) : > "$work/vsftpd.log" ;; esac
    rm -rf "${root:?}/$folder"; mkdir -p "$root/$folder"
    [ "$root" = "$work/root" ] || chown "$vsftpd_user" "$root/$folder"
    start=$(now)
    if [ "$client" = varnock ]; then
        [ "$mode-$what" != tls-small ] || export OPENSSL_CONF=$work/tls12.cnf
        SSL_CERT_FILE=$work/cert.pem "${timed[@]}" "$cli" --store "$store" upload \
            --profile "$mode" --remote-dir "$folder" "${files[@]}" > /dev/null
        unset OPENSSL_CONF
    else
        local url=ftp://127.0.0.1:$port/$folder/ options=(--netrc-file "$work/netrc")
        case $mode in
            active) options+=(-P 127.0.0.1 --disable-eprt) ;;
            vsftpd)
                url=ftp://127.0.0.1:$plain_port/$folder/
                options=(--netrc-file "$work/netrc-vsftpd")
                ;;
            tls | tls13)
                url=ftp://127.0.0.1:$tls_port/$folder/
                options=(--netrc-file "$work/netrc-vsftpd" --ssl-reqd --cacert "$work/cert.pem")
                [ "$what" = big ] || options+=(--tls-max 1.2)
                ;;
        esac
        local upload="$work/big.bin"
        [ "$what" = big ] || upload="{$small_list}"
        "${timed[@]}" curl -sS "${options[@]}" -T "$upload" "$url" > /dev/null
    fi
    end=$(now)
    # Both clients must have delivered everything, byte for byte.
    if [ "$what" = big ]; then
        cmp -s "$work/big.bin" "$root/$folder/big.bin" || { echo "$client $mode: big file differs" >&2; exit 1; }
    else
        [ "$(ls "$root/$folder" | wc -l)" = "$small_files" ] || { echo "$client $mode: files missing" >&2; exit 1; }
        cmp -s "$work/small/$middle" "$root/$folder/$middle" || { echo "$client $mode: small file differs" >&2; exit 1; }
    fi
    rm -rf "${root:?}/$folder"
    case $mode in tls | tls13)
        # vsftpd notes each handshake; the first is the control connection's.
        full[$client-$mode-$what]=$(($(grep -c 'not reused' "$work/vsftpd.log") - 1))
        resumed[$client-$mode-$what]=$(grep -c ', reused,' "$work/vsftpd.log" || true)
    esac
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }' > "$work/seconds"
    if ((${#timed[@]})); then
        c=$(awk -F+ '{ printf "%.2f", $1 + $2 }' "$work/cpu")
        cpu[$client-$mode-$what]=$(best "${cpu[$client-$mode-$what]:-}" "$c")
    fi
}

# Each run of the small files leaves a thousand closed connections waiting out TIME_WAIT for a
# minute; tens of thousands of them fill the local port range, and the servers' EPSV then fail
# for either client (vsftpd's "500 OOPS: priv_sock_get_int"). So a small-file run starts once
# fewer than 10,000 are left.
settle() {
    command -v ss >/dev/null || return 0
    for _ in $(seq 130); do
        (($(ss -Htan state time-wait | wc -l) < 10000)) && return
        sleep 0.5
    done
}

for mode in $modes; do
    for what in $sizes; do
        turns=$runs
        [ "$what" = small ] || turns=$big_runs
        for ((r = 0; r < turns; r++)); do
            for client in varnock curl; do
                [ "$what" != small ] || settle
                run_once "$client" "$mode" "$what" "$client-$mode-$what"
                [ -z "${VERBOSE:-}" ] || echo "$client $mode $what $(cat "$work/seconds")" >&2
                t[$client-$mode-$what]=$(best "${t[$client-$mode-$what]:-}" "$(cat "$work/seconds")")
                all[$client-$mode-$what]+="${all[$client-$mode-$what]:+ }$(cat "$work/seconds")"
            done
        done
    done
done

echo "Upload to local servers (median of $big_runs runs of the large file and $runs of the" \
    "small ones, best in brackets; pyftpdlib buffer ${SERVER_BUFFER:-1048576} bytes)"
printf '%-26s %24s %24s %9s\n' "case" "varnock-cli" "curl" "curl/varnock"
for mode in $modes; do
    for what in $sizes; do
        v=$(median "${all[varnock-$mode-$what]}"); c=$(median "${all[curl-$mode-$what]}")
        vb=${t[varnock-$mode-$what]}; cb=${t[curl-$mode-$what]}
        if [ "$what" = big ]; then label="$mode, 1 x $big_mib MiB"; else label="$mode, $small_files x 4 KiB"; fi
        awk -v l="$label" -v v="$v" -v c="$c" -v vb="$vb" -v cb="$cb" -v w="$what" -v m="$big_mib" \
            -v n="$small_files" 'BEGIN {
            if (w == "big") { u = "MiB/s"; k = m } else { u = "/s"; k = n }
            vs = sprintf("%.2fs %4.0f%s (%.2fs)", v, k / v, u, vb)
            cs = sprintf("%.2fs %4.0f%s (%.2fs)", c, k / c, u, cb)
            printf "%-26s %24s %24s %8.2fx\n", l, vs, cs, c / v }'
    done
done
[[ " $modes " != *" tls"* ]] || echo "(tls, $small_files x 4 KiB: both at TLS 1.2;" \
    "tls13: varnock-cli at TLS 1.3, curl at 1.2)"
if ((${#timed[@]})); then
    echo "Processor time of the client (user + system, least of the runs)"
    printf '%-30s %18s %18s\n' "case" "varnock-cli" "curl"
    for mode in $modes; do
        for what in $sizes; do
            printf '%-30s %17ss %17ss\n' "$mode, $what" "${cpu[varnock-$mode-$what]}" \
                "${cpu[curl-$mode-$what]}"
        done
    done
fi
for mode in $modes; do
    case $mode in tls | tls13) ;; *) continue ;; esac
    echo "$mode: TLS data connections of the last run (vsftpd's log): full handshakes / resumed"
    for what in $sizes; do
        printf '  %-6s varnock-cli %s / %s, curl %s / %s\n' "$what" \
            "${full[varnock-$mode-$what]}" "${resumed[varnock-$mode-$what]}" \
            "${full[curl-$mode-$what]}" "${resumed[curl-$mode-$what]}"
    done
done
