#include "tls/openssl_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "upload/ftp/ftp_error.h"

namespace varnock {

namespace {

// OpenSSL's short text for the newest error of this thread's queue.
std::string LastErrorText(const char* fallback) {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : fallback;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
        return "unknown";
    }
    return FingerprintText(digest, size);
}

}  // namespace

std::string FingerprintText(const unsigned char* digest, std::size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

OpenSslContext::OpenSslContext(std::string host, std::string pinned)
    : host_(std::move(host)), pinned_(std::move(pinned)) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) throw TlsError(LastErrorText("cannot set up TLS"));
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The system's trusted authorities (SSL_CERT_FILE and SSL_CERT_DIR name others).
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx_, &OpenSslContext::VerifyChain, this);
    SSL_CTX_set_app_data(ctx_, this);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, &OpenSslContext::NewSession);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // FTP servers often close without close_notify; an FTP reply is only taken whole anyway.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

OpenSslContext::~OpenSslContext() {
    if (latest_ != nullptr) SSL_SESSION_free(latest_);
    SSL_CTX_free(ctx_);
}

// Replaces OpenSSL's chain check, so that a pinned certificate is accepted exactly and a
// refusal keeps its reason and the certificate's fingerprint for the message.
int OpenSslContext::VerifyChain(x509_store_ctx_st* store, void* arg) {
    auto* self = static_cast<OpenSslContext*>(arg);
    const std::string fingerprint = Fingerprint(X509_STORE_CTX_get0_cert(store));
    if (!self->pinned_.empty()) {
        if (fingerprint == self->pinned_) return 1;
        self->refused_reason_ = "not the pinned certificate";
        self->refused_fingerprint_ = fingerprint;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    // The host name or address set on the connection is part of this check.
    if (X509_verify_cert(store) == 1) return 1;
    self->refused_reason_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    self->refused_fingerprint_ = fingerprint;
    return 0;
}

int OpenSslContext::NewSession(ssl_st* ssl, ssl_session_st* session) {
    auto* self = static_cast<OpenSslContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
    if (self->latest_ != nullptr) SSL_SESSION_free(self->latest_);
    self->latest_ = session;
    return 1;  // the reference is ours now
}

namespace {

// A session as new, through its stored form, which keeps its ticket and leaves out whether
// it was offered already.
ssl_session_st* CopySession(ssl_session_st* session) {
    const int size = i2d_SSL_SESSION(session, nullptr);
    if (size <= 0) return nullptr;
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    if (i2d_SSL_SESSION(session, &out) != size) return nullptr;
    const unsigned char* in = der.data();
    ssl_session_st* copy = d2i_SSL_SESSION(nullptr, &in, size);
    OPENSSL_cleanse(der.data(), der.size());  // the session's secret is in it
    return copy;
}

}  // namespace

std::unique_ptr<TlsLink> OpenSslContext::Link(int fd, bool resume) {
    return std::make_unique<OpenSslLink>(*this, fd, resume);
}

OpenSslLink::OpenSslLink(OpenSslContext& context, int fd, bool resume)
    : context_(context), fd_(fd) {
    ERR_clear_error();
    ssl_ = SSL_new(context.ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) {
        const std::string reason = LastErrorText("cannot set up TLS");
        SSL_free(ssl_);
        throw TlsError(reason);
    }
    const std::string& host = context.host();
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set1_host(ssl_, host.c_str());
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    if (resume && context.latest_ != nullptr) {
        // OpenSSL offers a TLS 1.3 session once only. Servers that send no new ticket on a
        // resumed data connection (ProFTPD) take the newest ticket again, and a copy of it
        // is offered as new; servers that take a ticket once (vsftpd) send a newer one on
        // each data connection, which is then the one copied.
        if (ssl_session_st* copy = CopySession(context.latest_)) {
            SSL_set_session(ssl_, copy);
            SSL_SESSION_free(copy);
        }
    }
    if (resume && context.group_ != 0) {
        // Servers that take only P-256 (vsftpd) answer OpenSSL's first key share, X25519, with
        // a HelloRetryRequest: a round trip and a key exchange more on every data connection.
        // The same server agreed this group on the control connection.
        SSL_set1_groups(ssl_, &context.group_, 1);
    }
    SSL_set_connect_state(ssl_);
}

OpenSslLink::~OpenSslLink() {
    SSL_free(ssl_);
}

void OpenSslLink::Fail(int ssl_error, bool in_handshake) {
    const int saved = errno;
    broken_ = true;
    if (ssl_error == SSL_ERROR_SYSCALL && saved != 0 && ERR_peek_last_error() == 0) {
        // A handshake the server breaks off is a TLS failure (vsftpd resets a data
        // connection that does not resume the session); later it is the socket's error.
        if (in_handshake) throw TlsError(std::strerror(saved));
        ThrowSocketError(saved);
    }
    const char* fallback = ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN
                               ? "the connection was closed"
                               : "unknown TLS error";
    const std::string reason = LastErrorText(fallback);
    ERR_clear_error();
    throw TlsError(reason);
}

void OpenSslLink::WaitFor(int ssl_error, const WaitRules& rules) {
    WaitReady(fd_, ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, rules);
}

void OpenSslLink::Handshake(const WaitRules& rules) {
    context_.refused_reason_.clear();
    SigpipeGuard guard;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_connect(ssl_);
        if (rc == 1) {
            established_ = true;
            // 0 when no key was exchanged (a TLS 1.2 resumption)
            if (const long group = SSL_get_negotiated_group(ssl_); group > 0) {
                context_.group_ = static_cast<int>(group);
            }
            return;
        }
        const int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            WaitFor(error, rules);
            continue;
        }
        if (!context_.refused_reason_.empty()) {
            broken_ = true;
            ERR_clear_error();
            throw FtpCertificateError(context_.refused_reason_, context_.refused_fingerprint_);
        }
        Fail(error, true);
    }
}

bool OpenSslLink::Resumed() const {
    return SSL_session_reused(ssl_) == 1;
}

void OpenSslLink::WriteAll(std::string_view data, const WaitRules& rules) {
    SigpipeGuard guard;
    while (!data.empty()) {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (rc == 1) {
            data.remove_prefix(written);
            continue;
        }
        const int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            WaitFor(error, rules);
            continue;
        }
        Fail(error);
    }
}

TlsLink::ReadResult OpenSslLink::ReadSome(char* buffer, std::size_t size) {
    SigpipeGuard guard;  // a read may answer the peer (a key update)
    ERR_clear_error();
    errno = 0;
    std::size_t read = 0;
    const int rc = SSL_read_ex(ssl_, buffer, size, &read);
    if (rc == 1) return {Status::kData, read};
    const int error = SSL_get_error(ssl_, rc);
    switch (error) {
        case SSL_ERROR_ZERO_RETURN:
            return {Status::kClosed};
        case SSL_ERROR_WANT_READ:
            return {Status::kWantRead};
        case SSL_ERROR_WANT_WRITE:
            return {Status::kWantWrite};
        case SSL_ERROR_SYSCALL:
            if (errno == 0 && ERR_peek_last_error() == 0) return {Status::kClosed};
            break;
        default:
            break;
    }
    Fail(error);
}

bool OpenSslLink::Pending() const {
    return SSL_pending(ssl_) > 0;
}

void OpenSslLink::CloseNotify(const WaitRules& rules) {
    if (!established_ || broken_) return;
    SigpipeGuard guard;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_shutdown(ssl_);
        if (rc >= 0) return;  // sent; the peer's own close_notify is not waited for
        const int error = SSL_get_error(ssl_, rc);
        if (error != SSL_ERROR_WANT_WRITE) Fail(error);
        WaitFor(error, rules);
    }
}

void OpenSslLink::SendCloseNotify() noexcept {
    if (!established_ || broken_) return;
    SigpipeGuard guard;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace varnock

varnock::TlsContext* varnock_new_tls_context(const char* host, const char* pinned) {
    return new varnock::OpenSslContext(host, pinned);
}
