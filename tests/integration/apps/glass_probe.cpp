// SPDX-License-Identifier: MIT
// The app itself, with the glass probe page of tests/integration/glass_pages/
// in place of the drawer's page: started by glass_test.cpp under Xvfb. The
// page turns the glass on through the host and reports what it saw; the
// probe prints "REPORT <json>" and runs on (the test opens the drawer and
// looks at it), until it is stopped or its watchdog ends it ("TIMEOUT",
// exit code 3). With GLASS_PROBE_AGAIN_ON_OPEN set, the page also turns the
// glass off and on at each opening of the drawer and reports again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/json.h"
#include "app/linux/linux_app.h"

namespace qf::test {
EmbeddedAssetTable glass_probe_pages();
}

namespace {

constexpr std::chrono::seconds kWatchdog{90};

}  // namespace

int main() {
    std::thread([] {
        std::this_thread::sleep_for(kWatchdog);
        std::puts("TIMEOUT");
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();

    qf::LinuxAppOptions options;
    options.pages = qf::test::glass_probe_pages();
    options.intercept = [](const qf::AppHandle&, const std::string&, const std::string& name, const qf::Json& args,
                           const qf::CommandReply& reply) {
        if (name == "again_on_open") {
            reply.resolve(std::getenv("GLASS_PROBE_AGAIN_ON_OPEN") != nullptr);
            return true;
        }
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
