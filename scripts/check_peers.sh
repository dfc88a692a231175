#!/usr/bin/env bash
# The real peers and tools the tests drive. A missing one would turn its tests into skips, so
# the test command stops here instead, naming what is missing (scripts/setup.sh installs all).
set -uo pipefail
missing=()
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || missing+=("pyftpdlib for /usr/bin/python3 (python3-pyftpdlib)")
/usr/bin/python3 -c 'import OpenSSL' 2>/dev/null || missing+=("pyOpenSSL for pyftpdlib's TLS (python3-openssl)")
[ -x /usr/sbin/vsftpd ] || missing+=("/usr/sbin/vsftpd (vsftpd)")
command -v setpriv >/dev/null || missing+=("setpriv (util-linux)")
command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
command -v xdotool >/dev/null || missing+=("xdotool")
command -v import >/dev/null || missing+=("import and identify (imagemagick)")
command -v openssl >/dev/null || missing+=("openssl")
if ((${#missing[@]})); then
  echo "The tests need what is missing here:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
