// SPDX-License-Identifier: MIT
// Starting a child program with its standard input and output piped to us and
// its standard error shared with ours: how the shell starts the host. The
// pipe ends are separate objects so the writing side (behind the caller's own
// lock) and the reading side (one reader thread) can be owned apart. The
// POSIX implementation lives in platform/linux/; FakeProcess (tests/fakes/)
// hands out in-memory pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qf {

// The write end of a child's standard input. Not thread-safe: callers that
// share it hold their own lock around each whole message.
class PipeWriter {
public:
    virtual ~PipeWriter() = default;

    // Writes every byte of `bytes`, blocking while the pipe is full. Fails with
    // the system's description of the error (a child that has gone away gives
    // its broken-pipe text; the process is never killed by the write).
    virtual Result<void> write_all(std::string_view bytes) = 0;
};

// The read end of a child's standard output. One reader at a time.
class PipeReader {
public:
    virtual ~PipeReader() = default;

    // Blocks until some bytes arrive and answers how many were put in
    // `buffer` (at most its size); 0 means the output has ended. Fails with
    // the system's description of a read error. Interrupted reads are retried
    // inside.
    virtual Result<size_t> read(std::span<char> buffer) = 0;
};

// How a child ended: by itself with an exit code, or by a signal.
struct ChildExit {
    int code = 0;
    int signal = 0;  // 0 when it exited by itself

    // "exit code 1", "signal 9": for log lines and messages.
    std::string text() const {
        return signal != 0 ? "signal " + std::to_string(signal) : "exit code " + std::to_string(code);
    }
};

// A started child. Dropping it neither waits for nor stops the child.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    // The system's id of the child, for log lines.
    virtual int64_t id() const = 0;

    // Collects the child once it has ended, so it leaves no zombie behind:
    // how it ended, or none while it still runs. Never blocks; after the
    // first answer it answers the same again.
    virtual std::optional<ChildExit> try_wait() = 0;

    // Ends the child at once, with whatever it started (SIGKILL to its
    // process group on POSIX); it is still to be collected.
    virtual void kill() = 0;
};

struct SpawnedProcess {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<PipeWriter> input;   // the child's standard input
    std::unique_ptr<PipeReader> output;  // the child's standard output
};

class Process {
public:
    virtual ~Process() = default;

    // Starts `argv[0]` (a path, not searched for) with `argv` as its
    // arguments and this process's environment. Its standard input and output
    // are pipes to us, its standard error is ours, and no other child started
    // later inherits our ends of its pipes. Fails with the system's
    // description when the program cannot be started.
    virtual Result<SpawnedProcess> spawn(const std::vector<std::string>& argv) = 0;

    // Runs `argv[0]` (looked up in PATH) with `argv` as its arguments, its
    // standard input, output and error on the null device, and waits for it
    // to end. Answers its exit code (-1 when a signal ended it); fails when
    // it cannot be started.
    virtual Result<int> run_quietly(const std::vector<std::string>& argv) {
        (void)argv;
        return Error{"running programs is not supported here"};
    }
};

}  // namespace qf
