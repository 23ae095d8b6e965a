// SPDX-License-Identifier: MIT
// Files and folders the host makes for its user alone, never through a link
// planted in their place: a folder is made 0700, or must already be a real
// folder of this user; a file is made new (O_CREAT | O_EXCL | O_NOFOLLOW,
// 0600) under the first of its names that nothing holds, so a link standing
// at a name is passed over like any file; a finished file is given its name
// by a rename that never replaces what is there.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf::host {

// The names tried for a new file, one after the other: `name_for(1)`,
// `name_for(2)`, ... up to this many.
constexpr int kMaxNewFileNames = 1000;
using NameFor = std::function<std::string(int n)>;

// Makes `folder` (and the folders above it when missing) and leaves it 0700.
// False, with `problem` set, when it cannot, or when what stands there is no
// folder of this user's (a link to one included): nothing is changed there.
bool make_private_folder(const std::filesystem::path& folder, std::string& problem);

// A new file in a folder, written in steps. Until `finish` succeeds the file
// is removed again when the object goes.
class NewFile {
public:
    // Creates the file at the first free name in `dir`; nothing, with
    // `problem` set, when none can be made.
    static std::optional<NewFile> create(const std::filesystem::path& dir, const NameFor& name_for, std::string& problem);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    const std::filesystem::path& path() const { return m_path; }
    // False once a write failed; later writes do nothing.
    bool write(std::string_view bytes);
    // Closes it; false (the file removed, `problem` set) when any write or
    // the close failed.
    bool finish(std::string& problem);

private:
    NewFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::filesystem::path m_path;
    bool m_failed = false;
    bool m_finished = false;
};

// Writes `text` as a new file in `dir` named `base` then `extension` (then
// "base 2", "base 3"...). Answers its path, or nothing with `problem` set.
std::optional<std::string> write_new_file(const std::filesystem::path& dir, const std::string& base,
                                          const std::string& extension, std::string_view text, std::string& problem);

// Gives the finished file `from` the first free name in `dir`, never over a
// file or link already there. Answers the new path, or nothing with `problem`
// set (`from` is left where it was).
std::optional<std::filesystem::path> rename_to_new_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& dir, const NameFor& name_for,
                                                        std::string& problem);

}  // namespace qf::host
