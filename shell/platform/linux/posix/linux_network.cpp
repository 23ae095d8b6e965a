// SPDX-License-Identifier: MIT
#include "platform/linux/posix/linux_network.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace qf {
namespace {

std::string system_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

Result<sockaddr_un> local_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must fit.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return Error{"the socket path is too long: " + path};
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

// Gives `folder` to its owner alone: made when missing, else checked through
// a descriptor of its own, so a link put in its place is never followed.
Result<void> make_private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error{system_text(("mkdir " + folder).c_str(), errno)};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Error{system_text(("open " + folder).c_str(), errno)};
    struct stat st {};
    Result<void> made;
    if (::fstat(fd, &st) != 0) made = Error{system_text(("stat " + folder).c_str(), errno)};
    else if (st.st_uid != ::geteuid()) made = Error{folder + " belongs to another user"};
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) made = Error{system_text(("chmod " + folder).c_str(), errno)};
    ::close(fd);
    return made;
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

    Result<PeerCredentials> peer() const override {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Error{system_text("SO_PEERCRED", errno)};
        return PeerCredentials{cred.pid, cred.uid};
    }

private:
    int m_fd;
};

class LinuxListener final : public Listener {
public:
    explicit LinuxListener(int fd) : m_fd(fd) {}
    ~LinuxListener() override {
        close();
        ::close(m_fd);
    }
    LinuxListener(const LinuxListener&) = delete;
    LinuxListener& operator=(const LinuxListener&) = delete;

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
    std::atomic<bool> m_open{true};
};

// Whether someone accepts connections at `addr`: only a refused connection
// (or a socket file gone meanwhile) says nobody does.
Result<bool> socket_is_served(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error{system_text("socket", errno)};
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un));
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc == 0) return true;
    if (err == ECONNREFUSED || err == ENOENT) return false;
    // A full backlog (EAGAIN) is a listener too; anything else is not known.
    if (err == EAGAIN) return true;
    return Error{system_text("connect", err)};
}

}  // namespace

uint32_t LinuxNetwork::user_id() const { return ::geteuid(); }

Result<std::unique_ptr<Listener>> LinuxNetwork::listen_local(const std::string& folder, std::string_view name,
                                                             int backlog) {
    const std::string path = folder + "/" + std::string(name);
    auto addr = local_address(path);
    if (!addr) return Error{addr.error()};
    if (auto made = make_private_folder(folder); !made) return Error{made.error()};
    // A socket an ended process left behind; nothing else is removed, and
    // never one that another process still serves.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Error{path + " is not a socket"};
        if (auto live = socket_is_served(addr.value()); !live || live.value())
            return Error{live ? path + " is served by another process" : live.error()};
        if (::unlink(path.c_str()) != 0) return Error{system_text(("unlink " + path).c_str(), errno)};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{system_text("socket", errno)};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("bind", err)};
    }
    // bind makes the file as the umask allows; connecting needs write access,
    // so the socket is its owner's alone before anyone may connect.
    if (::chmod(path.c_str(), 0600) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return Error{system_text(("chmod " + path).c_str(), err)};
    }
    if (::listen(fd, backlog) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return Error{system_text("listen", err)};
    }
    return std::unique_ptr<Listener>(std::make_unique<LinuxListener>(fd));
}

Result<std::unique_ptr<Connection>> LinuxNetwork::connect_local(const std::string& path,
                                                                std::chrono::milliseconds timeout) {
    auto addr = local_address(path);
    if (!addr) return Error{addr.error()};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error{system_text("socket", errno)};
    // A Unix connect waits while the listener's backlog is full, at most
    // as long as the send time-out says.
    const auto ms = std::max<long long>(1, timeout.count());
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("SO_SNDTIMEO", err)};
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return Error{system_text("connect", err)};
    }
    return std::unique_ptr<Connection>(std::make_unique<LinuxConnection>(fd));
}

}  // namespace qf
