#pragma once
// The Encrypt page's job: each listed file is encrypted to "<path>.!!!" (and its source
// shredded once the copy is on the disk, if it is still the file that was read) or, when it
// bears the ".!!!" extension, decrypted to the name without it (the encrypted source is kept,
// and an existing file of that name is never replaced). The job keeps these rules and hands
// each file to a FileFormat (file_format.h): the ".!!!" format over the chosen cipher object.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/job_progress.h"
#include "base/job_report.h"
#include "base/path_parts.h"  // ExtensionOf
#include "crypto/age_keys.h"
#include "crypto/bang_format.h"  // the names of ".!!!" files
#include "crypto/ciphers.h"
#include "files/shred.h"

namespace varnock {

// The four cipher objects of the main window, as its stored settings leave them: ECB,
// smEncode and, for Twofish and RC6, Small128.
struct CipherObjects {
    CipherObjects();
    TBlowfish Blowfish1;
    TDES DES1;
    TRC6 RC61;
    TTwofish Twofish1;

    // Calls f with the object of algorithm and returns what it returns.
    template <typename F>
    decltype(auto) With(Algorithm algorithm, F&& f) {
        switch (algorithm) {
            case Algorithm::kBlowfish:
                return f(Blowfish1);
            case Algorithm::kDes:
                return f(DES1);
            case Algorithm::kRc6:
                return f(RC61);
            case Algorithm::kTwofish:
                return f(Twofish1);
        }
        throw std::invalid_argument("Unknown algorithm " +
                                    std::to_string(static_cast<int>(algorithm)));
    }
};

// Test seam: called with a source once its target is on the disk, before the source is
// checked and shredded.
using AfterTarget = std::function<void(const std::string& source)>;

// Test seams of the job: after_target as above; shred sees the source's shredding.
struct EncryptSeams {
    EncryptSeams() = default;
    template <typename F>
    requires std::is_convertible_v<F, AfterTarget> EncryptSeams(
        F&& after, ShredObserver* shred_observer = nullptr)  // NOLINT: converts
        : after_target(std::forward<F>(after)), shred(shred_observer) {}

    AfterTarget after_target;
    ShredObserver* shred = nullptr;
};

// A symbolic link in the list: encrypted as the file it leads to and removed, while that file
// was left as it was.
struct PlaintextLeft {
    std::string link;
    std::string file;  // where the link led, absolute
};

struct EncryptJobResult : JobOutcome {
    bool done = false;                          // every file was done: the caller empties its list
    std::vector<PlaintextLeft> plaintext_left;  // in list order, also when the job failed later
};

// The warning of a job that went through links: caption "Warning", one line a link,
// "<file> was left as plaintext: only the link <link> was removed".
inline constexpr const char* kPlaintextLeftCaption = "Warning";
JobReport PlaintextLeftReport(const std::vector<PlaintextLeft>& left);
std::string PlaintextLeftText(const PlaintextLeft& left);

// Runs the job on the object of algorithm, over paths in order. Does nothing when no
// algorithm is chosen (not done, no report). The first failure (EKeyError, EFileError,
// EFileExists, EInOutError, or the shredder's errors) ends the job with its message as the
// report; files before it are done, later ones untouched, and the caller keeps its list.
// BurnKey is called on every way out. A source with more than one hard link is refused
// before its target is written; one that changed or was replaced while it was read is kept,
// with its target, and ends the job with FileChangedError's message. A failure once the
// target is in place (the source changed, cannot be deleted, a pass failed) ends its message
// with "; <target> was made". A job that went through symbolic links and did all else reports
// PlaintextLeftReport (a warning) and is done.
// Files of CipherPool::kDefaultMinFileSize bytes or more are enciphered on every core, one
// file after another; a cancel stops such a file between its parts, leaving its source and
// no target.
// keep_source: an encrypted source is kept (and must not have changed) instead of shredded.
EncryptJobResult RunEncryptJob(CipherObjects& objects, std::optional<Algorithm> algorithm,
                               std::string_view password, const std::vector<std::string>& paths,
                               JobProgress* progress = nullptr, const EncryptSeams& seams = {},
                               bool keep_source = false);

// The same with objects of its own, for callers that keep none (varnock-cli).
EncryptJobResult RunEncryptJob(Algorithm algorithm, std::string_view password,
                               const std::vector<std::string>& paths,
                               JobProgress* progress = nullptr, bool keep_source = false);

// The job in the age format (age_format.h), with the same rules: "<path>.age" is written and
// "*.age" decrypted. armor writes the ASCII armor.
EncryptJobResult RunEncryptJob(const age::Keys& keys, bool armor,
                               const std::vector<std::string>& paths,
                               JobProgress* progress = nullptr, const EncryptSeams& seams = {},
                               bool keep_source = false);

}  // namespace varnock
