/*
 * Sets a connection's options on an open socket one by one, collecting the names of those refused
 * instead of stopping. An empty result means that each option tried was accepted.
 */
#include "platform/net/socket_options.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace lumi::platform {

std::vector<std::string> applySocketOptions(int fd, const ConnectionParameters& p) {
    std::vector<std::string> refused;
    auto set = [&](int level, int name, int value, const char* label) {
        if (setsockopt(fd, level, name, &value, sizeof value) != 0) refused.emplace_back(label);
    };
    set(IPPROTO_TCP, TCP_NODELAY, p.noDelay ? 1 : 0, "TCP_NODELAY");
    set(SOL_SOCKET, SO_KEEPALIVE, p.keepAlive ? 1 : 0, "SO_KEEPALIVE");
    // The timings matter only with keep-alive on; otherwise they are neither set nor reported as
    // refused.
    if (p.keepAlive) {
        set(IPPROTO_TCP, TCP_KEEPIDLE, p.keepAliveIdleSeconds, "TCP_KEEPIDLE");
        set(IPPROTO_TCP, TCP_KEEPINTVL, p.keepAliveIntervalSeconds, "TCP_KEEPINTVL");
        set(IPPROTO_TCP, TCP_KEEPCNT, p.keepAliveCount, "TCP_KEEPCNT");
    }
    // The socket's own family picks the traffic class option; if it can't be read, the IPv4 one is
    // tried.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool v6 =
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.ss_family == AF_INET6;
    if (v6)
        set(IPPROTO_IPV6, IPV6_TCLASS, p.ipTos, "IPV6_TCLASS");
    else
        set(IPPROTO_IP, IP_TOS, p.ipTos, "IP_TOS");
    // Zero or less leaves the system's setting untouched, here and for the user timeout.
    if (p.notSentLowWatermark > 0)
        set(IPPROTO_TCP, TCP_NOTSENT_LOWAT, p.notSentLowWatermark, "TCP_NOTSENT_LOWAT");
    if (p.userTimeoutMilliseconds > 0)
        set(IPPROTO_TCP, TCP_USER_TIMEOUT, p.userTimeoutMilliseconds, "TCP_USER_TIMEOUT");
    return refused;
}

}  // namespace lumi::platform
