#!/usr/bin/env bash
# The real peers and tools the tests drive. A missing one would turn its tests into skips, so
# the test command stops here instead, naming what is missing (scripts/setup.sh installs all).
set -uo pipefail
missing=()
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || missing+=("pyftpdlib for /usr/bin/python3 (python3-pyftpdlib)")
/usr/bin/python3 -c 'import OpenSSL' 2>/dev/null || missing+=("pyOpenSSL for pyftpdlib's TLS (python3-openssl)")
[ -x /usr/sbin/vsftpd ] || missing+=("/usr/sbin/vsftpd (vsftpd)")
# ProFTPD cannot be installed beside vsftpd: scripts/setup.sh unpacks it there.
proftpd=/opt/varnock-test-peers/proftpd
if [ ! -x "$proftpd/usr/sbin/proftpd" ] || ! "$proftpd/usr/sbin/proftpd" -v >/dev/null 2>&1; then
  missing+=("$proftpd/usr/sbin/proftpd (Debian's proftpd-core, unpacked by scripts/setup.sh)")
fi
[ -f "$proftpd/usr/lib/proftpd/mod_tls.so" ] ||
  missing+=("$proftpd/usr/lib/proftpd/mod_tls.so (proftpd-mod-crypto, unpacked by scripts/setup.sh)")
# The SFTP tests: a real sshd, and OpenSSH's own client and agent beside it.
[ -x /usr/sbin/sshd ] || missing+=("/usr/sbin/sshd (openssh-server)")
for tool in ssh-keygen ssh-agent ssh-add sftp; do
  command -v "$tool" >/dev/null || missing+=("$tool (openssh-client)")
done
command -v setpriv >/dev/null || missing+=("setpriv (util-linux)")
command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
command -v xdotool >/dev/null || missing+=("xdotool")
command -v import >/dev/null || missing+=("import and identify (imagemagick)")
command -v openssl >/dev/null || missing+=("openssl")
command -v age >/dev/null && command -v age-keygen >/dev/null || missing+=("age and age-keygen (age)")
# The benchmarks that tests/bench runs with tiny sizes.
command -v curl >/dev/null || missing+=("curl")
command -v bc >/dev/null || missing+=("bc")
command -v taskset >/dev/null || missing+=("taskset (util-linux)")
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (time)")
# The keyring: a GNOME Keyring on a D-Bus session bus of the tests' own, read with secret-tool.
[ -x /usr/bin/dbus-daemon ] || missing+=("/usr/bin/dbus-daemon (dbus-daemon)")
[ -x /usr/bin/dbus-send ] || missing+=("/usr/bin/dbus-send (dbus-bin)")
[ -x /usr/bin/gnome-keyring-daemon ] || missing+=("/usr/bin/gnome-keyring-daemon (gnome-keyring)")
[ -x /usr/bin/secret-tool ] || missing+=("/usr/bin/secret-tool (libsecret-tools)")
# The installed program's checks (tests/install).
command -v desktop-file-validate >/dev/null || missing+=("desktop-file-validate (desktop-file-utils)")
command -v appstreamcli >/dev/null || missing+=("appstreamcli (appstream)")
command -v man >/dev/null || missing+=("man (man-db)")
command -v groff >/dev/null || missing+=("groff")
[ -f /usr/share/bash-completion/bash_completion ] || missing+=("bash-completion")
command -v zsh >/dev/null || missing+=("zsh")
command -v fish >/dev/null || missing+=("fish")
command -v dpkg-shlibdeps >/dev/null || missing+=("dpkg-shlibdeps (dpkg-dev)")
command -v lintian >/dev/null || missing+=("lintian")
if ((${#missing[@]})); then
  echo "The tests need what is missing here:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
