// SPDX-License-Identifier: MIT
#include "common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qf {
namespace {

namespace fs = std::filesystem;

std::string system_reason(int error) { return std::strerror(error ? error : EIO); }

fs::path temporary_name(const fs::path& target, int k) {
    // WORKAROUND: built by appending; GCC 12 at -O3 warns falsely (-Wrestrict)
    // on `"." + std::string{...}`.
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(k);
    name += ".part";
    return target.parent_path() / name;
}

}  // namespace

Result<void> write_file_whole(const std::string& path, std::string_view bytes) {
    const fs::path target(path);
    for (int k = 0; k < kMaxTemporaryNames; ++k) {
        const fs::path temporary = temporary_name(target, k);
        // "x": created here or not at all; a link standing at the name is
        // never followed.
        std::FILE* file = std::fopen(temporary.c_str(), "wbx");
        if (!file) {
            if (errno == EEXIST) continue;
            return Error{system_reason(errno)};
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        int error = written ? 0 : errno;
        if (std::fclose(file) != 0 && written) error = errno;
        std::error_code ec;
        if (!written || error != 0) {
            fs::remove(temporary, ec);
            return Error{system_reason(error)};
        }
        fs::rename(temporary, target, ec);
        if (ec) {
            const std::string reason = ec.message();
            fs::remove(temporary, ec);
            return Error{reason};
        }
        return {};
    }
    return Error{"no free temporary name beside " + path};
}

}  // namespace qf
