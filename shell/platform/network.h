// SPDX-License-Identifier: MIT
// The loopback network: TCP on 127.0.0.1 only, for the control server and its
// command-line client. Every blocking operation takes a time limit, so one
// misbehaving peer can never hold a thread for longer than its caller allows.
// The Linux class (platform/linux/posix/linux_network.h) uses POSIX sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace qf {

// One accepted or opened TCP connection. Destroying it closes it (no shutdown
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
};

// A listening socket on 127.0.0.1.
class Listener {
public:
    virtual ~Listener() = default;

    // The port the system picked.
    virtual uint16_t port() const = 0;

    // Waits for the next connection. Fails on an accept error, and for good
    // once close() has been called.
    virtual Result<std::unique_ptr<Connection>> accept() = 0;

    // Stops listening and wakes a thread blocked in accept(). Any thread.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

class Network {
public:
    virtual ~Network() = default;

    // Binds 127.0.0.1 at a port the system picks and listens with `backlog`.
    virtual Result<std::unique_ptr<Listener>> listen_loopback(int backlog) = 0;

    // Connects to 127.0.0.1:`port`. The attempt lasts as long as the system's
    // connect does; a port nobody listens on fails at once.
    virtual Result<std::unique_ptr<Connection>> connect_loopback(uint16_t port) = 0;
};

}  // namespace qf
