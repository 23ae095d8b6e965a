// SPDX-License-Identifier: MIT
#include "integration/support/stranger.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace qf::test {
namespace {

// The child's whole life, in system calls only: it was forked from a process
// with threads.
[[noreturn]] void serve(const sockaddr_un& address, std::optional<uid_t> user, const std::string& log,
                        const std::string& reply, int ready) {
    if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(address.sun_path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
        ::_exit(3);
    (void)!::write(ready, "r", 1);
    ::close(ready);
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        const int out = ::open(log.c_str(), O_WRONLY | O_APPEND);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(c, buffer, sizeof buffer)) > 0) {
            if (out >= 0) (void)!::write(out, buffer, static_cast<size_t>(n));
            if (std::memchr(buffer, '\n', static_cast<size_t>(n))) {
                (void)!::write(c, reply.data(), reply.size());
                break;
            }
        }
        if (out >= 0) ::close(out);
        ::close(c);
    }
}

}  // namespace

Result<std::unique_ptr<Stranger>> Stranger::start(const std::string& path, std::optional<uid_t> user,
                                                  const std::string& reply) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Error{"path too long: " + path};
    std::memcpy(address.sun_path, path.data(), path.size());
    std::unique_ptr<Stranger> stranger(new Stranger);
    stranger->m_log = path + ".received";
    // Made here, open to everyone: the child may run as another user.
    const int log = ::open(stranger->m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log < 0) return Error{"cannot make " + stranger->m_log};
    ::fchmod(log, 0666);
    ::close(log);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return Error{"pipe failed"};
    const std::string line = reply + "\n";
    const pid_t pid = ::fork();
    if (pid < 0) return Error{"fork failed"};
    if (pid == 0) {
        ::close(ready[0]);
        serve(address, user, stranger->m_log, line, ready[1]);
    }
    ::close(ready[1]);
    stranger->m_pid = pid;
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    const bool up = ::poll(&p, 1, 10'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) return Error{"the stranger did not start listening"};
    return stranger;
}

Stranger::~Stranger() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::unlink(m_log.c_str());
}

std::string Stranger::received() const {
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qf::test
