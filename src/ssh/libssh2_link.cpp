// The SFTP upload's SSH link over libssh2, in a session that never blocks: each call that
// would block is retried after a wait on the socket, so the time limit and the stop
// descriptor hold as they do for FTP.

#include <libssh2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "upload/sftp/ssh_link.h"

namespace varnock {
namespace {

// libssh2_init is not safe to call from two threads at once.
void InitOnce() {
    // The flag is only set by a call that returns normally, so if libssh2_init fails and the
    // lambda throws, the next link constructed tries the start again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (libssh2_init(0) != 0) throw FtpError("SSH failure: the library did not start");
    });
}

// The password answered to the keyboard-interactive prompt, reached through the session's
// abstract pointer.
struct Prompted {
    // Set by AuthKeyboardInteractive just before its login loop and emptied after it returns
    // normally, so the view is only read while the caller's password is alive.
    std::string_view password;
};

// Has the shape of libssh2's keyboard-interactive callback: the name, instruction and prompt texts
// are ignored, and the answer is reached through the session's abstract pointer, which the
// constructor set to this link's prompted_ member.
void AnswerPrompts(const char*, int, const char*, int, int count,
                   const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                   LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    auto* prompted = static_cast<Prompted*>(*abstract);
    // Only a server that asks for the one password gets it.
    if (prompted == nullptr || count != 1) return;
    // The answer is a malloc'd copy with its own NUL, since the response is handed over to the
    // library: a 6-byte password takes 7 bytes, with length set to 6.
    auto* text = static_cast<char*>(std::malloc(prompted->password.size() + 1));
    if (text == nullptr) return;
    std::memcpy(text, prompted->password.data(), prompted->password.size());
    text[prompted->password.size()] = '\0';
    responses[0].text = text;  // libssh2 frees it
    responses[0].length = static_cast<unsigned>(prompted->password.size());
}

// Holds one non-blocking libssh2 session over a descriptor it shuts down in Close but never
// closes; StartSftp opens the single channel that TrySend and TryReceive then use, and every call
// that would block is repeated after Wait.
class Libssh2Link final : public SshLink {
  public:
    explicit Libssh2Link(int fd) : fd_(fd) {
        InitOnce();
        // The last argument becomes the session's abstract pointer; it points into this object,
        // which frees the session in its destructor.
        session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, &prompted_);
        if (session_ == nullptr) throw FtpError("SSH failure: no session");
        // From here on any library call may return LIBSSH2_ERROR_EAGAIN instead of waiting.
        libssh2_session_set_blocking(session_, 0);
    }

    ~Libssh2Link() override {
        // Close frees the channel while its session still exists; it does nothing if it already
        // ran.
        Close();
        if (session_ != nullptr) libssh2_session_free(session_);
    }

    // The caller's types come first, in their order, then kOwnOrder as a fallback. For types
    // {"ssh-rsa"}, with all names supported, the list sent is
    // "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521",
    // the repeats from kOwnOrder being dropped.
    void PreferHostKeyTypes(const std::vector<std::string>& types) override {
        static constexpr const char* kOwnOrder[] = {"ssh-ed25519",
                                                    "ecdsa-sha2-nistp256",
                                                    "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp521",
                                                    "rsa-sha2-512",
                                                    "rsa-sha2-256",
                                                    "ssh-rsa"};
        std::vector<std::string> wanted;
        for (const std::string& type : types) {
            // An RSA key is asked for by its SHA-2 signatures.
            if (type == "ssh-rsa") {
                wanted.insert(wanted.end(), {"rsa-sha2-512", "rsa-sha2-256"});
            }
            wanted.push_back(type);
        }
        wanted.insert(wanted.end(), std::begin(kOwnOrder), std::end(kOwnOrder));
        // Only names the library knows, once each: libssh2 1.10 drops others from the list with
        // a memcpy between overlapping bytes.
        const char** known = nullptr;
        const int count = libssh2_session_supported_algs(session_, LIBSSH2_METHOD_HOSTKEY, &known);
        if (count <= 0) return;
        std::vector<std::string> supported(known, known + count);
        // The names are copied into strings first, since the array belongs to the library and is
        // given back here.
        libssh2_free(session_, known);
        std::string list;
        std::vector<std::string> taken;
        for (const std::string& name : wanted) {
            if (std::find(supported.begin(), supported.end(), name) == supported.end() ||
                std::find(taken.begin(), taken.end(), name) != taken.end())
                continue;
            taken.push_back(name);
            list += (list.empty() ? "" : ",") + name;
        }
        // When nothing wanted is supported the library's own order is left as it is.
        if (!list.empty())
            libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, list.c_str());
    }

    SshHostKey Handshake(const WaitRules& rules) override {
        Retry(rules, [&] { return libssh2_session_handshake(session_, fd_); });
        SshHostKey key;
        std::size_t length = 0;
        int type = 0;
        const char* blob = libssh2_session_hostkey(session_, &length, &type);
        // The hash comes as raw bytes, of which as many as key.sha256 holds are copied.
        const char* hash = libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256);
        if (blob == nullptr || hash == nullptr) throw FtpError("SSH failure: no host key");
        key.blob.assign(blob, length);
        std::memcpy(key.sha256.data(), hash, key.sha256.size());
        return key;
    }

    std::vector<std::string> AuthMethods(const std::string& user, const WaitRules& rules) override {
        char* list = nullptr;
        for (;;) {
            // A null list means either "wait" or a real end; only the session's last error number
            // tells them apart.
            list = libssh2_userauth_list(session_, user.data(), static_cast<unsigned>(user.size()));
            if (list != nullptr || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN)
                break;
            Wait(rules);
        }
        std::vector<std::string> methods;
        if (list == nullptr) {
            // A null list on an authenticated session means the server let the user in with no
            // method at all, reported as the single name "none".
            if (libssh2_userauth_authenticated(session_) == 1) return {"none"};
            Fail();
        }
        // Splits at commas: "publickey,password" gives {"publickey", "password"}; "a,,b" gives an
        // empty name between them.
        for (std::string_view rest = list; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            methods.emplace_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return methods;
    }

    SshAuth AuthPassword(const std::string& user, std::string_view password,
                         const WaitRules& rules) override {
        return Login(rules, [&] {
            // No password-change callback is given, so an expired password ends in Judge as
            // kRefused.
            return libssh2_userauth_password_ex(session_, user.data(),
                                                static_cast<unsigned>(user.size()), password.data(),
                                                static_cast<unsigned>(password.size()), nullptr);
        });
    }

    SshAuth AuthKeyboardInteractive(const std::string& user, std::string_view password,
                                    const WaitRules& rules) override {
        // AnswerPrompts reaches the password through this member while the login runs.
        prompted_ = {password};
        const SshAuth result = Login(rules, [&] {
            return libssh2_userauth_keyboard_interactive_ex(
                session_, user.data(), static_cast<unsigned>(user.size()), AnswerPrompts);
        });
        prompted_ = {};
        return result;
    }

    SshAuth AuthKeyFile(const std::string& user, const std::string& path,
                        std::string_view passphrase, const WaitRules& rules) override {
        std::string phrase(passphrase);  // the library wants it ended by a NUL
        struct Wipe {
            std::string& s;
            ~Wipe() { explicit_bzero(s.data(), s.size()); }
        } wipe{phrase};
        int rc = 0;
        for (;;) {
            rc = libssh2_userauth_publickey_fromfile_ex(session_, user.data(),
                                                        static_cast<unsigned>(user.size()), nullptr,
                                                        path.c_str(), phrase.c_str());
            if (rc != LIBSSH2_ERROR_EAGAIN) break;
            Wait(rules);
        }
        // Told apart from a refusal by the server, so a bad file or passphrase gets its own error.
        if (rc == LIBSSH2_ERROR_FILE) {
            throw SshKeyFileError("The key in " + path +
                                  " could not be read: wrong passphrase or no private key");
        }
        return Judge(rc);
    }

    SshAuth AuthAgent(const std::string& user, const WaitRules& rules) override {
        // With no agent socket named there is no agent to ask; kUnavailable rather than a throw
        // lets the caller try another method.
        if (std::getenv("SSH_AUTH_SOCK") == nullptr) return SshAuth::kUnavailable;
        LIBSSH2_AGENT* agent = libssh2_agent_init(session_);
        if (agent == nullptr) return SshAuth::kUnavailable;
        struct Free {
            LIBSSH2_AGENT* a;
            ~Free() {
                libssh2_agent_disconnect(a);
                libssh2_agent_free(a);
            }
        } free_agent{agent};
        if (libssh2_agent_connect(agent) != 0 || libssh2_agent_list_identities(agent) != 0)
            return SshAuth::kUnavailable;
        SshAuth result = SshAuth::kUnavailable;
        libssh2_agent_publickey* identity = nullptr;
        libssh2_agent_publickey* previous = nullptr;
        // Each call is given the previous identity to yield the next, and returns nonzero when
        // none is left. The identities are tried in turn until one is accepted, so result holds
        // the last verdict, or kUnavailable if the agent listed none.
        while (libssh2_agent_get_identity(agent, &identity, previous) == 0) {
            previous = identity;
            result =
                Login(rules, [&] { return libssh2_agent_userauth(agent, user.c_str(), identity); });
            if (result == SshAuth::kAccepted) break;
        }
        return result;
    }

    void StartSftp(const WaitRules& rules) override {
        for (;;) {
            channel_ = libssh2_channel_open_session(session_);
            if (channel_ != nullptr) break;
            // A null channel with EAGAIN only means "not yet"; any other error ends the attempt.
            if (libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) Fail();
            Wait(rules);
        }
        Retry(rules,
              [&] { return libssh2_channel_process_startup(channel_, "subsystem", 9, "sftp", 4); });
    }

    // Returns 0 when the write would block, so the caller must Wait and call again; a count below
    // size means a partial write.
    std::size_t TrySend(const char* data, std::size_t size) override {
        const ssize_t n = libssh2_channel_write(channel_, data, size);
        if (n == LIBSSH2_ERROR_EAGAIN) return 0;
        if (n < 0) Fail();
        return static_cast<std::size_t>(n);
    }

    // Positive is a byte count, 0 means nothing yet, -1 means the server ended the channel; a zero
    // read without EOF also gives 0.
    std::ptrdiff_t TryReceive(char* buffer, std::size_t size) override {
        const ssize_t n = libssh2_channel_read(channel_, buffer, size);
        if (n == LIBSSH2_ERROR_EAGAIN) return 0;
        if (n < 0) Fail();
        if (n == 0 && libssh2_channel_eof(channel_) == 1) return -1;
        return n;
    }

    void Wait(const WaitRules& rules) override {
        // Whatever the last call waited for, what the server sends meanwhile is read.
        const int directions = libssh2_session_block_directions(session_);
        short events = POLLIN;
        if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) events |= POLLOUT;
        WaitReady(fd_, events, rules);
    }

    void Close() noexcept override {
        // closed_ keeps a second Close, or the destructor after one, from sending or freeing
        // anything again.
        if (closed_ || session_ == nullptr) return;
        closed_ = true;
        // Without waiting: a server that is gone or stalled gets no further chance.
        if (channel_ != nullptr) libssh2_channel_close(channel_);
        libssh2_session_disconnect(session_, "Done");
        // What was not sent by now never will be: with the socket shut, the library's frees
        // fail to send instead of asking to be called again (which, without a blocking
        // session, would leave the channel and the session unfreed).
        ::shutdown(fd_, SHUT_RDWR);
        if (channel_ != nullptr) {
            libssh2_channel_free(channel_);
            channel_ = nullptr;
        }
    }

    std::array<std::uint8_t, 20> HmacSha1(std::string_view key,
                                          std::string_view text) const override {
        std::array<std::uint8_t, 20> out{};
        unsigned length = 0;
        // The digest is always 20 bytes for SHA-1, so length is not read back.
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &length);
        return out;
    }

  private:
    [[noreturn]] void Fail() {
        char* message = nullptr;
        int length = 0;
        // The final 0 leaves the message owned by the session, so it is copied into the thrown
        // text before anything else can change it.
        libssh2_session_last_error(session_, &message, &length, 0);
        throw FtpError("SSH failure: " +
                       (length > 0 ? std::string(message, static_cast<std::size_t>(length))
                                   : std::string("the connection failed")));
    }

    template <typename F>
    void Retry(const WaitRules& rules, F&& call) {
        for (;;) {
            const int rc = call();
            if (rc == 0) return;
            if (rc != LIBSSH2_ERROR_EAGAIN) Fail();
            Wait(rules);
        }
    }

    // 0 is accepted, three codes count as a refusal, and any other code throws through Fail, which
    // never returns, so the switch needs no value after it.
    SshAuth Judge(int rc) {
        switch (rc) {
            case 0:
                return SshAuth::kAccepted;
            case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
            case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
            case LIBSSH2_ERROR_PASSWORD_EXPIRED:
                return SshAuth::kRefused;
            default:
                Fail();
        }
    }

    template <typename F>
    SshAuth Login(const WaitRules& rules, F&& call) {
        for (;;) {
            const int rc = call();
            if (rc != LIBSSH2_ERROR_EAGAIN) return Judge(rc);
            Wait(rules);
        }
    }

    int fd_;
    LIBSSH2_SESSION* session_ = nullptr;
    LIBSSH2_CHANNEL* channel_ = nullptr;
    Prompted prompted_;
    bool closed_ = false;
};

}  // namespace
}  // namespace varnock

// The caller takes ownership of the link; the descriptor stays the caller's.
extern "C" varnock::SshLink* varnock_new_ssh_link(int fd) {
    return new varnock::Libssh2Link(fd);  // NOLINT: handed to a unique_ptr by the caller
}
