#include "crypto/encrypt_job.h"

#include <memory>
#include <optional>
#include <type_traits>

#include <sys/stat.h>

#include <cstdlib>

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/file_identity.h"
#include "crypto/age_format.h"
#include "crypto/bang_format.h"
#include "crypto/cipher_pool.h"
#include "crypto/file_format.h"
#include "files/shred.h"

namespace varnock {

CipherObjects::CipherObjects() {
    for (const CipherInfo& info : kCiphers) {
        With(info.algorithm, [](auto& cipher) {
            cipher.CipherMode = std::remove_reference_t<decltype(cipher)>::TCipherMode::ECB;
            cipher.KeySize = TKeySize::Small128;  // read only by Twofish and RC6
        });
    }
}

namespace {

// The file a symbolic link at path finally leads to; "" when path is no link.
std::string LinkedFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : WriteTarget(path);
}

// The job over one format: false when a cancel stopped it.
bool Run(FileFormat& format, const std::vector<std::string>& paths, JobProgress* progress,
         const EncryptSeams& seams, bool keep_source, std::vector<PlaintextLeft>& plaintext_left) {
    const std::size_t count = paths.size();
    // Its threads start with the first file large enough, and end with the job.
    CipherPool pool(format.PoolOptions());
    // Whatever way the job ends, the format forgets the key.
    struct Done {
        FileFormat& format;
        ~Done() { format.BurnKey(); }
    } done{format};
    FileRun encrypt_run;
    encrypt_run.progress = progress;
    encrypt_run.pool = &pool;
    // The plaintext never replaces a file that is there: nothing tells a wrong password that
    // passed the format's checks from the right one.
    FileRun decrypt_run = encrypt_run;
    decrypt_run.target_rule = TargetRule::kKeepExisting;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        if (progress != nullptr) {
            if (progress->Cancelled()) return false;
            progress->OnFile(i, count, path);
        }
        format.PrepareFile();
        const bool decrypt = format.Recognizes(path);
        // Shredding would leave the data at the other names.
        if (!decrypt && !keep_source) RefuseHardLinkedFile(path);
        const std::optional<FileIdentity> read = IdentityOf(path);
        // A link is encrypted as the file it leads to, and then removed like any link: that
        // file stays as it is, in plaintext, which the report must say.
        const std::string through_link = decrypt || keep_source ? std::string() : LinkedFile(path);
        const std::string target =
            decrypt ? format.DecryptedName(path) : path + std::string(format.Suffix());
        if (decrypt) {
            // The encrypted source is kept: it holds no secret, and it is the only copy when a
            // wrong password passed the format's checks.
            format.DecryptFile(path, target, decrypt_run);
        } else {
            // Returns once the target is flushed and in place, and every thread of the pool
            // is done with the file.
            format.EncryptFile(path, target, encrypt_run);
        }
        try {
            if (seams.after_target) seams.after_target(path);
            if (!read) throw FileChangedError(path);
            if (decrypt || keep_source) {
                if (!IsUnchanged(path, *read)) throw FileChangedError(path);
            } else {
                WipeAndDeleteIfUnchanged(path, *read, seams.shred);
            }
        } catch (const std::runtime_error& e) {
            // The target is finished and stays: the user must know it is there.
            throw std::runtime_error(std::string(e.what()) + "; " + QuotedName(target) +
                                     " was made");
        }
        if (!through_link.empty()) plaintext_left.push_back({path, through_link});
        if (progress != nullptr) progress->OnDone(i + 1, count);
    }
    return true;
}

// The result of run, a job over one format that says whether it finished.
template <typename F>
EncryptJobResult Outcome(F&& run) {
    EncryptJobResult result;
    bool finished = false;
    try {
        finished = run(result);
    } catch (const JobCancelled&) {
        // In the middle of a file: its target is gone and its source kept.
        finished = false;
    } catch (const std::runtime_error& e) {
        result.report = JobReport::Error(e.what());
        return result;
    }
    result.done = finished;
    result.cancelled = !finished;
    if (!result.plaintext_left.empty()) result.report = PlaintextLeftReport(result.plaintext_left);
    return result;
}

}  // namespace

EncryptJobResult RunEncryptJob(CipherObjects& objects, std::optional<Algorithm> algorithm,
                               std::string_view password, const std::vector<std::string>& paths,
                               JobProgress* progress, const EncryptSeams& seams, bool keep_source) {
    if (!algorithm) return {};
    return Outcome([&](EncryptJobResult& result) {
        return objects.With(*algorithm, [&](auto& cipher) {
            BangFormat format(cipher, password);
            return Run(format, paths, progress, seams, keep_source, result.plaintext_left);
        });
    });
}

EncryptJobResult RunEncryptJob(const age::Keys& keys, bool armor,
                               const std::vector<std::string>& paths, JobProgress* progress,
                               const EncryptSeams& seams, bool keep_source) {
    return Outcome([&](EncryptJobResult& result) {
        AgeFormat format(keys, armor);
        return Run(format, paths, progress, seams, keep_source, result.plaintext_left);
    });
}

JobReport PlaintextLeftReport(const std::vector<PlaintextLeft>& left) {
    std::string text;
    for (const PlaintextLeft& one : left) {
        if (!text.empty()) text += '\n';
        text += PlaintextLeftText(one);
    }
    return {ReportKind::kWarning, kPlaintextLeftCaption, text};
}

std::string PlaintextLeftText(const PlaintextLeft& left) {
    return QuotedName(left.file) + " was left as plaintext: only the link " +
           QuotedName(left.link) + " was removed";
}

EncryptJobResult RunEncryptJob(Algorithm algorithm, std::string_view password,
                               const std::vector<std::string>& paths, JobProgress* progress,
                               bool keep_source) {
    auto objects = std::make_unique<CipherObjects>();
    return RunEncryptJob(*objects, algorithm, password, paths, progress, {}, keep_source);
}

}  // namespace varnock
