#pragma once
// The seam between the Encrypt job and a file format: FileRun, what one file's run needs
// beside its names, and FileFormat, what the job asks of a format. The job keeps the rules
// around a file (which sources it takes, the target's name, which target may be replaced,
// the shredding); a format turns one source into one target.

#include <string>
#include <string_view>

#include "base/atomic_file.h"  // TargetRule
#include "base/job_progress.h"
#include "crypto/cipher_pool.h"

namespace varnock {

struct FileRun {
    // Hears of the bytes read. A file that goes through the pool stops between its parts at
    // a cancel (JobCancelled, no target left).
    JobProgress* progress = nullptr;
    // Files it takes are enciphered on its threads; the bytes written are the same.
    CipherPool* pool = nullptr;
    // kKeepExisting: a file at the target's name is never replaced (EFileExists, nothing
    // written).
    TargetRule target_rule = TargetRule::kReplace;
};

// One call per file, so the formats' inner loops stay free of virtual calls.
class FileFormat {
  public:
    virtual ~FileFormat() = default;

    // The suffix of the names it writes.
    virtual std::string_view Suffix() const = 0;
    // True when the job is to decrypt path rather than encrypt it.
    virtual bool Recognizes(std::string_view path) const = 0;
    // The name a decrypted path is written to.
    virtual std::string DecryptedName(std::string_view path) const = 0;

    // The pool the job's large files go through.
    virtual CipherPool::Options PoolOptions() const { return {}; }

    // Called before each file, ahead of every check on it; a key the format cannot take
    // stops the job there (EKeyError).
    virtual void PrepareFile() = 0;
    // Both write the target whole or not at all, under run.target_rule, and return once it
    // is on the disk and no thread of the pool holds the file. Failures raise EKeyError,
    // EFileError, EFileExists, EInOutError or JobCancelled.
    virtual void EncryptFile(const std::string& source, const std::string& target,
                             const FileRun& run) = 0;
    virtual void DecryptFile(const std::string& source, const std::string& target,
                             const FileRun& run) = 0;

    // Forgets the key; the job calls it on every way out.
    virtual void BurnKey() = 0;
};

}  // namespace varnock
