#!/usr/bin/env bash
# How strong is the suite? Puts deliberate faults into a scratch copy of the tree, one at a
# time, rebuilds incrementally (no window, no benchmarks) and runs the tests; a fault is
# caught when some test fails. A developer's tool, not part of the test run:
#
#   bash tests/fault_check.sh [SCRATCH_DIR]
#
# Each fault is a file and a Perl substitution that must change it.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="${1:-/tmp/varnock-faults}"

faults=(
  "shred pass without its flush|src/files/shred.cpp|s/^\s*if \(!FlushToDisk\(fd\.get\(\), observer\)\) fail\(\);\n//m"
  "start folder that is a link refused|src/files/scan.cpp|s/if \(is_start\) return/if (is_start \&\& false) return/"
  "empty port text accepted|src/upload/upload_job.cpp|s/^\s*if \(i == text\.size\(\)\) throw invalid\(\);\n//m"
  "decryption replaces an existing file|src/crypto/encrypt_job.cpp|s/TargetRule::kKeepExisting/TargetRule::kReplace/"
  "source shredded without checking it|src/crypto/encrypt_job.cpp|s/WipeAndDeleteIfUnchanged\(path, \*read\)/WipeAndDelete(path, 1)/"
  "hard-linked file overwritten|src/files/shred.cpp|s/if \(st\.st_nlink > 1\) throw/if (false) throw/"
  "rename text with \"/\" accepted|src/files/rename.cpp|s/find_first_of\(std::string\(\"\/\\\\0\", 2\)\)/find_first_of(std::string(\"\\\\0\", 1))/"
  "special file read as a source|src/crypto/cipher_file.cpp|s/if \(!S_ISREG\(st\.st_mode\)\) throw/if (false) throw/"
  "send path without its copy fallback|src/upload/ftp_client.cpp|s/if \(errno != EINVAL && errno != ENOSYS\) ThrowSocketError/ThrowSocketError/"
  "rename fallback keeps the new link|src/files/rename.cpp|s/^\s*unlink\(to\.c_str\(\)\);\n//m"
  "named temporary file left behind|src/files/atomic_file.cpp|s/if \(!temp_\.empty\(\)\) ::unlink\(temp_\.c_str\(\)\);//"
  "relative XDG_CONFIG_HOME taken as is|src/upload/profile_store.cpp|s/xdg\[0\] == '\/'/xdg[0] != '\\0'/"
  "repeated hour read as its later occurrence|src/files/stamp.cpp|s/std::min\(by_before, by_after\)/std::max(by_before, by_after)/"
  "data connection taken from any peer|src/upload/ftp_client.cpp|s/if \(!peer\.SameHost\(server\)\) return/if (false) return/"
  "any certificate taken|src/upload/tls_link.cpp|s/if \(X509_verify_cert\(store\) == 1\) return 1;/return 1;/"
  "pinned fingerprint not compared|src/upload/tls_link.cpp|s/if \(fingerprint == self->pinned_\) return 1;/return 1;/"
  "data connection without the TLS session|src/upload/ftp_client.cpp|s/TlsLink link\(\*tls_context_, data, true\)/TlsLink link(*tls_context_, data, false)/"
  "default further keys written|src/upload/profile_store.cpp|s/if \(text\.empty\(\) \|\| text == \*known\.begin\(\)\)/if (text.empty())/"
  "cancel ignored inside a large file|src/crypto/cipher.h|s/return progress_ != nullptr \&\& progress_->Cancelled\(\);/return false;/"
  "write failure of the pool's writer ignored|src/crypto/cipher_pool.cpp|s/if \(error\) Fail\(next->seq, std::move\(error\)\);//"
  "pool ranges overlap|src/crypto/cipher_pool.cpp|s/std::min\(per, blocks - first\)/std::min(per + 1, blocks - first)/"
  "keyring not put back when the file fails|src/upload/profile_store.cpp|s/^\s*changes\.Undo\(\);\n//m"
  "keyring entry left behind by a rename|src/upload/profile_store.cpp|s/^\s*changes\.Remove\(old_name\);\n//m"
)

rm -rf "$scratch"
mkdir -p "$scratch"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$scratch")
cd "$scratch"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOCK_GUI=OFF -DVARNOCK_BENCH=OFF >/dev/null
cmake --build build >/dev/null || { echo "the scratch copy does not build" >&2; exit 1; }

caught=0
for fault in "${faults[@]}"; do
  IFS='|' read -r what file edit <<<"$fault"
  cp "$file" "$file.orig"
  perl -0pi -e "$edit" "$file"
  if cmp -s "$file" "$file.orig"; then
    result="NOT APPLIED (the code changed; update this script)"
  elif ! cmake --build build >/dev/null 2>&1; then
    result="does not build"
  elif ctest --test-dir build -j "$(nproc)" >/dev/null 2>&1; then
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
