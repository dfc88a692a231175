#pragma once
// A stored profile resolved into what one upload job connects with: read, checked and typed
// once, before any connection is tried.
//
// It lives beside the job rather than with the profiles: it needs the FTP client's rules and
// options, and the profiles sit beside the FTP client, not above it.

#include <string>

#include "base/secret.h"
#include "upload/ftp/ftp_client.h"  // FtpOptions, CheckFtpArgument
#include "upload/profiles/keyring.h"

namespace varnock {

// The protocol a profile is uploaded with; it picks the transport (see UploadTransports).
enum class UploadProtocol { kFtp, kSftp };

struct SftpOptions {
    std::string host_key;       // a pinned "SHA256:..."; empty: known_hosts decides
    std::string identity_file;  // a private key file; empty: none
};

struct UploadTarget {
    UploadProtocol protocol = UploadProtocol::kFtp;
    std::string host;
    int port = 0;
    std::string user;
    SecretBytes secret;  // the password
    FtpOptions ftp;      // the settings of kFtp
    SftpOptions sftp;    // the settings of kSftp
};

// Reads profile `name` of `store` (an empty name, or one the store lacks, is a profile with
// every field empty and port 21; an SFTP profile without a port has 22) and raises
// std::runtime_error, in this order, for a port that is not a whole number (ParseIntegerText), a
// further key with an unknown value (ConnectionOf), a user name holding CR, LF or NUL ("Invalid
// character in user name"), a password the keyring does not give (FillPasswordFromKeyring) and a
// password holding CR, LF or NUL ("Invalid character in password").
UploadTarget ResolveProfile(const std::string& store, const std::string& name, Keyring* keyring);

// The whole number in text, as the port of a profile is read; raises std::runtime_error
// "'<text>' is not a valid integer value" otherwise.
int ParseIntegerText(const std::string& text);

}  // namespace varnock
