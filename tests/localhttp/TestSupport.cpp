#include "TestSupport.h"

#include "Base64Mime.h"

#include <QDir>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace quill::test {

QStringList RecordingJournal::texts() const {
    QStringList out;
    for (const auto& line : lines())
        out.append(line.text);
    return out;
}

bool RecordingJournal::mentions(const QString& needle) const {
    for (const auto& line : lines())
        if (line.text.contains(needle))
            return true;
    return false;
}

Reply parseReply(const std::string& raw) {
    Reply reply;
    reply.raw = raw;
    const auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return reply;
    const std::string head = raw.substr(0, headEnd);
    reply.body = raw.substr(headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    reply.statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 <status> <reason>"
    const auto firstBlank = reply.statusLine.find(' ');
    const auto secondBlank = reply.statusLine.find(' ', firstBlank + 1);
    if (firstBlank == std::string::npos)
        return reply;
    reply.status = std::atoi(reply.statusLine.substr(firstBlank + 1, 3).c_str());
    if (secondBlank != std::string::npos)
        reply.reason = reply.statusLine.substr(secondBlank + 1);
    reply.received = true;
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        reply.headers[name] = value;
    }
    return reply;
}

Client::Client(const std::string& address, int port, const std::string& source, int seconds) {
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return;
    if (!source.empty() && !v6) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    timeval timeout{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int rc;
    if (v6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (rc != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Client::~Client() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Client::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Client::readUntil(const std::string& marker) {
    char chunk[4096];
    while (pending_.find(marker) == std::string::npos) {
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string out;
    const auto at = pending_.find(marker);
    const auto take = at == std::string::npos ? pending_.size() : at + marker.size();
    out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

std::string Client::readAll() {
    char chunk[4096];
    for (;;) {
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string out;
    out.swap(pending_);
    return out;
}

Reply request(int port, const std::string& raw, const std::string& address) {
    return requestFrom(port, raw, address, {});
}

Reply requestFrom(int port, const std::string& raw, const std::string& address,
                  const std::string& source, int seconds) {
    Client client(address, port, source, seconds);
    if (!client.connected())
        return Reply{};
    return client.exchange(raw);
}

std::string post(const std::string& document, const std::string& query, const std::string& body,
                 const std::string& extraHeaders) {
    std::string target = "/" + document;
    if (!query.empty())
        target += "?" + query;
    return "POST " + target +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}

std::string withoutBody(const std::string& method, const std::string& target,
                        const std::string& extraHeaders) {
    return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders + "\r\n";
}

QString decodeBody(const Reply& reply) {
    return base64LenientDecodeText(QString::fromLatin1(reply.body));
}

int openDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

} // namespace quill::test
