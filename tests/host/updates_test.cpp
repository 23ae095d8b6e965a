// SPDX-License-Identifier: MIT
// The update check against a local HTTP server standing in for the maker's
// address: a newer version is announced and kept, the user's dismissal is
// kept, and an answer that is no version (a page, a flood, silence, an error
// status, no server) is a failure that keeps what was known. The request
// itself carries nothing but the GET of the address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "net/net_helper.h"
#include "net/update_fetch.h"

namespace qf::host::test {
namespace {

// A one-connection-at-a-time HTTP server on 127.0.0.1 that answers every
// request with the same reply, after a delay, and keeps the last request.
constexpr int kFirstPort = 46400;
constexpr int kLastPort = 46499;

class VersionServer {
public:
    VersionServer() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        // The first free port of the tests' own range (parallel runs take the next).
        for (int port = kFirstPort; port <= kLastPort && m_port == 0; ++port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) m_port = port;
        }
        if (m_port == 0 || listen(m_socket, 4) != 0) throw std::runtime_error("cannot listen");
        m_thread = std::thread([this] { serve(); });
    }
    ~VersionServer() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    void reply(std::string status, std::string body, int delay_ms = 0) {
        std::lock_guard guard(m_lock);
        m_status = std::move(status);
        m_body = std::move(body);
        m_delay_ms = delay_ms;
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/latest"; }
    std::string last_request() {
        std::lock_guard guard(m_lock);
        return m_request;
    }
    int requests() {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            int client = accept(m_socket, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<size_t>(n));
            }
            std::string status, body;
            int delay_ms;
            {
                std::lock_guard guard(m_lock);
                m_request = request;
                ++m_requests;
                status = m_status;
                body = m_body;
                delay_ms = m_delay_ms;
            }
            for (int waited = 0; waited < delay_ms && !m_stop; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string answer = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_status = "200 OK";
    std::string m_body;
    int m_delay_ms = 0;
    std::string m_request;
    int m_requests = 0;
};

TEST(UpdateVersions, ReadsAndComparesVersionNumbers) {
    for (const char* good : {"1", "1.0.2", "10.20.30.40", "0.0.1"}) EXPECT_TRUE(is_version(good)) << good;
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "v1.0", "1.0-beta", "1234567.0", "<html>"})
        EXPECT_FALSE(is_version(bad)) << bad;
    struct {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.0.10", "1.0.9", true}, {"1.1", "1.0.9", true},  {"1.0", "1.0.0", false},
        {"1.0.1", "1.0.2", false}, {"2", "1.99.99", true},  {"1.0.2", "", true},
        {"junk", "1.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdateFetch, RefusesPlainHttpBeyondThisMachine) {
    // Refused before any connection is tried, so this needs no network.
    EXPECT_FALSE(fetch_latest_version("http://quillfernapp.com/latest"));
    EXPECT_FALSE(fetch_latest_version("ftp://127.0.0.1/latest"));
    EXPECT_FALSE(fetch_latest_version("file:///etc/hostname"));
}

class UpdatesTest : public ::testing::Test {
protected:
    VersionServer m_server;
    TempDir m_dir;
    std::optional<HostProcess> m_host;

    void SetUp() override {
        setenv("QUILLFERN_UPDATE_URL", m_server.address().c_str(), 1);
        m_host.emplace(HostProcess::standard_args(m_dir.path()));  // the shell's version: 1.0.2
        unsetenv("QUILLFERN_UPDATE_URL");
    }
    Json status() { return m_host->call("updateStatus").result; }
    Json check() {
        Reply reply = m_host->call("checkForUpdates");
        EXPECT_FALSE(reply.error) << reply.error.value_or("");
        return status();
    }
};

TEST_F(UpdatesTest, ANewerVersionIsAnnouncedKeptAndDismissed) {
    Json before = status();
    EXPECT_EQ(before.at("on"), true);
    EXPECT_EQ(before.at("current"), "1.0.2");
    EXPECT_TRUE(before.at("latest").is_null());
    EXPECT_TRUE(before.at("checkedAt").is_null());
    EXPECT_EQ(before.at("failed"), false);

    m_server.reply("200 OK", "1.0.2\n");
    Json same = check();
    EXPECT_TRUE(same.at("latest").is_null());
    EXPECT_TRUE(same.at("checkedAt").is_number());
    EXPECT_EQ(same.at("failed"), false);

    m_host->take_events();
    m_server.reply("200 OK", "  1.0.3\r\n");
    Json newer = check();
    EXPECT_EQ(newer.at("latest").at("version"), "1.0.3");
    EXPECT_TRUE(newer.at("latest").at("url").get<std::string>().rfind("https://", 0) == 0);
    auto events = m_host->take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("event"), "updateAvailable");
    EXPECT_EQ(events[0].at("version"), "1.0.3");

    EXPECT_FALSE(m_host->call("dismissUpdate", {{"version", "1.0.3"}}).error);
    EXPECT_EQ(status().at("dismissed"), "1.0.3");
    EXPECT_TRUE(m_host->call("dismissUpdate", {{"version", "<b>"}}).error);

    // Only the version request goes out: a GET of the address, no body, no cookies.
    std::string request = m_server.last_request();
    EXPECT_EQ(request.rfind("GET /latest HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(request.find("Cookie"), std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "");
    // The requests ran in quillfern-net: the host never loads libcurl.
    EXPECT_FALSE(maps_library(m_host->pid(), "libcurl")) << "the host mapped libcurl";
}

TEST_F(UpdatesTest, AnAnswerThatIsNoVersionIsAFailureThatKeepsWhatWasKnown) {
    m_server.reply("200 OK", "1.1.0");
    ASSERT_EQ(check().at("latest").at("version"), "1.1.0");
    struct {
        const char* name;
        std::string status;
        std::string body;
        int delay_ms;
    } cases[] = {
        {"a page", "200 OK", "<!doctype html><html><body>1.2.0</body></html>", 0},
        {"a flood", "200 OK", std::string(5'000'000, '9'), 0},
        {"an error status", "404 Not Found", "1.2.0", 0},
        {"an empty answer", "200 OK", "", 0},
        // Longer than the host's limit, which keeps it well inside the shell's wait.
        {"silence", "200 OK", "1.2.0", 6500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reply(c.status, c.body, c.delay_ms);
        Json after = check();
        EXPECT_EQ(after.at("failed"), true);
        EXPECT_EQ(after.at("latest").at("version"), "1.1.0");
    }
    m_server.reply("200 OK", "1.1.0");
    EXPECT_EQ(check().at("failed"), false);
    // The host answers other requests meanwhile and afterwards.
    EXPECT_FALSE(m_host->call("count").error);
}

// A check waiting on a slow server in quillfern-net holds nothing of the
// host: a request sent meanwhile is answered first.
TEST_F(UpdatesTest, TheHostAnswersWhileACheckWaitsOnTheServer) {
    m_server.reply("200 OK", "1.2.0", 3000);
    m_host->send_raw(Json{{"id", 9000}, {"method", "checkForUpdates"}, {"params", Json::object()}}.dump());
    while (m_server.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Reply count = m_host->call("count");  // throws when the check's reply comes first
    EXPECT_FALSE(count.error);
    std::optional<std::string> line;
    while (!line || Json::parse(*line).contains("event")) line = m_host->read_line(30'000);
    EXPECT_EQ(Json::parse(*line).value("id", -1), 9000) << *line;
    EXPECT_EQ(status().at("latest").at("version"), "1.2.0");
}

// quillfern-net is killed at the host's limit, whatever the request asked
// curl to wait, and a request of the wrong shape is answered as such.
TEST(NetProgram, IsStoppedAtTheHostsLimit) {
    VersionServer slow;
    slow.reply("200 OK", "1.2.0", 20'000);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = ask_net_program({{"verb", "version"}, {"address", slow.address()}, {"timeoutMs", 30'000}}, {}, 1000);
    EXPECT_FALSE(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    const auto wrong = ask_net_program({{"verb", 5}}, {}, 10'000);
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong->contains("error")) << wrong->dump();
}

TEST(UpdatesOffline, NoServerIsAFailure) {
    TempDir dir;
    // A port on this machine where nothing listens: the connection is refused at once.
    setenv("QUILLFERN_UPDATE_URL", "http://127.0.0.1:9/latest", 1);
    HostProcess host(HostProcess::standard_args(dir.path()));
    unsetenv("QUILLFERN_UPDATE_URL");
    EXPECT_FALSE(host.call("checkForUpdates").error);
    EXPECT_EQ(host.call("updateStatus").result.at("failed"), true);
}

// The address is kept in the settings (the maker's by default); a bad one is
// refused with a reason, and QUILLFERN_UPDATE_URL, when set, replaces it.
TEST(UpdateAddress, IsKeptInTheSettingsAndTheEnvironmentReplacesIt) {
    VersionServer kept, environment;
    kept.reply("200 OK", "3.0.0");
    environment.reply("200 OK", "4.0.0");
    unsetenv("QUILLFERN_UPDATE_URL");
    TempDir dir;
    auto host = open_test_host({dir.path(), "1.0.2", [] { return int64_t{1'800'000'000'000}; }});
    EXPECT_EQ(host->call("settings", {}).result.at("updateAddress"), kUpdateAddress);
    for (const char* bad : {"http://example.com/latest", "ftp://example.com/v", "https://", "https://a b/c", ""}) {
        SCOPED_TRACE(bad);
        const Outcome refused = host->call("setSetting", {{"key", "updateAddress"}, {"value", bad}});
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(*refused.error, "The update address must be an https address");
    }
    ASSERT_FALSE(host->call("setSetting", {{"key", "updateAddress"}, {"value", kept.address()}}).error);
    host->call("checkForUpdates", {});
    EXPECT_EQ(kept.requests(), 1);
    EXPECT_EQ(host->call("updateStatus", {}).result.at("latest").at("version"), "3.0.0");

    setenv("QUILLFERN_UPDATE_URL", environment.address().c_str(), 1);
    host->call("checkForUpdates", {});
    unsetenv("QUILLFERN_UPDATE_URL");
    EXPECT_EQ(environment.requests(), 1);
    EXPECT_EQ(kept.requests(), 1);
    EXPECT_EQ(host->call("updateStatus", {}).result.at("latest").at("version"), "4.0.0");
}

// The daily check, in process on a clock the test moves: the first a little
// after the start, then once a day; each answer is taken by a later tick.
TEST(DailyUpdateCheck, AsksOnceADay) {
    VersionServer server;
    server.reply("200 OK", "2.0.0");
    setenv("QUILLFERN_UPDATE_URL", server.address().c_str(), 1);
    TempDir dir;
    int64_t now = 1'800'000'000'000;
    HostOptions options{dir.path(), "1.0.2", [&] { return now; }};
    options.daily_update_check = true;
    auto host = open_test_host(options);
    // The event lines the ticks raised.
    std::string raised;
    // Ticks until the check in flight is answered and recorded (a real request: a generous deadline).
    auto settle = [&] {
        for (int i = 0; i < 400; ++i) {
            for (const std::string& line : host->tick()) raised += line + "\n";
            if (host->call("updateStatus", {}).result.at("checkedAt").is_number()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    host->tick();
    now += 29'000;
    host->tick();
    EXPECT_EQ(server.requests(), 0) << "no check in the first half minute";
    now += 2'000;
    host->tick();
    ASSERT_TRUE(settle());
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(host->call("updateStatus", {}).result.at("latest").at("version"), "2.0.0");
    EXPECT_NE(raised.find(R"("event":"updateAvailable")"), std::string::npos) << raised;
    EXPECT_NE(raised.find(R"("version":"2.0.0")"), std::string::npos) << raised;

    now += 23LL * 3600 * 1000;
    for (int i = 0; i < 5; ++i) host->tick();
    EXPECT_EQ(server.requests(), 1) << "a second check within the day";
    now += 3600LL * 1000;
    host->tick();
    int64_t first = host->call("updateStatus", {}).result.at("checkedAt").get<int64_t>();
    for (int i = 0; i < 400 && host->call("updateStatus", {}).result.at("checkedAt").get<int64_t>() == first; ++i) {
        host->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.requests(), 2);

    // Switched off, no check is made.
    host->call("setSetting", {{"key", "checkUpdates"}, {"value", false}});
    now += 48LL * 3600 * 1000;
    for (int i = 0; i < 5; ++i) host->tick();
    EXPECT_EQ(server.requests(), 2);
    unsetenv("QUILLFERN_UPDATE_URL");
}

}  // namespace
}  // namespace qf::host::test
