// SPDX-License-Identifier: MIT
// The app itself, with the probe page of tests/integration/tools_pages/ in
// place of the drawer's page: started by e2e_picture_tools_test.cpp under
// Xvfb with the real host beside it. The probe takes the page's "report"
// call (prints "REPORT <json>" and quits the app), "probe_env" (answers
// one variable of its environment, or null) and "cancel_drags_soon" (starts
// pressing Esc); everything else is the real program. "TIMEOUT" and exit code 3 when no report comes in time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/json.h"
#include "app/linux/linux_app.h"

namespace qf::test {
EmbeddedAssetTable tools_probe_pages();
}

namespace {

constexpr std::chrono::seconds kWatchdog{60};

}  // namespace

int main() {
    std::thread([] {
        std::this_thread::sleep_for(kWatchdog);
        std::puts("TIMEOUT");
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();

    qf::LinuxAppOptions options;
    options.pages = qf::test::tools_probe_pages();
    options.intercept = [](const qf::AppHandle& app, const std::string&, const std::string& name, const qf::Json& args,
                           const qf::CommandReply& reply) {
        if (name == "probe_env") {
            const char* value = std::getenv(args.value("name", "").c_str());
            reply.resolve(value ? qf::Json(value) : qf::Json(nullptr));
            return true;
        }
        if (name == "cancel_drags_soon") {
            // Presses Esc every quarter second from now on, so the drag the
            // page starts next is cancelled once it holds the keyboard.
            std::thread([] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    if (std::system("xdotool key Escape >/dev/null 2>&1") != 0) return;
                }
            }).detach();
            reply.resolve(nullptr);
            return true;
        }
        if (name != "report") return false;
        reply.resolve(nullptr);
        std::printf("REPORT %s\n", qf::json_dump(args).c_str());
        std::fflush(stdout);
        qf::quit_app(*app, 0);
        return true;
    };
    const int code = qf::linux_main({}, options);
    std::fflush(nullptr);
    std::_Exit(code);
}
