// SPDX-License-Identifier: MIT
// The app itself, with the page of tests/integration/typing_pages/ in place of
// the drawer's page: the page has the app type out characters the keyboard
// layout lacks, and the app then runs on until it is ended (tray Quit,
// SIGTERM, SIGINT). Started by typing_exit_test.cpp under Xvfb; everything but
// the page is the real program. Prints "REPORT <json>" with the answer of
// `type_out`.
#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "app/linux/linux_app.h"

namespace qf::test {
EmbeddedAssetTable typing_probe_pages();
}

int main() {
    qf::LinuxAppOptions options;
    options.pages = qf::test::typing_probe_pages();
    options.intercept = [](const qf::AppHandle&, const std::string&, const std::string& name, const qf::Json& args,
                           const qf::CommandReply& reply) {
        if (name != "report") return false;
        reply.resolve(nullptr);
        std::printf("REPORT %s\n", qf::json_dump(args).c_str());
        std::fflush(stdout);
        return true;
    };
    const int code = qf::linux_main({}, options);
    std::fflush(nullptr);
    std::_Exit(code);
}
