// SPDX-License-Identifier: MIT
#pragma once

#include "platform/network.h"

namespace qf {

// Network over POSIX TCP sockets bound to 127.0.0.1. Descriptors are made
// close-on-exec so child processes never inherit the control listener. Time
// limits are kept with poll(2); writes use MSG_NOSIGNAL so a peer that went
// away gives an error, not SIGPIPE.
class LinuxNetwork final : public Network {
public:
    Result<std::unique_ptr<Listener>> listen_loopback(int backlog) override;
    Result<std::unique_ptr<Connection>> connect_loopback(uint16_t port) override;
};

}  // namespace qf
