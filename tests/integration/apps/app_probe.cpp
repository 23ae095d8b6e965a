// SPDX-License-Identifier: MIT
// The app itself, with the probe page of tests/integration/app_pages/ in
// place of the drawer's page: started by page_commands_test.cpp and
// web_views_test.cpp under Xvfb. Everything else is the real program (set-up,
// the real host beside it, the command table, the web shell); the probe only
// takes the page's "probe_mode" and "report" calls. A report is printed as
// "REPORT <json>". Without arguments the page calls the command table once
// and its report quits the app; "TIMEOUT" and exit code 3 when no report
// comes in time. With --services the page calls the platform-service
// commands instead, in the same way. With --keys the drawer is shown and the
// page reports each load, key and context menu event until the app is stopped.
// With --gnome the page reports each step of the GNOME extension's commands
// (gnome_shell_test.cpp), and the app runs on until it is stopped.
//
//   app_probe [--keys | --services | --gnome]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/json.h"
#include "app/linux/linux_app.h"
#include "windows/drawer.h"

namespace qf::test {
EmbeddedAssetTable app_probe_pages();
}

namespace {

constexpr std::chrono::seconds kWatchdog{40};

}  // namespace

int main(int argc, char** argv) {
    const bool keys = argc == 2 && std::string(argv[1]) == "--keys";
    const bool services = argc == 2 && std::string(argv[1]) == "--services";
    const bool gnome = argc == 2 && std::string(argv[1]) == "--gnome";
    if (!keys && !gnome) {
        std::thread([] {
            std::this_thread::sleep_for(kWatchdog);
            std::puts("TIMEOUT");
            std::fflush(stdout);
            std::_Exit(3);
        }).detach();
    }

    qf::LinuxAppOptions options;
    options.pages = qf::test::app_probe_pages();
    options.intercept = [keys, services, gnome](const qf::AppHandle& app, const std::string&, const std::string& name,
                                         const qf::Json& args, const qf::CommandReply& reply) {
        if (name == "probe_mode") {
            reply.resolve(keys ? "keys" : services ? "services" : gnome ? "gnome" : "commands");
            if (keys) qf::show_picker(app, std::nullopt);
            return true;
        }
        if (name != "report") return false;
        reply.resolve(nullptr);
        std::printf("REPORT %s\n", qf::json_dump(args).c_str());
        std::fflush(stdout);
        if (!keys && !gnome) qf::quit_app(*app, 0);
        return true;
    };
    const int code = qf::linux_main({}, options);
    std::fflush(nullptr);
    std::_Exit(code);
}
