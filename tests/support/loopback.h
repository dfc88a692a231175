#pragma once
// The loopback address of either family, a free port on it, and whether a server listens
// there: what the fixtures of real servers need to start one on a port of their own.

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

namespace varnock::test {

// 127.0.0.1 or ::1 with the port, in a sockaddr_in6 large enough for either.
sockaddr_in6 LoopbackAddress(bool ipv6, int port);

// A port nothing listens on now, or 0.
int FreeLoopbackPort(bool ipv6);

bool LoopbackAccepts(bool ipv6, int port);

// Waits (five seconds at most) until the server just started as pid accepts on port. False
// when it did not; pid is then -1 if the server ended (the port was taken meanwhile).
bool AwaitListening(pid_t& pid, bool ipv6, int port);

// Starts the server argv names (argv[0] is its path) with its output and errors in the file
// out, and waits as AwaitListening; a server that never listens is stopped. pid is -1 then.
bool StartListening(pid_t& pid, const char* const* argv, const std::string& out, bool ipv6,
                    int port);

// Ends a server the test started, and waits for it.
void StopServer(pid_t& pid);

}  // namespace varnock::test
