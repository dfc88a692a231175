#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing),
# then configures and builds into build/ (or $VARNOCK_BUILD_DIR); arguments go to cmake.
# Safe to run again: it does only what changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2 fonts-urw-base35
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcrypto++-dev nettle-dev libssl-dev openssl
  libsecret-1-dev gnome-keyring dbus-daemon libsecret-tools
  clang clang-format libclang-rt-14-dev
  python3 python3-pyftpdlib python3-openssl vsftpd libmemcached11 libmemcachedutil2 libsodium23 libhiredis0.14 curl coreutils findutils util-linux bc time iproute2 faketime
  xvfb xauth xdotool imagemagick libxcb1-dev
  desktop-file-utils appstream man-db groff bash-completion zsh fish dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ProFTPD, the tests' third FTP server, conflicts with vsftpd as a package: its files are
# unpacked where the tests look for them (tests/support/proftpd.h), with proftpd-mod-crypto,
# which holds mod_tls in Debian 12. The libraries it loads are in the list above.
proftpd=/opt/varnock-test-peers/proftpd
if [ ! -x "$proftpd/usr/sbin/proftpd" ] || [ ! -f "$proftpd/usr/lib/proftpd/mod_tls.so" ]; then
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

build=${VARNOCK_BUILD_DIR:-build}
configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_WERROR=ON "$@")
# The flags of the last configure are kept beside the build; other flags configure afresh,
# so the build is made with exactly the flags given now and none left over from before.
stamp="$build/varnock-setup-flags"
flags=$(printf '%q\n' "${configure[@]}")
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$flags" ]; then
  fresh=()
  [ ! -f "$build/CMakeCache.txt" ] || fresh=(--fresh)
  rm -f "$stamp"
  cmake "${fresh[@]}" -S . -B "$build" "${configure[@]}"
  printf '%s\n' "$flags" >"$stamp"
fi
cmake --build "$build"
