#pragma once
// The FTP client's TLS over OpenSSL. With TLS 1.3 the session comes in a ticket after the
// handshake, so the latest one is taken from OpenSSL's new-session callback rather than from
// the connection.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "upload/ftp/tls_link.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;
struct x509_store_ctx_st;

namespace varnock {

class OpenSslContext final : public TlsContext {
  public:
    OpenSslContext(std::string host, std::string pinned);
    ~OpenSslContext() override;
    OpenSslContext(const OpenSslContext&) = delete;
    OpenSslContext& operator=(const OpenSslContext&) = delete;

    std::unique_ptr<TlsLink> Link(int fd, bool resume) override;
    const std::string& host() const { return host_; }

  private:
    friend class OpenSslLink;
    static int VerifyChain(x509_store_ctx_st* store, void* self);
    static int NewSession(ssl_st* ssl, ssl_session_st* session);

    ssl_ctx_st* ctx_ = nullptr;
    std::string host_;
    std::string pinned_;
    // Why the last certificate was refused, and its fingerprint; empty when none was.
    std::string refused_reason_;
    std::string refused_fingerprint_;
    ssl_session_st* latest_ = nullptr;
    int group_ = 0;  // the key exchange group the last handshake agreed, as a NID
};

class OpenSslLink final : public TlsLink {
  public:
    OpenSslLink(OpenSslContext& context, int fd, bool resume);
    ~OpenSslLink() override;
    OpenSslLink(const OpenSslLink&) = delete;
    OpenSslLink& operator=(const OpenSslLink&) = delete;

    void Handshake(const WaitRules& rules) override;
    bool Resumed() const override;
    void WriteAll(std::string_view data, const WaitRules& rules) override;
    ReadResult ReadSome(char* buffer, std::size_t size) override;
    bool Pending() const override;
    void SendCloseNotify() noexcept override;
    void CloseNotify(const WaitRules& rules) override;

  private:
    [[noreturn]] void Fail(int ssl_error, bool in_handshake = false);
    void WaitFor(int ssl_error, const WaitRules& rules);

    OpenSslContext& context_;
    ssl_st* ssl_ = nullptr;
    int fd_;
    bool broken_ = false;
    bool established_ = false;
};

// A certificate's SHA-256 fingerprint as "AB:CD:..." from its 32 bytes.
std::string FingerprintText(const unsigned char* digest, std::size_t size);

}  // namespace varnock

// The module's entry, which MakeTlsContext looks up: a new context, or TlsError.
extern "C" varnock::TlsContext* varnock_new_tls_context(const char* host, const char* pinned);
