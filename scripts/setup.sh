#!/usr/bin/env bash
# Installs the Debian packages missing of those the build and the tests need (with
# VARNOCK_PACKAGES=run, of those the programs need), then configures and builds with a preset
# of CMakePresets.json: $VARNOCK_PRESET, by default "default", into its folder (build/) or into
# $VARNOCK_BUILD_DIR; arguments go to cmake.
# Safe to run again: it does only what changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What building and running the programs needs.
run_packages=(
  build-essential cmake ninja-build pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev libfontconfig-dev fonts-dejavu-core
  libcli11-dev libssl-dev libssh2-1-dev libsecret-1-dev
)
# What the tests and benchmarks add: their libraries, the reference tools, the servers they
# start on their own ports, a display and the validators.
test_packages=(
  fonts-liberation2 fonts-urw-base35
  libgtest-dev libgmock-dev libbenchmark-dev
  libcrypto++-dev nettle-dev openssl age zlib1g-dev
  gnome-keyring dbus-daemon libsecret-tools
  clang clang-format libclang-rt-14-dev
  python3-pyftpdlib python3-openssl vsftpd openssh-server openssh-client libmemcached11 libmemcachedutil2 libsodium23 libhiredis0.14 curl coreutils findutils util-linux bc time iproute2 faketime
  xvfb xauth xdotool imagemagick libxcb1-dev
  desktop-file-utils appstream man-db groff bash-completion zsh fish dpkg-dev lintian
)
# VARNOCK_PACKAGES=run installs only the first list (scripts/run.sh).
packages=("${run_packages[@]}")
[ "${VARNOCK_PACKAGES:-test}" = run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # The servers the tests start on their own ports (vsftpd, sshd) are not started as the
  # machine's services by their installation.
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null || status=$?
  [ -z "$own_policy" ] || $sudo rm -f "$policy"
  [ "$status" = 0 ] || exit "$status"
  # Their packages also enable them for the next boot: disabled again, for those installed now
  # only (a server the machine had before is left as it was).
  units=()
  for p in "${missing[@]}"; do
    case $p in
      vsftpd) units+=(vsftpd.service) ;;
      openssh-server) units+=(ssh.service) ;;
    esac
  done
  for unit in "${units[@]}"; do
    if command -v systemctl >/dev/null; then
      $sudo systemctl disable --quiet "$unit"
    else
      $sudo deb-systemd-helper disable "$unit"
      $sudo update-rc.d "${unit%.service}" disable >/dev/null
    fi
  done
fi

# ProFTPD, the tests' third FTP server, conflicts with vsftpd as a package: its files are
# unpacked where the tests look for them (tests/support/proftpd.h), with proftpd-mod-crypto,
# which holds mod_tls in Debian 12. The libraries it loads are in the list above.
proftpd=/opt/varnock-test-peers/proftpd
if [ "${VARNOCK_PACKAGES:-test}" != run ] && { [ ! -x "$proftpd/usr/sbin/proftpd" ] || [ ! -f "$proftpd/usr/lib/proftpd/mod_tls.so" ]; }; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  debs=$(mktemp -d)
  chmod 0755 "$debs"  # apt downloads as the user _apt where it can
  if ! (cd "$debs" && apt-get download -qq proftpd-core proftpd-mod-crypto 2>/dev/null); then
    $sudo apt-get update -qq
    (cd "$debs" && apt-get download -qq proftpd-core proftpd-mod-crypto)
  fi
  $sudo mkdir -p "$proftpd"
  for deb in "$debs"/*.deb; do $sudo dpkg -x "$deb" "$proftpd"; done
  rm -rf "$debs"
fi

preset=${VARNOCK_PRESET:-default}
if [ -n "${VARNOCK_BUILD_DIR:-}" ]; then
  build=$VARNOCK_BUILD_DIR
else
  # The preset's own folder, which `cmake --build --preset` builds.
  build=$(python3 - "$preset" <<'EOF'
import json, sys
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["configurePresets"]}
if sys.argv[1] not in presets:
    sys.exit(f"setup.sh: no configure preset {sys.argv[1]} in CMakePresets.json")
p = presets[sys.argv[1]]
while "binaryDir" not in p:
    p = presets[p["inherits"]]
print(p["binaryDir"].replace("${sourceDir}/", ""))
EOF
  )
fi
configure=(--preset "$preset" -B "$build" "$@")
# The flags of the last configure and the presets they came from are kept beside the build;
# other flags or presets configure afresh, so the build is made with exactly the flags given
# now and none left over from before.
stamp="$build/varnock-setup-flags"
flags=$(printf '%q\n' "${configure[@]}" && sha256sum CMakePresets.json)
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$flags" ]; then
  fresh=()
  [ ! -f "$build/CMakeCache.txt" ] || fresh=(--fresh)
  rm -f "$stamp"
  cmake "${fresh[@]}" "${configure[@]}"
  printf '%s\n' "$flags" >"$stamp"
fi
if [ -n "${VARNOCK_BUILD_DIR:-}" ]; then
  cmake --build "$build"
else
  cmake --build --preset "$preset"
fi
