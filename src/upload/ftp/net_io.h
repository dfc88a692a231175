#pragma once
// Socket helpers of the FTP client: addresses of either family, connecting and sending on
// non-blocking sockets, and the one way every wait is made (poll with a deadline, which a
// stop descriptor can end early).

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace varnock {

using Clock = std::chrono::steady_clock;

// How long one wait may last, and a descriptor whose readability ends any wait with
// FtpCancelled (-1: none).
struct WaitRules {
    std::chrono::milliseconds timeout;
    int stop_fd = -1;
};

// poll() until one of fds is ready or the deadline has passed; returns 0 for the latter.
// Raises FtpCancelled as soon as the stop descriptor is readable.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline, int stop_fd);
// Waits until fd is ready for events; nothing for the time limit is the socket error ETIMEDOUT.
void WaitReady(int fd, short events, const WaitRules& rules);

// An IPv4 or IPv6 socket address.
class NetAddress {
  public:
    NetAddress() = default;
    static NetAddress From(const sockaddr* address, socklen_t length);
    static NetAddress LocalOf(int fd);  // getsockname; raises the socket error
    static NetAddress PeerOf(int fd);   // getpeername; raises the socket error

    int family() const { return storage_.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t length() const { return length_; }
    std::uint16_t port() const;
    void set_port(std::uint16_t port);
    // Same host address, whatever the ports.
    bool SameHost(const NetAddress& other) const;
    // The address as inet_ntop writes it ("127.0.0.1", "::1").
    std::string HostText() const;
    // The IPv4 address in host order; 0 for IPv6.
    std::uint32_t Ipv4() const;

  private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

// A host name's addresses, IPv6 and IPv4, in the resolver's order, each with the port. A
// literal address of either family works; "[::1]" may stand for "::1".
std::vector<NetAddress> Resolve(const std::string& host, int port);
// The host without the brackets a literal IPv6 address may be written in.
std::string BareHost(const std::string& host);

// A non-blocking TCP connection to the first of the addresses that takes it, each attempt up
// to the time limit; an empty owner with the last attempt's error number otherwise.
UniqueFd ConnectFirst(const std::vector<NetAddress>& addresses, const WaitRules& rules,
                      int& last_error);
UniqueFd ConnectTo(const NetAddress& address, const WaitRules& rules, int& error);

// Sends all of data on a non-blocking socket; no SIGPIPE.
void SendAll(int fd, std::string_view data, const WaitRules& rules);

// Holds SIGPIPE blocked in this thread and swallows one that the guarded writes raised, for
// writes that cannot say MSG_NOSIGNAL (OpenSSL's socket writes).
class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t old_mask_{};
    bool was_pending_ = false;
};

}  // namespace varnock
