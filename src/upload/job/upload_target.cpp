/*
 * Turns profile text into typed connection settings. ParseIntegerText reads a port. ResolveProfile
 * reads a profile from the store, checks it field by field and fills an UploadTarget with the
 * protocol, host, port, user, password and the FTP and SFTP options.
 */
#include "upload/job/upload_target.h"

#include <climits>
#include <stdexcept>
#include <utility>

#include "upload/profiles/profile_store.h"

namespace varnock {

int ParseIntegerText(const std::string& text) {
    auto invalid = [&text]() {
        return std::runtime_error("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) throw invalid();
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') throw invalid();
        value = value * 10 + (text[i] - '0');
        // The cap of INT_MAX + 1 while accumulating keeps the long long from overflowing. With it,
        // "-2147483648" still reaches 2147483648 and is negated to INT_MIN, while "2147483648"
        // passes here and then fails the range check below.
        if (value > static_cast<long long>(INT_MAX) + 1) throw invalid();
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw invalid();
    return static_cast<int>(value);
}

UploadTarget ResolveProfile(const std::string& store, const std::string& name, Keyring* keyring) {
    FtpProfile profile = ReadProfile(store, name, "21");
    const WipeOnExit wipe(profile.Password);
    const int port = ParseIntegerText(profile.Port);
    const ProfileConnection connection = ConnectionOf(profile);
    FtpOptions options;
    options.mode = connection.passive ? TransferMode::kPassive : TransferMode::kActive;
    options.security = connection.tls ? FtpSecurity::kExplicitTls : FtpSecurity::kPlain;
    options.pinned_certificate = connection.certificate;
    CheckFtpArgument(profile.Username, "user name");
    // The keyring is asked only after the user name has passed its check. For a profile kept in
    // the keyring with a null keyring, the lookup raises "no keyring is in use".
    FillPasswordFromKeyring(store, profile, keyring);
    CheckFtpArgument(profile.Password, "password");
    return {.protocol = connection.sftp ? UploadProtocol::kSftp : UploadProtocol::kFtp,
            .host = std::move(profile.Server),
            .port = port,
            .user = std::move(profile.Username),
            .secret = SecretBytes(std::move(profile.Password)),
            .ftp = std::move(options),
            .sftp = {.host_key = connection.host_key, .identity_file = connection.identity_file}};
}

}  // namespace varnock
