// SPDX-License-Identifier: MIT
#include "platform/linux/posix/linux_environment.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qf {

// Reads variables from the process's own environment and finds the running program through the
// kernel's /proc link; executable_dir cuts the last part off executable_path's answer and passes
// its error on.
std::optional<std::string> LinuxEnvironment::get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to nothing gives an empty string; only an unset one gives nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<std::string> LinuxEnvironment::executable_dir() const {
    auto exe = executable_path();
    if (!exe) return Error{exe.error()};
    return std::filesystem::path(exe.value()).parent_path().string();
}

Result<std::string> LinuxEnvironment::executable_path() const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"cannot find the running executable: " + ec.message()};
    return exe.string();
}

}  // namespace qf
