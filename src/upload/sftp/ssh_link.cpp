/*
 * Looks up the link maker that the ssh.so module exports and reports a failed lookup as an
 * FtpError, the error type the SFTP client already handles.
 */
#include "upload/sftp/ssh_link.h"

#include <stdexcept>

#include "base/module_loader.h"

extern "C" {
using NewSshLink = varnock::SshLink* (*)(int fd);
}

namespace varnock {

std::unique_ptr<SshLink> MakeSshLink(int fd) {
    NewSshLink make = nullptr;
    try {
        make = reinterpret_cast<NewSshLink>(
            BackendSymbol(BackendFolder(), "ssh.so", "varnock_new_ssh_link"));
    } catch (const std::runtime_error& e) {
        throw FtpError(std::string("SSH failure: ") + e.what());
    }
    return std::unique_ptr<SshLink>(make(fd));
}

}  // namespace varnock
