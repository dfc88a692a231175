/*
 * Implements the socket layer the FTP client waits and sends through. PollUntil is the single poll
 * loop: it adds the stop descriptor as an extra entry and works out the time left on each pass.
 * WaitReady, ConnectTo and SendAll build their waits on it, each wait getting a fresh deadline of
 * rules.timeout. NetAddress wraps a sockaddr_storage filled from getsockname, getpeername or
 * getaddrinfo. SigpipeGuard blocks SIGPIPE around writes that cannot pass MSG_NOSIGNAL.
 */
#include "upload/ftp/net_io.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "upload/ftp/ftp_error.h"

namespace varnock {

std::string SocketErrorText(int error) {
    return "Socket Error # " + std::to_string(error) + "\n" + std::strerror(error);
}

void ThrowSocketError(int error) {
    throw FtpError(SocketErrorText(error));
}

int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline, int stop_fd) {
    // The stop descriptor rides along as one more entry; fds itself is given back as poll
    // left it.
    pollfd all[4];
    const nfds_t watched = count + (stop_fd >= 0 ? 1 : 0);
    // all has four slots, so count may be at most 3 with a stop descriptor and 4 without; more
    // raises EINVAL before any poll.
    if (watched > std::size(all)) ThrowSocketError(EINVAL);
    for (;;) {
        // Copied again on every pass because poll rewrote revents in all; fds keeps its values
        // until a successful return.
        std::copy(fds, fds + count, all);
        if (stop_fd >= 0) all[count] = {stop_fd, POLLIN, 0};
        // Rounding up means a deadline 0.4 ms away waits 1 ms rather than spinning with 0; the
        // clamp turns a passed deadline into 0 and never hands poll a negative (endless) wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        const int n = ::poll(all, watched, wait);
        // EINTR falls through to another pass with the remaining time recomputed.
        if (n < 0 && errno != EINTR) ThrowSocketError(errno);
        if (n > 0) {
            // The stop descriptor is checked first, so cancelling wins even when a socket became
            // ready in the same poll.
            if (stop_fd >= 0 && all[count].revents != 0) throw FtpCancelled();
            std::copy(all, all + count, fds);
            return n;
        }
        // A zero result before the deadline (a wait cut short at INT_MAX) loops again.
        if (n == 0 && Clock::now() >= deadline) return 0;
    }
}

void WaitReady(int fd, short events, const WaitRules& rules) {
    pollfd p{fd, events, 0};
    // The deadline starts now, so the limit applies to this one wait, not to a whole job.
    if (PollUntil(&p, 1, Clock::now() + rules.timeout, rules.stop_fd) == 0) {
        ThrowSocketError(ETIMEDOUT);
    }
}

NetAddress NetAddress::From(const sockaddr* address, socklen_t length) {
    NetAddress result;
    // Clipped to the storage size so the memcpy never overruns it.
    length = std::min<socklen_t>(length, sizeof result.storage_);
    std::memcpy(&result.storage_, address, length);
    result.length_ = length;
    return result;
}

NetAddress NetAddress::LocalOf(int fd) {
    NetAddress result;
    // getsockname takes the buffer size in and writes the actual length back.
    result.length_ = sizeof result.storage_;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&result.storage_), &result.length_) != 0) {
        ThrowSocketError(errno);
    }
    return result;
}

NetAddress NetAddress::PeerOf(int fd) {
    NetAddress result;
    result.length_ = sizeof result.storage_;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&result.storage_), &result.length_) != 0) {
        ThrowSocketError(errno);
    }
    return result;
}

std::uint16_t NetAddress::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    }
    // Any other family, including a default-constructed address, reports port 0; set_port leaves
    // those untouched.
    return 0;
}

void NetAddress::set_port(std::uint16_t port) {
    if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
    if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

bool NetAddress::SameHost(const NetAddress& other) const {
    if (family() != other.family()) return false;
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage_);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage_);
        // The scope id counts, so fe80::1 on two different interfaces is not the same host.
        return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
               a->sin6_scope_id == b->sin6_scope_id;
    }
    return false;
}

std::string NetAddress::HostText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
                    sizeof text);
    } else if (family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
                    sizeof text);
    }
    // The zero-filled buffer makes this "" for a family other than IPv4 and IPv6.
    return text;
}

std::uint32_t NetAddress::Ipv4() const {
    if (family() != AF_INET) return 0;
    return ntohl(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr);
}

std::string BareHost(const std::string& host) {
    // Only strips when something sits between the brackets; "[]" is passed on unchanged.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

std::vector<NetAddress> Resolve(const std::string& host, int port) {
    const std::string name = BareHost(host);
    if (name.empty()) throw FtpError("Cannot resolve an empty host name");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is given; the port is set on each address afterwards.
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        throw FtpError("Cannot resolve host name " + name + ": " + ::gai_strerror(rc));
    }
    // Frees the list on every way out, an exception from push_back included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::vector<NetAddress> addresses;
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        // Other families are skipped, so the result can be empty; ConnectFirst then reports
        // ECONNREFUSED.
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        NetAddress address = NetAddress::From(a->ai_addr, a->ai_addrlen);
        address.set_port(static_cast<std::uint16_t>(port));
        addresses.push_back(address);
    }
    return addresses;
}

UniqueFd ConnectTo(const NetAddress& address, const WaitRules& rules, int& error) {
    // Non-blocking for good: every wait on this socket is a poll with the time limit.
    UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        error = errno;
        return UniqueFd();
    }
    // A connection made at once returns without any wait.
    if (::connect(fd.get(), address.get(), address.length()) == 0) return fd;
    // EINTR is treated like EINPROGRESS, because the connection goes on in the background.
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        return UniqueFd();
    }
    // The connection goes on in the background; wait for its outcome.
    pollfd p{fd.get(), POLLOUT, 0};
    if (PollUntil(&p, 1, Clock::now() + rules.timeout, rules.stop_fd) == 0) {
        error = ETIMEDOUT;
        return UniqueFd();
    }
    int outcome = 0;
    socklen_t len = sizeof outcome;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &outcome, &len);
    if (outcome == 0) return fd;
    error = outcome;
    return UniqueFd();
}

UniqueFd ConnectFirst(const std::vector<NetAddress>& addresses, const WaitRules& rules,
                      int& last_error) {
    // Preset so that an empty address list still reports an error.
    last_error = ECONNREFUSED;
    for (const NetAddress& address : addresses) {
        // Each failed attempt overwrites last_error, and its socket is closed when its owner goes.
        // A FtpCancelled from the wait ends all the remaining tries.
        UniqueFd fd = ConnectTo(address, rules, last_error);
        if (fd.get() >= 0) return fd;
    }
    return UniqueFd();
}

void SendAll(int fd, std::string_view data, const WaitRules& rules) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a broken peer into EPIPE instead of a signal; MSG_DONTWAIT keeps the
        // call from blocking.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Each stall gets a fresh time limit, so a slow but steady send never times out;
                // only a stall lasting the whole limit does.
                WaitReady(fd, POLLOUT, rules);
                continue;
            }
            ThrowSocketError(errno);
        }
        // A partial send drops the bytes sent and loops for the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The previous mask is kept for the destructor to restore.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending is remembered so the destructor consumes only one raised while
    // guarded.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    if (!was_pending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait{};
            // A zero timeout takes the pending SIGPIPE off without waiting; standard signals do
            // not queue, so one call clears it.
            sigtimedwait(&pipe_only, nullptr, &no_wait);
        }
    }
    // Restored only after the pending signal was consumed, so unblocking does not deliver it.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace varnock
