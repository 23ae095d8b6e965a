// SPDX-License-Identifier: MIT
// The app itself, with the picture page of tests/integration/picture_pages/
// in place of the drawer's page: started by e2e_pictures_test.cpp under Xvfb
// with the real host beside it. The page takes each "report" call; the probe
// prints it as "REPORT <json>" on standard output and the app runs on.
#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "app/linux/linux_app.h"

namespace qf::test {
EmbeddedAssetTable picture_probe_pages();
}

int main(int argc, char** argv) {
    qf::LinuxAppOptions options;
    options.pages = qf::test::picture_probe_pages();
    options.intercept = [](const qf::AppHandle&, const std::string&, const std::string& name, const qf::Json& args,
                           const qf::CommandReply& reply) {
        if (name != "report") return false;
        std::printf("REPORT %s\n", qf::json_dump(args).c_str());
        std::fflush(stdout);
        reply.resolve(nullptr);
        return true;
    };
    const int code = qf::linux_main(std::vector<std::string>(argv + 1, argv + argc), options);
    std::fflush(nullptr);
    std::_Exit(code);
}
