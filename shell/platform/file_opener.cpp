// SPDX-License-Identifier: MIT
#include "platform/file_opener.h"

namespace qf {
namespace {

// The folder holding `path`: "/a/b" for "/a/b/c" and for "/a/b/c/"; "/" for
// "/a" and for "/".
std::string containing_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<void> FileOpener::reveal(const std::string& path) {
    if (show_items(path)) return {};
    return open(containing_folder(path));
}

}  // namespace qf
