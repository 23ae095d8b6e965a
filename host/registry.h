// SPDX-License-Identifier: MIT
// Every domain's methods and timed work, gathered above them all: the one
// place that knows every domain, so the protocol below knows none.
#pragma once

#include <memory>
#include <string>

#include "protocol/host.h"

namespace qf::host {

// The methods of every domain, the settings' start and the domains' ticks in
// the order they run.
Registry host_registry();

// Opens a host that answers every method (Host::open with host_registry()).
std::unique_ptr<Host> open_host(HostOptions options, std::string& error);

}  // namespace qf::host
