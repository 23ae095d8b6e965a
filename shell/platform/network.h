// SPDX-License-Identifier: MIT
// Local stream sockets (Unix-domain on Linux) for the control server and its
// clients. A socket sits in a folder only its user may enter, and each end
// can ask the kernel who holds the other one, so a client never speaks to a
// program that merely took the place a stale record names. Every blocking
// operation takes a time limit, so one misbehaving peer can never hold a
// thread for longer than its caller allows. The Linux class
// (platform/linux/posix/linux_network.h) uses POSIX sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qf {

// The process at the other end of a connection, as the kernel recorded it:
// for a connection this process opened, the process that listens; for an
// accepted one, the process that connected.
struct PeerCredentials {
    int64_t pid = 0;
    uint32_t uid = 0;
};

// One accepted or opened connection. Destroying it closes it (no shutdown
// first). Used by one thread at a time.
class Connection {
public:
    virtual ~Connection() = default;

    // Reads at most `size` bytes into `buffer`, waiting at most `timeout` for
    // the first of them. Answers the count read; 0 means the peer ended its
    // sending side. Fails on a receive error and when the time runs out.
    virtual Result<size_t> read_some(char* buffer, size_t size, std::chrono::milliseconds timeout) = 0;

    // Writes all of `bytes`, failing when the peer is gone or when `timeout`
    // passes before the last byte is handed to the system.
    virtual Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout) = 0;

    // Who holds the other end.
    virtual Result<PeerCredentials> peer() const = 0;
};

// A listening local socket.
class Listener {
public:
    virtual ~Listener() = default;

    // Waits for the next connection. Fails on an accept error, and for good
    // once close() has been called.
    virtual Result<std::unique_ptr<Connection>> accept() = 0;

    // Stops listening and wakes a thread blocked in accept(). Any thread.
    // The socket's file stays where it is.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

class Network {
public:
    virtual ~Network() = default;

    // The user this process acts as: the one a trusted peer must be.
    virtual uint32_t user_id() const = 0;

    // Listens with `backlog` on the socket `name` in `folder`. The folder is
    // made private first: created with access for its owner only when it is
    // missing (its parent must exist), else it must be a folder of this
    // user's, not a link, and loses any access others had. The socket is
    // its owner's alone (0600). A socket left there by an ended process is
    // replaced; one that a process still serves, or anything else of that
    // name, makes this fail.
    virtual Result<std::unique_ptr<Listener>> listen_local(const std::string& folder, std::string_view name,
                                                           int backlog) = 0;

    // Connects to the socket at `path`. A path where nobody listens fails at
    // once; a listener whose backlog is full is waited for at most `timeout`.
    virtual Result<std::unique_ptr<Connection>> connect_local(const std::string& path,
                                                              std::chrono::milliseconds timeout) = 0;
};

}  // namespace qf
