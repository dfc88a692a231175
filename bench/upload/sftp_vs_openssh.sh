#!/usr/bin/env bash
# Uploads one 256 MiB file and 1,000 files of 4 KiB (BIG_MIB and SMALL_FILES change the size
# and the count) over SFTP with varnock-cli, with OpenSSH's own client (`sftp -b`, every file
# in one session) and with curl (sftp://, every file in one call) where curl speaks it, to one
# OpenSSH sshd of the script's own on 127.0.0.1, taking turns; prints the median times and the
# ratios varnock / other (lower is better; the target is <= 1.0 against sftp).
#
#   bash bench/upload/sftp_vs_openssh.sh [BUILD_DIR] [RUNS]
#
# RUNS (default 5) turns each. sshd runs as root (it logs the user in), so the script needs
# root; all three clients log in as that user with the same key, check the same host key, and
# write under the script's folder. Everything it makes goes into one folder under BENCH_TMP
# (default /dev/shm, else /tmp), removed with the server when it ends, also on a failure,
# Ctrl-C, SIGTERM or SIGHUP. Tiny sizes for a quick check that it runs:
#   BIG_MIB=1 SMALL_FILES=3 bash bench/upload/sftp_vs_openssh.sh build 1
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
runs=${2:-5}
big_mib=${BIG_MIB:-256}
small_files=${SMALL_FILES:-1000}
cli=$build/bin/varnock-cli
[ -x "$cli" ] || { echo "varnock-cli not found in $build/bin; build it first" >&2; exit 2; }
cli=$(realpath "$cli")
[ "$(id -u)" = 0 ] || { echo "sshd needs root" >&2; exit 2; }
[ -x /usr/sbin/sshd ] || { echo "/usr/sbin/sshd is missing (openssh-server)" >&2; exit 2; }
for tool in sftp ssh-keygen; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
with_curl=
if command -v curl >/dev/null && curl -V | grep -q '^Protocols:.* sftp'; then with_curl=1; fi

source "$here/../support/work_folder.sh"
work=
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    # Its sessions run in sessions of their own; they end with their clients.
    while kill -0 "$sshd_pid" 2>/dev/null; do sleep 0.05; done
  fi
  [ -z "$work" ] || rm -rf "$work"
}
bench_cleanup_on_exit cleanup
work=$(bench_work_folder varnock-sftpbench "$big_mib")
cd "$work"

ssh-keygen -q -t ed25519 -N "" -C "" -f host_key
ssh-keygen -q -t ed25519 -N "" -C "" -f client_key
cp client_key.pub authorized_keys
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
cat > sshd_config <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
UseDNS no
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 host_key.pub)" > known_hosts
mkdir -p home/.ssh && cp known_hosts home/.ssh/known_hosts
fingerprint=$(ssh-keygen -lf host_key.pub | awk '{ print $2 }')
store=$work/profiles.ini
echo "" | HOME=$work/home "$cli" --store "$store" profiles add bench --server 127.0.0.1 \
  --port "$port" --user "$user" --protocol sftp --identity-file "$work/client_key" >/dev/null

head -c $((big_mib << 20)) /dev/urandom > big.bin
mkdir small
for i in $(seq -w 1 "$small_files"); do head -c 4096 /dev/urandom > "small/f$i"; done
small_list=$(cd small && ls | paste -sd, -)

now() { date +%s.%N; }
calc() { echo "$1" | bc -l; }
declare -A times  # [client,size] = the times, one a line

# One turn: the files of size into a fresh folder, checked byte for byte afterwards.
turn() {  # client size
  local client=$1 size=$2 dest=$work/dest-$1 t0 t1
  rm -rf "$dest" && mkdir "$dest"
  local files=("$work/big.bin")
  [ "$size" = big ] || files=("$work"/small/*)
  t0=$(now)
  case $client in
    varnock)
      HOME=$work/home "$cli" --store "$store" upload --profile bench --remote-dir "$dest" \
        "${files[@]}" > /dev/null ;;
    sftp)
      if [ "$size" = big ]; then echo "put $work/big.bin $dest/" > batch
      else echo "put $work/small/* $dest/" > batch; fi
      sftp -q -b batch -i client_key -o UserKnownHostsFile="$work/known_hosts" \
        -o StrictHostKeyChecking=yes -P "$port" "$user@127.0.0.1" > /dev/null ;;
    curl)
      local upload=$work/big.bin
      [ "$size" = big ] || upload="$work/small/{$small_list}"
      curl -sS --key client_key --pubkey client_key.pub \
        --hostpubsha256 "${fingerprint#SHA256:}" -T "$upload" \
        "sftp://$user@127.0.0.1:$port$dest/" > /dev/null ;;
  esac
  t1=$(now)
  times[$client,$size]+="$(calc "$t1 - $t0")"$'\n'
  if [ "$size" = big ]; then
    cmp -s big.bin "$dest/big.bin" || { echo "$client: the large file differs" >&2; exit 1; }
  else
    diff -rq small "$dest" > /dev/null || { echo "$client: the small files differ" >&2; exit 1; }
  fi
  rm -rf "$dest"
}

clients="varnock sftp"
[ -z "$with_curl" ] || clients+=" curl"
for round in $(seq 1 "$runs"); do
  for size in big small; do
    # Taking turns: who goes first changes every round.
    order=$clients
    ((round % 2)) || order=$(tr ' ' '\n' <<< "$clients" | tac | paste -sd' ' -)
    for client in $order; do turn "$client" "$size"; done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
  else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "SFTP to OpenSSH's sshd on 127.0.0.1, median of $runs turns (varnock / other: lower is better)"
printf '%-22s %10s %10s %10s %14s %14s\n' files varnock sftp curl varnock/sftp varnock/curl
for size in big small; do
  v=$(median <<< "${times[varnock,$size]}")
  s=$(median <<< "${times[sftp,$size]}")
  c=- vc=-
  if [ -n "$with_curl" ]; then
    c=$(printf '%.3f' "$(median <<< "${times[curl,$size]}")")
    vc=$(printf '%.2f' "$(calc "$v / $c")")
  fi
  label="1 x $big_mib MiB"
  [ "$size" = big ] || label="$small_files x 4 KiB"
  printf '%-22s %10.3f %10.3f %10s %14.2f %14s\n' "$label" "$v" "$s" "$c" "$(calc "$v / $s")" "$vc"
done
[ -n "$with_curl" ] || echo "(curl left out: it does not speak sftp here)"
