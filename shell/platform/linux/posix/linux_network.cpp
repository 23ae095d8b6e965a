// SPDX-License-Identifier: MIT
#include "platform/linux/posix/linux_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace qf {
namespace {

std::string system_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits until `fd` is ready for `events` or `timeout` passes; retries on EINTR
// with the time that is left.
Result<void> wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return Error{"timed out"};
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return {};
        if (n == 0) return Error{"timed out"};
        if (errno != EINTR) return Error{system_text("poll", errno)};
    }
}

class LinuxConnection final : public Connection {
public:
    explicit LinuxConnection(int fd) : m_fd(fd) {}
    ~LinuxConnection() override { ::close(m_fd); }
    LinuxConnection(const LinuxConnection&) = delete;
    LinuxConnection& operator=(const LinuxConnection&) = delete;

    Result<size_t> read_some(char* buffer, size_t size, std::chrono::milliseconds timeout) override {
        if (auto ready = wait_ready(m_fd, POLLIN, timeout); !ready) return Error{ready.error()};
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, size, 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return Error{system_text("recv", errno)};
        }
    }

    Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!bytes.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (auto ready = wait_ready(m_fd, POLLOUT, left); !ready) return ready;
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return Error{system_text("send", errno)};
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

private:
    int m_fd;
};

class LinuxListener final : public Listener {
public:
    LinuxListener(int fd, uint16_t port) : m_fd(fd), m_port(port) {}
    ~LinuxListener() override {
        close();
        ::close(m_fd);
    }
    LinuxListener(const LinuxListener&) = delete;
    LinuxListener& operator=(const LinuxListener&) = delete;

    uint16_t port() const override { return m_port; }

    Result<std::unique_ptr<Connection>> accept() override {
        for (;;) {
            if (!m_open.load()) return Error{"the listener is closed"};
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (!m_open.load()) {
                    ::close(fd);
                    return Error{"the listener is closed"};
                }
                return std::unique_ptr<Connection>(std::make_unique<LinuxConnection>(fd));
            }
            if (errno != EINTR) return Error{system_text("accept", errno)};
        }
    }

    void close() override {
        // shutdown() wakes a thread blocked in accept(); the descriptor itself
        // stays valid until the destructor so no other socket can take its number.
        if (m_open.exchange(false)) ::shutdown(m_fd, SHUT_RDWR);
    }

    bool is_open() const override { return m_open.load(); }

private:
    int m_fd;
    uint16_t m_port;
    std::atomic<bool> m_open{true};
};

}  // namespace

Result<std::unique_ptr<Listener>> LinuxNetwork::listen_loopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{system_text("socket", errno)};
    sockaddr_in addr = loopback_address(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("bind", err)};
    }
    if (::listen(fd, backlog) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("listen", err)};
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("getsockname", err)};
    }
    return std::unique_ptr<Listener>(std::make_unique<LinuxListener>(fd, ntohs(bound.sin_port)));
}

Result<std::unique_ptr<Connection>> LinuxNetwork::connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{system_text("socket", errno)};
    sockaddr_in addr = loopback_address(port);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("connect", err)};
    }
    return std::unique_ptr<Connection>(std::make_unique<LinuxConnection>(fd));
}

}  // namespace qf
