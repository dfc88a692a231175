/*
 * Connects the kept FTP client to an upload target, passing the target's secret as a copied
 * password string.
 */
#include "upload/job/ftp_transport.h"

#include "base/secret.h"

namespace varnock {

void FtpTransport::Connect(const UploadTarget& target) {
    std::string password(target.secret.view());
    const WipeOnExit wipe(password);
    client_.Connect(target.host, target.port, target.user, password, target.ftp);
}

}  // namespace varnock
