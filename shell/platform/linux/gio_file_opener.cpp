// SPDX-License-Identifier: MIT
// pkg-config: gio-2.0
#include "platform/linux/gio_file_opener.h"

#include <gio/gio.h>

namespace qf {

Result<void> GioFileOpener::open(const std::string& target) {
    GError* error = nullptr;
    std::string uri = target;
    if (!target.empty() && target[0] == '/') {
        gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!file_uri) {
            std::string text = error ? error->message : "cannot make a link of " + target;
            if (error) g_error_free(error);
            return Error{std::move(text)};
        }
        uri = file_uri;
        g_free(file_uri);
    }
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // The message is copied out first because it is freed along with the error.
        std::string text = error ? error->message : "cannot open " + target;
        if (error) g_error_free(error);
        return Error{std::move(text)};
    }
    return {};
}

}  // namespace qf
