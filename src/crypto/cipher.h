#pragma once
// The cipher object behind TBlowfish, TDES, TTwofish and TRC6: the block modes
// (block_modes.h) and file-to-file encryption in the ".!!!" format (bang_format.h).

#include <string>

#include "crypto/bang_format.h"
#include "crypto/block_modes.h"
#include "crypto/engine.h"
#include "crypto/file_format.h"

namespace varnock {

template <CipherEngine E>
class Cipher : public BlockModes<E> {
  public:
    // run carries the progress, the pool and the target rule; the bytes written are the same
    // with or without a pool.
    void EncryptFileTo(const std::string& source, const std::string& target,
                       const FileRun& run = {}) {
        BangFile<E>::Encrypt(*this, source, target, run);
    }

    // Checks the padding of the last block: a wrong password or a damaged file raises
    // "<Alg>: Wrong password or damaged file", and no target is left behind.
    void DecryptFileTo(const std::string& source, const std::string& target,
                       const FileRun& run = {}) {
        BangFile<E>::Decrypt(*this, source, target, run);
    }
};

}  // namespace varnock
