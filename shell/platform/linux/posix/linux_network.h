// SPDX-License-Identifier: MIT
#pragma once

#include "platform/network.h"

namespace qf {

// Network over POSIX Unix-domain stream sockets. Descriptors are made
// close-on-exec so child processes never inherit the control listener. Time
// limits are kept with poll(2); writes use MSG_NOSIGNAL so a peer that went
// away gives an error, not SIGPIPE. Peers are told by SO_PEERCRED.
class LinuxNetwork final : public Network {
public:
    uint32_t user_id() const override;
    Result<std::unique_ptr<Listener>> listen_local(const std::string& folder, std::string_view name,
                                                   int backlog) override;
    Result<std::unique_ptr<Connection>> connect_local(const std::string& path,
                                                      std::chrono::milliseconds timeout) override;
};

}  // namespace qf
