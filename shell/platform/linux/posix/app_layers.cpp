// SPDX-License-Identifier: MIT
#include "platform/linux/posix/app_layers.h"

#include <dlfcn.h>

#include <string>

namespace qf {

Result<void*> load_layer(std::string_view folder, std::string_view file, std::string_view symbol) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += file;
    // Local: the library's own copies of the shared sources stay its own.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        return Error{"cannot load " + path + ": " + (reason ? reason : "unknown reason")};
    }
    void* entry = ::dlsym(library, std::string(symbol).c_str());
    if (!entry) return Error{path + " has no " + std::string(symbol)};
    return entry;
}

}  // namespace qf
