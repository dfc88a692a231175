/*
 * Builds an SFTP login from an upload target and connects the kept client with it.
 */
#include "upload/job/sftp_transport.h"

namespace varnock {

void SftpTransport::Connect(const UploadTarget& target) {
    SftpLogin login;
    login.host = target.host;
    login.port = target.port;
    login.user = target.user;
    login.password = SecretBytes(std::string(target.secret.view()));
    login.identity_file = target.sftp.identity_file;
    login.pinned_host_key = target.sftp.host_key;
    // Empty unless the transport was built with a passphrase callback.
    login.ask_passphrase = ask_;
    client_.Connect(login);
}

}  // namespace varnock
