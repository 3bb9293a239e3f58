// Host texts to socket addresses and back: "host", "host:port",
// "[v6addr]:port", numeric forms first, then the system resolver.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "core/omnibin.h"

// Not every libc names the numeric-scope lookup flag; without it the scope
// is printed numerically anyway.
#ifndef NI_NUMERICSCOPE
#define NI_NUMERICSCOPE 0
#endif

// Parses an address text into a malloc'd HostAddress that the caller frees, and formats socket
// addresses back into text. A text is first split into host and port, then the host is tried as a
// numeric address and last given to the resolver. Failures pass through one helper, where
// RESOLVE_FATAL decides between ending the applet and a warning with a null result. The connecting
// functions build on this and do not return on failure.
static HostAddress* resolve_failed(const char* fmt, const char* what, int flags) {
    if (flags & RESOLVE_FATAL) fail_msg(fmt, what);
    warn_msg(fmt, what);
    return nullptr;
}

// Splits text into host and port text; false for a malformed bracket form.
static bool split_host_port(const char* text, std::string* host, const char** port_text) {
    *port_text = nullptr;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:80" gives "::1" and
    // "80", while "[::1]" gives no port text.
    if (text[0] == '[') {
        const char* close = strchr(text, ']');
        if (!close || (close[1] != ':' && close[1] != '\0')) return false;
        host->assign(text + 1, static_cast<size_t>(close - text - 1));
        if (close[1] == ':') *port_text = close + 2;
        return true;
    }
    const char* colon = strchr(text, ':');
    // Only a single colon marks a port, so "::1" without brackets stays whole as the host.
    if (colon && !strchr(colon + 1, ':')) {
        host->assign(text, static_cast<size_t>(colon - text));
        *port_text = colon + 1;
        return true;
    }
    host->assign(text);
    return true;
}

HostAddress* resolve_host(const char* text, int port, int family, int flags) {
    std::string host;
    const char* port_text;
    if (!split_host_port(text, &host, &port_text)) return resolve_failed("bad address '%s'", text, flags);
    if (port_text) {
        unsigned v = strtou_errno(port_text);
        // A port in the text replaces the port argument. Checking it before the allocation leaves
        // nothing to free on this path.
        if (errno || v > 65535) return resolve_failed("bad port '%s'", port_text, flags);
        port = static_cast<int>(v);
    }

    auto* a = static_cast<HostAddress*>(zalloc_or_fail(sizeof(HostAddress)));
    struct in_addr v4;
    struct in6_addr v6;
    // Numeric forms come first, so they need no resolver lookup. AF_UNSPEC allows both branches; a
    // fixed family skips the other one's parser.
    if (family != AF_INET6 && inet_aton(host.c_str(), &v4)) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(&a->u.ss);
        sin->sin_family = AF_INET;
        sin->sin_addr = v4;
        a->len = sizeof(struct sockaddr_in);
    } else if (family != AF_INET && inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&a->u.ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = v6;
        a->len = sizeof(struct sockaddr_in6);
    } else {
        struct addrinfo hints {};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        // RESOLVE_FATAL is meant for resolve_failed alone; the remaining bits go to getaddrinfo as
        // its own flags.
        hints.ai_flags = flags & ~RESOLVE_FATAL;
        struct addrinfo* res = nullptr;
        int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
        if (rc != 0 || !res || res->ai_addrlen > sizeof a->u.ss) {
            if (res) freeaddrinfo(res);
            // Freed before resolve_failed, which does not come back when the failure is fatal.
            free(a);
            return resolve_failed("bad address '%s'", text, flags);
        }
        // Just the first result is used; the rest of the list is dropped.
        memcpy(&a->u.ss, res->ai_addr, res->ai_addrlen);
        a->len = static_cast<uint32_t>(res->ai_addrlen);
        freeaddrinfo(res);
    }
    // The port is stored in network byte order, in the field that belongs to the family found.
    uint16_t net_port = htons(static_cast<uint16_t>(port));
    if (a->u.sa.sa_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&a->u.ss)->sin_port = net_port;
    else if (a->u.sa.sa_family == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&a->u.ss)->sin6_port = net_port;
    return a;
}

char* address_text(const struct sockaddr* sa, socklen_t len, int flags) {
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, flags | NI_NUMERICSERV) != 0) return nullptr;
    // This tests the caller's flags, not the combined ones above: a caller passing NI_NUMERICSERV
    // gets the host without a port.
    if (flags & NI_NUMERICSERV) return strdup_or_fail(host);
    // The brackets let split_host_port read the text back.
    if (sa->sa_family == AF_INET6 && strchr(host, ':')) return asprintf_or_fail("[%s]:%s", host, serv);
    return asprintf_or_fail("%s:%s", host, serv);
}

char* numeric_host_text(const struct sockaddr* sa, socklen_t len) {
    return address_text(sa, len, NI_NUMERICHOST | NI_NUMERICSERV | NI_NUMERICSCOPE);
}

void connect_or_fail(int fd, const struct sockaddr* sa, socklen_t len) {
    if (connect(fd, sa, len) == 0) return;
    if (sa->sa_family == AF_INET) {
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr, dotted, sizeof dotted);
        fail_errno("%s (%s)", "can't connect to remote host", dotted);
    }
    fail_errno_str("can't connect to remote host");
}

int connect_tcp_or_fail(const char* host, int port) {
    // RESOLVE_FATAL means the result is not null here, and the socket needs the family of the
    // resolved address.
    HostAddress* a = resolve_host(host, port, AF_UNSPEC, RESOLVE_FATAL);
    int fd = socket_or_fail(a->u.sa.sa_family, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    connect_or_fail(fd, &a->u.sa, a->len);
    free(a);
    return fd;
}
