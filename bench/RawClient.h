#pragma once
// A raw HTTP/1.1 client over loopback for the HTTP benchmarks: no library of its own between
// the figures and the socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quill::bench {

// A new connection to the loopback `port`, or -1.
inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The number after `name` (lower case, with its colon) in an HTTP header block, or -1.
inline long long headerNumber(std::string head, const char* name) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = head.find(name);
    return at == std::string::npos ? -1 : std::atoll(head.c_str() + at + std::strlen(name));
}

// One request on a new connection, read as an HTTP/1.1 client reads it: the answer is whole
// once its Content-Length bytes of body are in (without that header, at the server's close);
// the client does not wait for the close. Nagle is off as in the server. The answer's status
// (0 when none came).
inline int exchange(int port, const std::string& request, std::string* body = nullptr) {
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    std::size_t headEnd = std::string::npos;
    long long length = -1;
    char chunk[16384];
    for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = reply.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            headEnd += 4;
            length = headerNumber(reply.substr(0, headEnd), "\r\ncontent-length:");
        }
        if (length >= 0 && reply.size() >= headEnd + static_cast<std::size_t>(length))
            break;
    }
    ::close(fd);
    if (reply.size() < 12 || headEnd == std::string::npos)
        return 0;
    if (body)
        *body = reply.substr(headEnd);
    return std::atoi(reply.substr(9, 3).c_str());
}

} // namespace quill::bench
