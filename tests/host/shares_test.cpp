// SPDX-License-Identifier: MIT
// Share links: the page opens with the key of its link's fragment and with
// no other, the server's answers (and its silence) read as the pages'
// failures, and the links' whole life against a real WebDAV server (nginx
// with its DAV module, started on this machine for the test).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "protocol/host.h"
#include "host_process.h"
#include "net/webdav.h"
#include "notes/shares.h"

namespace qf::host::test {
namespace {

namespace fs = std::filesystem;

// This suite's own ports, 48000 to 48099 unless QF_SHARE_TEST_PORTS gives
// another "first-last" range (runs side by side each take their own): nginx
// takes one of the first half, the scripted server one of the second.
struct Ports {
    int first, last;
};
Ports share_ports() {
    Ports all{48000, 48099};
    if (const char* range = std::getenv("QF_SHARE_TEST_PORTS")) {
        int first = 0, last = 0;
        if (std::sscanf(range, "%d-%d", &first, &last) == 2 && first > 0 && last <= 65535 && last - first >= 3)
            all = {first, last};
    }
    return all;
}
const Ports kAllPorts = share_ports();
const int kNginxPorts[] = {kAllPorts.first, kAllPorts.first + (kAllPorts.last - kAllPorts.first) / 2};
const int kScriptedPorts[] = {kNginxPorts[1] + 1, kAllPorts.last};

std::string from_base64(std::string text) {
    for (char& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (text.size() % 4) text += '=';
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

// What the page's script does: AES-256-GCM with the nonce in front and the
// tag behind, under the key of the fragment. Nothing when it does not open.
std::optional<Json> open_page(const std::string& page, const std::string& fragment) {
    const std::string key = from_base64(fragment);
    const std::string sealed = from_base64(between(page, "id=\"sealed\">", "</script>"));
    if (key.size() != 32 || sealed.size() < 28) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
    const size_t text_bytes = sealed.size() - 28;
    std::string plain(text_bytes, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool opened = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()), s) == 1 &&
                  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, s + 12,
                                    static_cast<int>(text_bytes)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(s + 12 + text_bytes)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!opened) return std::nullopt;
    return Json::parse(plain);
}

std::string sha256_base64(const std::string& text) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out(44, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, 32);
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SharePage, OpensWithItsFragmentOnlyAndRunsOnlyItsOwnScript) {
    const std::string key(32, '\x07');
    const std::string page = share_page(key, "Trip plan", "<p>Meet at <strong>noon</strong></p>", 1234);
    // Neither the title nor the text is in the page in clear.
    EXPECT_EQ(page.find("Trip plan"), std::string::npos);
    EXPECT_EQ(page.find("noon"), std::string::npos);

    auto copy = open_page(page, share_fragment(key));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->at("title"), "Trip plan");
    EXPECT_EQ(copy->at("html"), "<p>Meet at <strong>noon</strong></p>");
    EXPECT_EQ(copy->at("expiresMs"), 1234);

    EXPECT_FALSE(open_page(page, ""));
    EXPECT_FALSE(open_page(page, share_fragment(std::string(32, '\x08'))));
    // A changed byte of the sealed copy is found out.
    std::string changed = page;
    const size_t at = changed.find("id=\"sealed\">") + 40;
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_page(changed, share_fragment(key)));

    // The policy names the hash of the page's one script, so that script runs and no other.
    const std::string script = between(page, "</script>\n<script>", "</script>");
    ASSERT_FALSE(script.empty());
    EXPECT_NE(page.find("script-src 'sha256-" + sha256_base64(script) + "'"), std::string::npos);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(ShareServerSetting, ReadsAFolderAndKeepsItsPasswordOutOfLinks) {
    struct {
        const char* setting;
        const char* upload;
        const char* shown;
    } cases[] = {
        {"http://127.0.0.1:8080/drop", "http://127.0.0.1:8080/drop/", "http://127.0.0.1:8080/drop/"},
        {" https://files.example/s/?x=1#y ", "https://files.example/s/", "https://files.example/s/"},
        {"https://me:pw@files.example/s/", "https://me:pw@files.example/s/", "https://files.example/s/"},
    };
    for (const auto& c : cases) {
        auto server = share_server(c.setting);
        ASSERT_TRUE(server) << c.setting;
        EXPECT_EQ(server->upload, c.upload);
        EXPECT_EQ(server->shown, c.shown);
    }
    for (const char* bad : {"", "files.example/s", "ftp://files.example/", "file:///tmp/", "http://"})
        EXPECT_FALSE(share_server(bad)) << bad;
}

TEST(ShareSecrets, FindsPasswordsKeysAndCardNumbers) {
    for (const char* secret : {"wifi password: hunter2", "API_KEY=abc", "token = x", "card 4111 1111 1111 1111 exp 09/29",
                               "4111-1111-1111-1111", "key ghp_a1B2c3D4e5F6g7H8i9J0kLmN",
                               "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----"})
        EXPECT_TRUE(share_looks_secret(secret)) << secret;
    for (const char* plain : {"Groceries: milk, eggs", "Call 0044 20 7946 0958 tomorrow", "4111 1111 1111 1112",
                              "The password policy changed", "2026-12-15 meeting at 10:00"})
        EXPECT_FALSE(share_looks_secret(plain)) << plain;
}

// A server that answers every request with the same bytes, or not at all.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string answer, bool silent = false) : m_answer(std::move(answer)), m_silent(silent) {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        for (int port = kScriptedPorts[0]; port <= kScriptedPorts[1] && m_port == 0; ++port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) m_port = port;
        }
        if (m_port == 0 || listen(m_socket, 4) != 0) throw std::runtime_error("cannot listen");
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/s/copy.html"; }

private:
    void serve() {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            const int client = accept(m_socket, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char chunk[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<size_t>(n));
            }
            while (m_silent && !m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    std::string m_answer;
    bool m_silent;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string status(const std::string& line) {
    return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(ShareRequests, ServerAnswersReadAsFailures) {
    const std::string page = "<p>small</p>";
    struct {
        const char* name;
        std::string answer;
        ShareFailure put;
        ShareFailure remove;
    } cases[] = {
        {"stored", status("201 Created"), ShareFailure::None, ShareFailure::None},
        {"too large", status("413 Request Entity Too Large"), ShareFailure::TooLarge, ShareFailure::TooLarge},
        {"rate limited", status("429 Too Many Requests"), ShareFailure::Busy, ShareFailure::Busy},
        {"gone", status("404 Not Found"), ShareFailure::Refused, ShareFailure::Ended},
        {"forbidden", status("403 Forbidden"), ShareFailure::Refused, ShareFailure::Refused},
        {"garbage", std::string("\x16\x03\x01 not http at all\r\n\r\n"), ShareFailure::Refused, ShareFailure::Refused},
        {"a flood", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x'), ShareFailure::Refused,
         ShareFailure::Refused},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.answer);
        EXPECT_EQ(share_put(server.address(), page), c.put) << c.name;
        EXPECT_EQ(share_delete(server.address()), c.remove) << c.name;
    }
}

TEST(ShareRequests, SilenceAndNoServerAreOffline) {
    ShareLimits limits;
    limits.total_ms = 1500;
    {
        ScriptedServer silent(status("201 Created"), true);
        EXPECT_EQ(share_put(silent.address(), "<p>x</p>", limits), ShareFailure::Offline);
    }
    // A port held bound but not listening: nothing answers there, and no
    // other test's server can take it meanwhile (a closed one's could).
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/s/copy.html";
    EXPECT_EQ(share_put(address, "<p>x</p>", limits), ShareFailure::Offline);
    EXPECT_EQ(share_delete(address, limits), ShareFailure::Offline);
    ::close(held);
}

// nginx serving a temp folder over WebDAV (PUT and DELETE) on 127.0.0.1.
class Nginx {
public:
    explicit Nginx(const std::string& root) : m_root(root) {
        for (int port = kNginxPorts[0]; port <= kNginxPorts[1] && !m_pid; ++port) {
            if (!port_free(port)) continue;
            const std::string conf = m_dir.path() + "/nginx.conf";
            std::ofstream(conf) << "daemon off; master_process off; worker_processes 1;\n"
                                << "pid " << m_dir.path() << "/nginx.pid;\n"
                                << "error_log " << m_dir.path() << "/error.log;\n"
                                << "events { worker_connections 16; }\n"
                                << "http {\n access_log off;\n"
                                << " client_body_temp_path " << m_dir.path() << "/body;\n"
                                << " proxy_temp_path " << m_dir.path() << "/proxy;\n"
                                << " fastcgi_temp_path " << m_dir.path() << "/fastcgi;\n"
                                << " uwsgi_temp_path " << m_dir.path() << "/uwsgi;\n"
                                << " scgi_temp_path " << m_dir.path() << "/scgi;\n"
                                << " client_max_body_size 11m;\n"
                                << " server {\n  listen 127.0.0.1:" << port << ";\n  root " << m_root << ";\n"
                                << "  location /s/ { dav_methods PUT DELETE; dav_access user:rw; }\n }\n}\n";
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/usr/sbin/nginx", "nginx", "-e", (m_dir.path() + "/error.log").c_str(), "-p",
                      m_dir.path().c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            // Started once it wrote its pid file, which it does after taking
            // the port; a test beside this one may have taken the port first,
            // and then this nginx ends and the next port is tried. Generous:
            // a loaded machine starts it slowly.
            const std::string pid_file = m_dir.path() + "/nginx.pid";
            bool ended = false;
            for (int i = 0; i < 600 && !ended; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    ended = true;
                    break;
                }
                std::error_code missing;
                if (const auto size = std::filesystem::file_size(pid_file, missing); !missing && size > 0) {
                    m_pid = pid;
                    m_port = port;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!m_pid && !ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        // Answering as well: the pid file comes just before the first accept.
        for (int i = 0; i < 300 && m_pid && !port_free(m_port, true); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Nginx() {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string folder() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/s/"; }

private:
    // Free when nothing accepts a connection on it (with `listening`, the opposite).
    static bool port_free(int port, bool listening = false) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return listening ? connected : !connected;
    }
    TempDir m_dir;
    std::string m_root;
    pid_t m_pid = 0;
    int m_port = 0;
};

class ShareLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host = open_test_host({m_data.path(), "1.0.2", [this] { return m_now_ms; }});
        fs::create_directories(m_served.path() + "/s");
    }
    Json call(const std::string& method, const Json& params) { return answer_of(*m_host, method, params); }
    std::string note(const std::string& title, const std::string& text) {
        return call("noteSave", {{"id", nullptr}, {"title", title}, {"content", text}, {"tags", Json::array()},
                                 {"force", true}})
            .at("id");
    }
    fs::path served(const std::string& url) const {
        return fs::path(m_served.path()) / "s" / url.substr(url.rfind('/') + 1, url.find('#') - url.rfind('/') - 1);
    }
    static std::string fragment(const std::string& url) { return url.substr(url.find('#') + 1); }

    TempDir m_data;
    TempDir m_served;
    int64_t m_now_ms = 1'760'000'000'000;
    std::unique_ptr<Host> m_host;
};

TEST_F(ShareLinksTest, CreateUpdateAndStopAgainstAWebDavServer) {
    Nginx nginx(m_served.path());
    const std::string id = note("Trip plan", "Meet at noon");
    // No server set: the note cannot be shared, and nothing is sent.
    EXPECT_EQ(call("sharePreview", {{"id", id}}).at("shareable"), false);
    call("setSetting", {{"key", "shareServer"}, {"value", nginx.folder()}});
    Json preview = call("sharePreview", {{"id", id}});
    EXPECT_EQ(preview,
              (Json{{"existing", nullptr}, {"secret", false}, {"shareable", true}, {"server", nginx.folder()}}));

    const Json link = call("shareCreate", {{"id", id}}).at("link");
    const std::string url = link.at("url");
    EXPECT_TRUE(url.starts_with(nginx.folder())) << url;
    EXPECT_EQ(link.at("title"), "Trip plan");
    EXPECT_EQ(link.at("kind"), "note");
    EXPECT_EQ(link.at("source"), id);
    EXPECT_EQ(link.at("expiresMs"), m_now_ms + kShareLifetimeMs);
    auto copy = open_page(read_file(served(url)), fragment(url));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->at("html").get<std::string>().find("Meet at noon"), std::string::npos);
    EXPECT_EQ(call("sharePreview", {{"id", id}}).at("existing"), link);

    // An update puts the new text under the same link and key.
    call("noteSave", {{"id", id}, {"title", "Trip plan"}, {"content", "Meet at one"}, {"force", true}});
    m_now_ms += 60'000;
    const Json updated = call("shareUpdate", {{"id", link.at("id")}}).at("link");
    EXPECT_EQ(updated.at("url"), url);
    EXPECT_EQ(updated.at("updatedMs"), m_now_ms);
    copy = open_page(read_file(served(url)), fragment(url));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->at("html").get<std::string>().find("Meet at one"), std::string::npos);
    EXPECT_EQ(call("shareLinks", Json::object()), Json::array({updated}));

    EXPECT_EQ(call("shareStop", {{"id", link.at("id")}}), (Json{{"stopped", true}}));
    EXPECT_FALSE(fs::exists(served(url)));
    EXPECT_EQ(call("shareLinks", Json::object()), Json::array());
    EXPECT_EQ(call("shareStop", {{"id", link.at("id")}}), (Json{{"failure", "ended"}}));
    EXPECT_EQ(call("shareUpdate", {{"id", link.at("id")}}), (Json{{"failure", "ended"}}));
}

TEST_F(ShareLinksTest, EndedLinksAndFailuresKeepOrForgetTheRightRecords) {
    Nginx nginx(m_served.path());
    call("setSetting", {{"key", "shareServer"}, {"value", nginx.folder()}});
    const std::string id = note("Chart", "```chart\ntype: bar\n| a | 1 |\n```\n");
    const Json link = call("shareCreate", {{"id", id}}).at("link");
    EXPECT_EQ(link.at("kind"), "chart");

    // A copy removed from the server behind our back: stopping says it ended.
    fs::remove(served(link.at("url").get<std::string>()));
    EXPECT_EQ(call("shareStop", {{"id", link.at("id")}}), (Json{{"failure", "ended"}}));

    // Past its 60 days a link cannot be updated, and its copy goes.
    const Json old = call("shareCreate", {{"id", id}}).at("link");
    m_now_ms += kShareLifetimeMs;
    EXPECT_EQ(call("shareUpdate", {{"id", old.at("id")}}), (Json{{"failure", "ended"}}));
    EXPECT_FALSE(fs::exists(served(old.at("url").get<std::string>())));
    EXPECT_EQ(call("shareLinks", Json::object()), Json::array());

    // A server that is gone: offline, and the link made before is kept.
    const Json kept = call("shareCreate", {{"id", id}}).at("link");
    call("setSetting", {{"key", "shareServer"}, {"value", "http://127.0.0.1:1/s/"}});
    EXPECT_EQ(call("shareCreate", {{"id", id}}), (Json{{"failure", "offline"}}));
    EXPECT_EQ(call("shareStop", {{"id", kept.at("id")}}).at("stopped"), true) << "a copy is stopped where it was made";
    EXPECT_EQ(call("shareUpdate", {{"id", "nope"}}), (Json{{"failure", "ended"}}));
}

// An ended link's copy leaves the server by the host's timed work, at start
// and later, without waiting for another link to be made; until it is gone
// the link stays listed, so the person can still stop it.
TEST_F(ShareLinksTest, EndedCopiesLeaveTheServerByTheTickAndStayListedUntilThen) {
    Nginx nginx(m_served.path());
    call("setSetting", {{"key", "shareServer"}, {"value", nginx.folder()}});
    const std::string id = note("Trip plan", "Meet at noon");
    // One made just now, then five made while the host's clock stood 61 days back.
    const int64_t today = m_now_ms;
    m_now_ms = today - 1000;
    const Json fresh = call("shareCreate", {{"id", id}}).at("link");
    m_now_ms = today - 61LL * 24 * 60 * 60 * 1000;
    std::vector<Json> links;
    for (int i = 0; i < 5; ++i, m_now_ms += 1000) links.push_back(call("shareCreate", {{"id", id}}).at("link"));
    m_now_ms = today;
    // A host started now: the ended links are listed while their copies are still served.
    m_host.reset();
    m_host = open_test_host({m_data.path(), "1.0.2", [this] { return m_now_ms; }});
    EXPECT_EQ(call("shareLinks", Json::object()).size(), 6u);
    // Its first tick removes the oldest copy, and the next ticks the others, one each.
    m_host->tick();
    EXPECT_FALSE(fs::exists(served(links[0].at("url").get<std::string>())));
    EXPECT_TRUE(fs::exists(served(links[4].at("url").get<std::string>())));
    EXPECT_EQ(call("shareLinks", Json::object()).size(), 5u);
    for (int tick = 0; tick < 4; ++tick) {
        m_now_ms += 1000;
        m_host->tick();
    }
    for (const Json& link : links) {
        const std::string url = link.at("url");
        EXPECT_FALSE(fs::exists(served(url))) << url;
    }
    EXPECT_TRUE(fs::exists(served(fresh.at("url").get<std::string>())));
    EXPECT_EQ(call("shareLinks", Json::object()), Json::array({fresh}));

    // The one still running ends in time and goes by a later tick alone.
    m_now_ms += kShareLifetimeMs;
    m_host->tick();
    m_now_ms += 60 * 1000;
    m_host->tick();
    EXPECT_FALSE(fs::exists(served(fresh.at("url").get<std::string>())));
    EXPECT_EQ(call("shareLinks", Json::object()), Json::array());
}

TEST_F(ShareLinksTest, ADiagramIsSharedAsItsDrawing) {
    Nginx nginx(m_served.path());
    call("setSetting", {{"key", "shareServer"}, {"value", nginx.folder()}});
    const std::string id = call("diagramNew", {{"mermaid", "flowchart LR\n  a[Pack bags] --> b[Catch train]\n"}}).at("id");
    call("noteSave", {{"id", id}, {"title", "Trip <route>"}, {"content", ""}, {"force", true}});
    EXPECT_EQ(call("sharePreview", {{"id", id}}).at("shareable"), true);

    const Json link = call("shareCreate", {{"id", id}}).at("link");
    EXPECT_EQ(link.at("kind"), "diagram");
    EXPECT_EQ(link.at("source"), id);
    const std::string url = link.at("url");
    auto copy = open_page(read_file(served(url)), fragment(url));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->at("title"), "Trip <route>");
    // The page shows the host's drawing as a picture, titled by its alt text,
    // and not the shapes' words as text.
    const std::string html = copy->at("html");
    EXPECT_TRUE(html.starts_with("<p><img alt=\"Trip &lt;route&gt;\" src=\"data:image/svg+xml;base64,")) << html;
    const std::string svg = from_base64(between(html, "base64,", "\""));
    EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 200);
    EXPECT_TRUE(svg.ends_with("</svg>"));
    for (const char* words : {"Pack bags", "Catch train"}) EXPECT_NE(svg.find(words), std::string::npos) << words;
    EXPECT_EQ(html.find("Pack bags"), std::string::npos);

    // A new shape reaches the same link on update, still a diagram.
    const Json shape = call("diagramOp", {{"id", id}, {"op", {{"kind", "add"}, {"shape", "rounded"}}}}).at("select");
    call("diagramOp", {{"id", id}, {"op", {{"kind", "text"}, {"id", shape}, {"text", "Find seat"}}}});
    const Json updated = call("shareUpdate", {{"id", link.at("id")}}).at("link");
    EXPECT_EQ(updated.at("kind"), "diagram");
    copy = open_page(read_file(served(url)), fragment(url));
    ASSERT_TRUE(copy);
    EXPECT_NE(from_base64(between(copy->at("html").get<std::string>(), "base64,", "\"")).find("Find seat"),
              std::string::npos);
    EXPECT_EQ(call("shareLinks", Json::object()).at(0).at("kind"), "diagram");
}

TEST_F(ShareLinksTest, ANoteOverTenMegabytesIsTooLargeBeforeAnythingIsSent) {
    // No server listens at this address: tooLarge, not offline, shows nothing went out.
    call("setSetting", {{"key", "shareServer"}, {"value", "http://127.0.0.1:1/s/"}});
    const std::string id = note("Big", std::string(kShareMaxBytes, 'a'));
    EXPECT_EQ(call("shareCreate", {{"id", id}}), (Json{{"failure", "tooLarge"}}));
    EXPECT_EQ(call("sharePreview", {{"id", id}}).at("secret"), false);
}

}  // namespace
}  // namespace qf::host::test
