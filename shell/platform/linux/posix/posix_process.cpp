// SPDX-License-Identifier: MIT
#include "platform/linux/posix/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qf {
namespace {

std::string error_text(int err) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be `buffer`.
    return strerror_r(err, buffer, sizeof buffer);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

class PosixPipeWriter final : public PipeWriter {
public:
    explicit PosixPipeWriter(int fd) : m_fd(fd) {}

    Result<void> write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error{error_text(errno)};
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

private:
    Fd m_fd;
};

class PosixPipeReader final : public PipeReader {
public:
    explicit PosixPipeReader(int fd) : m_fd(fd) {}

    Result<size_t> read(std::span<char> buffer) override {
        for (;;) {
            const ssize_t n = ::read(m_fd.get(), buffer.data(), buffer.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return Error{error_text(errno)};
        }
    }

private:
    Fd m_fd;
};

class PosixChildProcess final : public ChildProcess {
public:
    explicit PosixChildProcess(pid_t pid) : m_pid(pid) {}
    // Reaps the child only when it has already ended, so no zombie is left;
    // a running child is left alone.
    ~PosixChildProcess() override {
        if (!m_ended) ::waitpid(m_pid, nullptr, WNOHANG);
    }
    int64_t id() const override { return m_pid; }

    std::optional<ChildExit> try_wait() override {
        if (m_ended) return m_ended;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(m_pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got != m_pid) return std::nullopt;
        ChildExit ended;
        if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
        else ended.code = WEXITSTATUS(status);
        m_ended = ended;
        return m_ended;
    }

    void kill() override {
        // Once collected, the id may already name another process.
        if (m_ended) return;
        // The child leads a process group of its own (spawn): whatever it
        // started goes with it, so nothing it left holds its output open.
        if (::kill(-m_pid, SIGKILL) != 0) ::kill(m_pid, SIGKILL);
    }

private:
    pid_t m_pid;
    std::optional<ChildExit> m_ended;
};

}  // namespace

namespace {

// The child starts with SIGPIPE back at its default (the shell ignores it)
// and nothing blocked, whatever thread of the shell starts it.
void init_child_signals(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Null-terminated pointers into `args`, which must outlive them.
std::vector<char*> c_argv(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<SpawnedProcess> PosixProcess::spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error{error_text(EINVAL)};
    ::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return Error{error_text(errno)};
    Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error{error_text(errno)};
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

    // dup2 onto 0 and 1 clears close-on-exec on the child's copies only.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);

    posix_spawnattr_t attr;
    init_child_signals(attr);
    // A group of its own, which kill() ends whole.
    posix_spawnattr_setpgroup(&attr, 0);
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    std::vector<std::string> args = argv;
    std::vector<char*> c_args = c_argv(args);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, c_args[0], &actions, &attr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error{error_text(rc)};

    // The child's ends now live in the child only.
    in_read.reset();
    out_write.reset();

    SpawnedProcess spawned;
    spawned.process = std::make_unique<PosixChildProcess>(pid);
    spawned.input = std::make_unique<PosixPipeWriter>(in_write.release());
    spawned.output = std::make_unique<PosixPipeReader>(out_read.release());
    return spawned;
}

Result<int> PosixProcess::run_quietly(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error{error_text(EINVAL)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    init_child_signals(attr);
    std::vector<std::string> args = argv;
    std::vector<char*> c_args = c_argv(args);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error{error_text(rc)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{error_text(errno)};
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qf
