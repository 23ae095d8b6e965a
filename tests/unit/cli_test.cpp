// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "client/client.h"
#include "client/terminal_text.h"
#include "control/requests.h"
#include "control/server.h"
#include "control/token.h"
#include "deep_links/deep_links.h"
#include "gnome/gnome.h"
#include "common/picture_codec.h"
#include "config/data_folder.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_host.h"
#include "fakes/fake_private_files.h"
#include "fakes/fake_random.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_web_shell.h"
#include "fakes/log_capture.h"

namespace qf {
namespace {

// The drawer and the Notes window as requests open them, noted in order:
// "drawer" (opened on no view), "drawer:<view>" (opened or switched to a
// view), "notes" (the Notes window built).
class ViewShell final : public FakeWebShell {
public:
    // The drawer's two events carry a "view" member: null is noted as plain "drawer", a text such
    // as "label:7" as "drawer:label:7". A payload without that member would throw at this point.
    // The event is then passed on to the base fake, so its own bookkeeping still sees it.
    Result<void> emit_all(std::string_view event, const Json& payload) override {
        if (event == "picker-opened" || event == "picker-view") {
            const Json& view = payload.at("view");
            note(view.is_null() ? "drawer" : "drawer:" + view.get<std::string>());
        }
        return FakeWebShell::emit_all(event, payload);
    }
    // Just the label "notes" is noted. The hidden "picker" window that Rig::make creates passes
    // through here too and leaves no entry, so a new rig starts with an empty list.
    Result<void> create_window(const WindowSpec& spec) override {
        if (spec.label == "notes") note("notes");
        return FakeWebShell::create_window(spec);
    }
    // Returns a copy made under the lock, so a test can compare the list even if a request's
    // thread is adding to it.
    std::vector<std::string> views() const {
        std::lock_guard lock(m_views_mutex);
        return m_views;
    }

private:
    void note(std::string view) {
        std::lock_guard lock(m_views_mutex);
        m_views.push_back(std::move(view));
    }

    // Mutable because views() is const and still has to lock it.
    mutable std::mutex m_views_mutex;
    std::vector<std::string> m_views;
};

// An app wired to fakes, its drawer hidden. The App lives inside the rig, so
// threads that keep an AppHandle also keep the fakes alive.
struct Rig {
    // The app is declared after the fakes, so it is destroyed before them. Its platform holds
    // plain pointers to these members, which would dangle if the order were turned round.
    FakeClock clock;
    FakeEnvironment env;
    FakeHost host;
    ViewShell web;
    FakeClipboard clipboard;
    FakeThreads threads;
    App app;

    // The rig is made on the heap and handed out as a shared pointer because the app stores the
    // addresses of its members: a rig that was moved or copied would leave the app pointing at the
    // old fakes.
    static std::shared_ptr<Rig> make() {
        auto rig = std::make_shared<Rig>();
        rig->app.platform.clock = &rig->clock;
        rig->app.platform.threads = &rig->threads;
        rig->app.platform.environment = &rig->env;
        rig->app.host = &rig->host;
        rig->web.install(rig->app.platform);
        rig->app.platform.clipboard = &rig->clipboard;
        WindowSpec picker;
        picker.label = "picker";
        picker.visible = false;
        (void)rig->web.create_window(picker);
        return rig;
    }

    // The handle points at the app but shares the rig's reference count (the aliasing constructor
    // of shared_ptr). Each AppHandle therefore counts as one owner of the whole rig, which is what
    // settle() measures. `self` has to be the pointer that owns this very rig.
    AppHandle handle(const std::shared_ptr<Rig>& self) { return AppHandle(self, &self->app); }

    std::vector<std::string> seen_views() { return web.views(); }

    // Runs the threads requests started (the Notes window's fallback waits
    // on the fake clock, which jumps) to their ends: then only the test's
    // own `holds` of the rig are left.
    static void settle(const std::shared_ptr<Rig>& self, long holds) {
        self->threads.run_all();
        // `self` comes by reference and adds no owner of its own. A count above `holds` means that
        // some closure or thread still keeps an AppHandle after its work ended.
        EXPECT_EQ(self.use_count(), holds);
    }
};

class CliRequests : public ::testing::Test {
protected:
    // The two owners are the fixture's own members: `rig`, and `app`, which shares the rig's
    // count.
    void TearDown() override { Rig::settle(rig, 2); }

    // Must stay above `app`: members are initialised in the order they are declared, and `app` is
    // made from this pointer.
    std::shared_ptr<Rig> rig = Rig::make();
    AppHandle app = rig->handle(rig);

    // Goes straight to the request handler, with no socket, token or client in between. What comes
    // back is the JSON answer before anything turns it into an exit status or printed text.
    Json run(std::vector<std::string> args, std::string input = "") { return handle_cli_request(app, args, input); }
};

// The answer of the verbs the app carries out itself, such as search-view and the gnome ones. They
// give it even when the work behind them failed or was refused, so tests that compare with it also
// have to look at the log, the views or the host's calls.
const Json kDone = Json{{"code", 0}, {"out", ""}};

TEST_F(CliRequests, DeepLinksBecomeTheirVerbsAndGoToTheHost) {
    struct Row {
        std::string link;
        std::string verb;
    } rows[] = {
        {"quillfern://", "open"},
        {"quillfern:///", "open"},
        {"quillfern://open/", "open"},
        {"quillfern://Emoji/", "emoji"},
        {"quillfern://emoji?x=1", "emoji"},  // the query matters only for search
        {"quillfern://notes", "notes"},
        {"quillfern://SNIPPETS", "snippets"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        // A rig for each row, so that the host's call list holds this row's request alone and the
        // count of one below means something.
        auto r = Rig::make();
        r->host.answer("cli", Json{{"code", 0}, {"out", "ok"}});
        // The argument after the link must not reach the host: a link stands for its verb and
        // nothing more. The input is kept, as the check on the parameters shows.
        const Json reply = handle_cli_request(r->handle(r), {row.link, "dropped"}, "in");
        EXPECT_EQ(reply, (Json{{"code", 0}, {"out", "ok"}}));
        const auto calls = r->host.calls_of("cli");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].params, (Json{{"args", {row.verb}}, {"input", "in"}}));
    }
}

// A link has to match as a whole. "emoji#top" is not cut at the fragment the way "emoji?x=1" is
// cut at the query, and "search/x" is not taken for a search, though a single closing slash is
// allowed in "open/".
TEST_F(CliRequests, UnknownLinksAnswerSixtyFourWithoutAskingTheHost) {
    for (const std::string link : {"quillfern://settings", "quillfern://emoji#top", "quillfern://search/x"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(run({link}), (Json{{"code", 64}, {"out", "That link is not one Quillfern knows"}}));
    }
    EXPECT_TRUE(rig->host.calls().empty());
}

// The scheme is compared with its case, unlike the verb behind it, where "Emoji" and "SNIPPETS"
// are accepted. In capitals the text is no link, so the host gets it unchanged and its own refusal
// comes back.
TEST_F(CliRequests, CapitalSchemeIsATypedArgument) {
    rig->host.answer("cli", Json{{"code", 1}, {"out", "unknown verb"}});
    EXPECT_EQ(run({"QUILLFERN://emoji"}), (Json{{"code", 1}, {"out", "unknown verb"}}));
    EXPECT_EQ(rig->host.calls_of("cli").at(0).params["args"], Json::array({"QUILLFERN://emoji"}));
}

// In the query both %20 and "+" mean a space, so "q=a%20b+c" searches for "a b c". The first "q"
// counts and later ones are ignored; without one the drawer opens on an empty search. The
// search-view verb likewise takes its first argument and drops the rest.
TEST_F(CliRequests, SearchLinksAndSearchViewOpenTheDrawerOnTheWords) {
    struct Row {
        std::vector<std::string> args;
        std::string view;
    } rows[] = {
        {{"quillfern://search?q=a%20b+c"}, "drawer:search:a b c"},
        {{"quillfern://search?lang=en&q=caf%C3%A9&q=no"}, "drawer:search:café"},
        {{"quillfern://search"}, "drawer:search:"},
        {{"quillfern://search?lang=en"}, "drawer:search:"},
        {{"search-view", "first", "second"}, "drawer:search:first"},
        {{"search-view"}, "drawer:search:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        auto r = Rig::make();
        EXPECT_EQ(handle_cli_request(r->handle(r), row.args, ""), kDone);
        // The drawer is opened on a thread the request started, which the fake holds back until
        // this call. Without it the list of views would still be empty.
        r->threads.run_all();
        EXPECT_EQ(r->seen_views(), std::vector<std::string>{row.view});
        // Searches are settled inside the app: neither form asks the host, so they work while it
        // is away.
        EXPECT_TRUE(r->host.calls().empty());
    }
}

// Escapes are turned into bytes first, and the result is then made valid UTF-8 with U+FFFD (EF BF
// BD) where it is not. A percent sign without two hex digits behind it stays and reading goes on
// at the next character: in "%%41" the first sign is kept and "%41" becomes "A", which gives "%A".
TEST(PercentDecode, DecodesBytesAndKeepsWhatIsNotAnEscape) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"a%20b+c", "a b c"},
        {"caf%C3%a9", "café"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%E2%82", "\xEF\xBF\xBD"},          // a cut sequence is one replacement
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
        {"%%41", "%A"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(percent_decode(row.in), row.out);
    }
}

TEST_F(CliRequests, HostAnswerIsForwardedAndItsCopyAndViewActedOn) {
    const Json answer{{"code", 0}, {"out", "copied"}, {"copy", "hello"}, {"view", "all"}};
    rig->host.answer("cli", answer);
    // The answer goes back whole, with "copy" and "view" still in it; acting on them takes nothing
    // out.
    EXPECT_EQ(run({"copy", "1"}), answer);
    ASSERT_TRUE(rig->clipboard.last_write().has_value());
    EXPECT_EQ(rig->clipboard.last_write()->kind, "write_text");
    EXPECT_EQ(rig->clipboard.last_write()->text, "hello");
    // Remembered after the one write expected in this test. If the later answers wrote anything,
    // the number would have moved on by the last check.
    const uint32_t written = rig->clipboard.sequence_number();
    rig->threads.run_all();
    EXPECT_EQ(rig->seen_views(), std::vector<std::string>{"drawer"});

    // Queued answers are used up in this order, one for each request in the loop below. The verbs
    // sent there do not matter: the view comes from the host's answer.
    rig->host.answer("cli", Json{{"code", 0}, {"out", ""}, {"view", "notes"}});
    rig->host.answer("cli", Json{{"code", 0}, {"out", ""}, {"view", "label:7"}});
    rig->host.answer("cli", Json{{"code", 0}, {"out", ""}, {"view", 3}, {"copy", false}});
    for (const char* verb : {"notes", "open", "open"}) {
        run({verb});
        rig->threads.run_all();
    }
    // The view "all" opened the drawer on no particular view, "notes" built the Notes window, and
    // "label:7" was handed on as it is. The number 3 is no text and opened nothing, so three
    // entries stand for four answers.
    EXPECT_EQ(rig->seen_views(), (std::vector<std::string>{"drawer", "notes", "drawer:label:7"}));
    EXPECT_EQ(rig->clipboard.sequence_number(), written);  // a copy that is no text writes nothing
}

// The first opening of the drawer waits for its page: the answer goes out
// before the window opens, on a thread of its own, or here without one.
TEST_F(CliRequests, ViewsAnswerBeforeTheirWindowsOpen) {
    rig->host.always("cli", Json{{"code", 0}, {"out", ""}, {"view", "all"}});
    EXPECT_EQ(run({"open"}), (Json{{"code", 0}, {"out", ""}, {"view", "all"}}));
    EXPECT_EQ(run({"search-view", "x"}), kDone);
    // Both requests have answered by now, yet nothing is open, because their threads have not run.
    // Opening on the calling thread would hold the client back until the page was ready.
    EXPECT_TRUE(rig->seen_views().empty());
    EXPECT_EQ(rig->threads.started(), (std::vector<std::string>{"cli view", "cli view"}));
    rig->threads.run_all();
    EXPECT_EQ(rig->seen_views(), (std::vector<std::string>{"drawer", "drawer:search:x"}));

    // From here no thread can be started. run_all() is not called again, so the third view counted
    // below can only have been opened inside the request itself.
    rig->threads.fail();
    EXPECT_EQ(run({"open"})["code"], 0);
    EXPECT_EQ(rig->seen_views().size(), 3u);
}

TEST_F(CliRequests, FailedClipboardWriteDropsTheAnswerAndItsView) {
    rig->clipboard.fail_write = "The clipboard is busy";
    rig->host.answer("cli", Json{{"code", 0}, {"out", "copied"}, {"copy", "x"}, {"view", "all"}});
    // The host had answered code 0 and "copied", but that would be untrue once the write failed.
    // The caller gets code 1 with the clipboard's own message instead, and nothing of the host's
    // answer is left.
    EXPECT_EQ(run({"copy", "1"}), (Json{{"code", 1}, {"out", "The clipboard is busy"}}));
    EXPECT_TRUE(rig->seen_views().empty());
}

TEST_F(CliRequests, HostFailureAnswersItsTextWithCodeOneAndShellVerbsStillAnswerDone) {
    rig->host.fail("cli", "The host did not answer cli");
    EXPECT_EQ(run({"list"}), (Json{{"code", 1}, {"out", "The host did not answer cli"}}));
    // With no host object at all, a forwarded verb ends in code 1 just as with a host that fails.
    // The verbs below do not hand the host's state to their caller.
    rig->app.host = nullptr;
    EXPECT_EQ(run({"list"})["code"], 1);
    EXPECT_EQ(run({"search-view", "x"}), kDone);
    EXPECT_EQ(run({"quillfern://search?q=x"}), kDone);
    LogCapture log;
    EXPECT_EQ(run({"gnome-copied", "", "text"}, "x"), kDone);
    // The copy needed the host and was lost. The caller still hears "done", so this log line is
    // the only trace of it here.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[gnome] The host process is not running"});
    EXPECT_EQ(run({"gnome-hello"}), kDone);
}

TEST_F(CliRequests, NonObjectAnswersAndEmptyListsPassThrough) {
    rig->host.answer("cli", Json("just text"));
    EXPECT_EQ(run({}), Json("just text"));
    // An empty argument list has to go out as an empty JSON array, not as null or a missing
    // member. The answer is a bare text, so looking for "copy" and "view" in it must be skipped.
    EXPECT_EQ(rig->host.calls_of("cli").at(0).params, (Json{{"args", Json::array()}, {"input", ""}}));
    EXPECT_FALSE(rig->clipboard.last_write().has_value());
    EXPECT_TRUE(rig->seen_views().empty());
}

// The arguments are the verb, the program and the kind. A program fills both "source" and
// "origin"; an empty or missing one leaves both out. A kind that is missing or not known is read
// as text.
TEST_F(CliRequests, GnomeCopiedSendsTheCaptureRecordShapes) {
    // For files the input is one path to a line: carriage returns and empty lines go, so
    // "/a\r\n\n/b\n" becomes "/a" and "/b", with "/a\n/b" as the text. A list without lines is
    // still sent, while an empty text is not. A concealed copy is reported without its content or
    // its program.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::optional<Json> sent;  // nothing: no request at all
    } rows[] = {
        {"text", {"gnome-copied", "org.app", "text"}, "hi", Json{{"text", "hi"}, {"source", "org.app"}, {"origin", "org.app"}}},
        {"no kind is text", {"gnome-copied"}, "hi", Json{{"text", "hi"}}},
        {"other kind is text", {"gnome-copied", "", "weird"}, "hi", Json{{"text", "hi"}}},
        {"empty text sends nothing", {"gnome-copied", "org.app"}, "", std::nullopt},
        {"files", {"gnome-copied", "org.app", "files"}, "/a\r\n\n/b\n", Json{{"files", {"/a", "/b"}}, {"text", "/a\n/b"}, {"source", "org.app"}, {"origin", "org.app"}}},
        {"files without lines", {"gnome-copied", "", "files"}, "", Json{{"files", Json::array()}, {"text", ""}}},
        {"concealed", {"gnome-copied", "org.app", "concealed"}, "secret", Json{{"concealed", true}, {"text", ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = Rig::make();
        r->host.always("copied", Json());
        EXPECT_EQ(handle_cli_request(r->handle(r), row.args, row.input), kDone);
        const auto calls = r->host.calls_of("copied");
        // For a row without a record the check is that the host was not called at all, which is
        // different from a record with an empty text.
        if (!row.sent) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].params, *row.sent);
    }
}

TEST_F(CliRequests, GnomeCopiedFailureIsLogged) {
    LogCapture log;
    rig->host.fail("copied", "The host process stopped");
    EXPECT_EQ(run({"gnome-copied", "", "text"}, "x"), kDone);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[gnome] The host process stopped"});
}

class GnomePicture : public CliRequests {
protected:
    void SetUp() override {
        // The seed and the fixture's address keep the folders of test processes running side by
        // side apart.
        dir = std::filesystem::temp_directory_path() / ("qf-gnome-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
        // Set with a closing slash, while the path that is taken below has two slashes before the
        // file name. Neither spelling may keep the folder from being recognised.
        rig->env.variables["XDG_RUNTIME_DIR"] = dir.string() + "/";
        // A real picture, so that a taken one reaches the picture plan.
        const auto png = encode_png_rgba(1, 1, {1, 2, 3, 255});
        // One name that fits and two near misses, all with the same valid content. A refusal can
        // then only come from the name, not from a picture that cannot be read.
        for (const char* name : {"quillfern-gnome-1.png", "quillfern-gnome-1.PNG", "other-1.png"})
            std::ofstream(dir / name, std::ios::binary) << *png;
        // The name fits the pattern but belongs to a folder, so a check of the name alone would
        // let it through.
        std::filesystem::create_directory(dir / "quillfern-gnome-d.png");
        rig->host.always("picturePlan", Json{{"skip", true}});
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The sources the picture plan was asked about, once the hand-offs (on
    // threads of their own) ran.
    std::vector<std::string> planned() {
        rig->threads.run_all();
        std::vector<std::string> sources;
        for (const auto& call : rig->host.calls_of("picturePlan")) sources.push_back(call.params.at("source"));
        return sources;
    }

    std::filesystem::path dir;
};

TEST_F(GnomePicture, OnlyTheExtensionsOwnFilesInTheRuntimeFolderAreTaken) {
    const std::string d = dir.string();
    // Each path breaks one condition: the ending in capitals, another prefix, no such file, a
    // folder, a way round through "..", another folder, and no folder at all. The ".." path is
    // refused as written, although it names the file that is taken later.
    struct Row {
        std::string path;
    } refused[] = {
        {d + "/quillfern-gnome-1.PNG"},
        {d + "/other-1.png"},
        {d + "/quillfern-gnome-missing.png"},
        {d + "/quillfern-gnome-d.png"},  // a folder
        {d + "/sub/../quillfern-gnome-1.png"},
        {"/tmp/quillfern-gnome-1.png"},
        {"quillfern-gnome-1.png"},  // no parent folder
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(run({"gnome-picture", "src", row.path}), kDone);
    }
    EXPECT_EQ(run({"gnome-picture", "src"}), kDone);
    // Refusals are decided before a thread is started, so an empty list here shows that none of
    // the paths above got as far as the hand-off.
    EXPECT_TRUE(rig->threads.started().empty());
    EXPECT_EQ(run({"gnome-picture", "org.app", d + "//quillfern-gnome-1.png"}), kDone);
    EXPECT_EQ(rig->threads.started(), std::vector<std::string>{"gnome picture"});
    EXPECT_EQ(planned(), std::vector<std::string>{"org.app"});
    // The taken file is gone once handed on; the refused ones stay.
    EXPECT_FALSE(std::filesystem::exists(dir / "quillfern-gnome-1.png"));
    for (const char* name : {"quillfern-gnome-1.PNG", "other-1.png", "quillfern-gnome-d.png"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(GnomePicture, NothingIsTakenWithoutARuntimeFolder) {
    rig->env.variables["XDG_RUNTIME_DIR"] = "";
    // This is the file the test above takes. With the variable empty there is no folder to compare
    // with, so even a fitting name is refused and the file stays on disk.
    EXPECT_EQ(run({"gnome-picture", "src", dir.string() + "/quillfern-gnome-1.png"}), kDone);
    EXPECT_TRUE(rig->threads.started().empty());
    EXPECT_TRUE(planned().empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "quillfern-gnome-1.png"));
}

TEST(GnomeSession, HelloWindowIsNinetySecondsOnTheMonotonicClock) {
    auto rig = Rig::make();
    // The odd capitals are deliberate: the session type is compared without regard to case.
    rig->env.variables["XDG_SESSION_TYPE"] = "WayLand";
    EXPECT_FALSE(gnome_extension_connected(rig->app));
    EXPECT_EQ(handle_cli_request(rig->handle(rig), {"gnome-hello"}, ""), (Json{{"code", 0}, {"out", ""}}));
    EXPECT_TRUE(gnome_extension_connected(rig->app));
    rig->clock.set_unix_ms(0);  // a wall clock set back changes nothing
    // The window leaves out its own end: 89,999 ms after the greeting the extension still counts
    // as connected, and one more millisecond, at 90,000, it does not.
    rig->clock.advance(std::chrono::milliseconds(89'999));
    EXPECT_TRUE(gnome_extension_connected(rig->app));
    rig->clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(gnome_extension_connected(rig->app));
    // A new greeting starts the window again from the present time, also after the last one has
    // run out.
    record_gnome_hello(rig->app);
    EXPECT_TRUE(gnome_extension_connected(rig->app));
    // The greeting is still fresh here. It counts in a Wayland session only, so both conditions
    // have to hold at once.
    rig->env.variables["XDG_SESSION_TYPE"] = "x11";
    EXPECT_FALSE(gnome_extension_connected(rig->app));
}

// A data home that is set but empty must fall back to the home folder; taken as it is, it would
// give a path starting at the root. With neither variable there is no folder to name, and the
// session type needs the exact word: a stray byte behind "wayland" makes it something else.
TEST(GnomeSession, WaylandAndExtensionFolderFollowTheEnvironment) {
    struct Row {
        const char* name;
        std::map<std::string, std::string, std::less<>> vars;
        bool wayland;
        std::optional<std::string> dir;
    } rows[] = {
        {"xdg data home", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}, {"XDG_SESSION_TYPE", "wayland"}}, true,
         "/d/gnome-shell/extensions/connector@quillfernapp.com"},
        {"empty data home counts as unset", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}, {"XDG_SESSION_TYPE", "x11"}}, false,
         "/h/.local/share/gnome-shell/extensions/connector@quillfernapp.com"},
        {"neither", {{"XDG_SESSION_TYPE", "wayland\xFF"}}, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEnvironment env;
        env.variables = row.vars;
        EXPECT_EQ(is_wayland(env), row.wayland);
        EXPECT_EQ(gnome_extension_dir(env), row.dir);
    }
}

TEST(StartAction, RunsOnceAfterOneAndAHalfSecondsAndDropsTheReply) {
    auto rig = Rig::make();
    rig->host.always("cli", Json{{"code", 0}, {"out", ""}, {"view", "notes"}});
    {
        // Lets the fake clock jump over the pause instead of blocking this thread. It covers the
        // call alone, so that later steps do not skip time unnoticed.
        FakeClock::JumpingSleeps jumping;
        run_start_action(rig->handle(rig), std::vector<std::string>{"notes"});
    }
    // One pause of 1.5 s, then the request.
    EXPECT_EQ(rig->clock.sleeps(), std::vector<Clock::Duration>{std::chrono::milliseconds(1'500)});
    // Read before run_all(), so the pause and the request both took place within the call. The
    // thread that is run afterwards is the one opening the view.
    const auto calls = rig->host.calls_of("cli");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params, (Json{{"args", {"notes"}}, {"input", ""}}));
    rig->threads.run_all();
    EXPECT_EQ(rig->seen_views(), std::vector<std::string>{"notes"});
    // One owner this time: the handle given to the action was a temporary and must not have been
    // kept anywhere.
    Rig::settle(rig, 1);
}

// A line that is not one valid JSON value counts as no answer, which is kept apart from an answer
// without a usable code: that one gives 1. Only an integer within signed 64 bits is used, cut to
// 32 bits, so 4294967297 (2^32 + 1) becomes 1, while 2.5, 1e2, "0" and true are no integers and
// give 1 as well.
TEST(CliReply, CodeAndTextAreReadAsTheClientPrintsThem) {
    struct Row {
        std::string line;
        std::optional<int32_t> code;  // nothing: not answered
        std::string text;
    } rows[] = {
        {"{\"code\":0,\"out\":\"hi\"}\n", 0, "hi"},
        {"{\"code\":-1,\"out\":\"x\"}", -1, "x"},
        {"{\"code\":4294967296}", 0, ""},  // cut to its low 32 bits
        {"{\"code\":4294967297}", 1, ""},
        {"{\"code\":2.5}", 1, ""},
        {"{\"code\":1e2}", 1, ""},
        {"{\"code\":\"0\"}", 1, ""},
        {"{\"code\":true}", 1, ""},
        {"{\"code\":9223372036854775808}", 1, ""},  // beyond signed 64 bits
        {"{\"out\":\"no code\"}", 1, "no code"},
        {" [1] \r\n", 1, ""},
        {"", std::nullopt, ""},  // what a refused token leaves
        {"{\"code\":0,\"out\":\"\xFF\"}", std::nullopt, ""},
        {"{\"code\":0} {}", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto answer = read_cli_reply(row.line);
        ASSERT_EQ(answer.has_value(), row.code.has_value());
        // Code and text have nothing to be compared with when the row expects no answer, and
        // reading them from an empty optional would be undefined.
        if (!answer) continue;
        EXPECT_EQ(answer->code, *row.code);
        EXPECT_EQ(answer->text, row.text);
    }
}

TEST(TerminalText, ControlCharactersBecomeVisibleEscapesAndTheRestStays) {
    // Some literals below are split in two because a hex escape in C++ takes in each hex digit
    // that follows: "\x9b2J" would be read as the single value 9b2. The text with a zero byte is
    // given its length, since it would otherwise end at that byte.
    struct Row {
        std::string text;
        std::string shown;
    } rows[] = {
        // A terminal's clipboard, title and screen: OSC, CSI, BEL, ESC.
        {"\x1b]52;c;aGVsbG8=\x07", "\\x1b]52;c;aGVsbG8=\\x07"},
        {"\x1b]0;pwned\x1b\\", "\\x1b]0;pwned\\x1b\\"},
        {"\x1b[2Jgone", "\\x1b[2Jgone"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"a\bb\x7f", "a\\x08b\\x7f"},
        // The C1 controls, as characters: CSI, OSC, NEL.
        {"\xc2\x9b" "2J \xc2\x9d" "0;t \xc2\x85", "\\u009b2J \\u009d0;t \\u0085"},
        // Tabs and line ends keep the output's shape; a lone carriage return
        // would write over the line.
        {"1\tone\n2\ttwo\n", "1\tone\n2\ttwo\n"},
        {"win\r\nline", "win\r\nline"},
        {"shown\rhidden", "shown\\x0dhidden"},
        {"end\r", "end\\x0d"},
        // Characters, the first past the C1 range among them, and backslashes.
        {"\xc2\xa0" "é → 日本 😀 \\x1b \xe2\x80\xae", "\xc2\xa0" "é → 日本 😀 \\x1b \xe2\x80\xae"},
        // Bytes that begin no character (not sent by the app, which sends UTF-8).
        {"\xff" "a\xc2", "\\xffa\\xc2"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        EXPECT_EQ(terminal_text(row.text), row.shown);
    }
}

// Linux passes on the low eight bits of an exit status: 257 leaves 1 and -1 leaves 255. For 256,
// -256 and 512 they are all zero, which a script would take for success, so the status becomes 1.
// Only code 0 gives 0.
TEST(CliExitStatus, LinuxKeepsTheLowEightBitsButNeverTurnsAFailureIntoSuccess) {
    struct Row {
        int32_t code;
        int status;
    } rows[] = {{0, 0}, {1, 1}, {3, 3}, {64, 64}, {255, 255}, {-1, 255}, {257, 1}, {256, 1}, {-256, 1}, {512, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(cli_exit_status(row.code), row.status);
    }
}

// The process id has to be a whole number from 1 to 2147483647, the largest a signed 32-bit value
// holds; one more is refused, and so is 4242.0, which JSON reads as a fraction. The path must not
// be empty, but the token may be, and members that are not known are ignored.
TEST(CliEndpoint, OnlyASocketAProcessIdAndATextTokenAreUsable) {
    struct Row {
        std::string text;
        bool usable;
    } rows[] = {
        {R"({"path":"/run/s","pid":4242,"token":"abc","extra":1})", true},
        {R"({"path":"/run/s","pid":2147483647,"token":""})", true},
        {R"({"path":"","pid":4242,"token":"t"})", false},
        {R"({"path":5,"pid":4242,"token":"t"})", false},
        {R"({"path":"/run/s","pid":0,"token":"t"})", false},
        {R"({"path":"/run/s","pid":-1,"token":"t"})", false},
        {R"({"path":"/run/s","pid":2147483648,"token":"t"})", false},
        {R"({"path":"/run/s","pid":4242.0,"token":"t"})", false},
        {R"({"path":"/run/s","pid":"4242","token":"t"})", false},
        {R"({"path":"/run/s","pid":4242,"token":5})", false},
        {R"({"path":"/run/s","token":"t"})", false},
        {R"({"port":8080,"token":"t"})", false},
        {"not json", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_cli_endpoint(row.text).has_value(), row.usable);
    }
    EXPECT_EQ(cli_endpoint_json(CliEndpoint{"/run/s", 4242, "00ff"}), R"({"path":"/run/s","pid":4242,"token":"00ff"})");
    // The token is written first on purpose: the gate on the other end can then decide on a
    // request before its arguments and input have arrived. The line feed marks the end of the
    // request.
    EXPECT_EQ(cli_request_line({"save"}, "hi", "t"), "{\"token\":\"t\",\"args\":[\"save\"],\"input\":\"hi\"}\n");
}

TEST(CliEndpoint, OnlyTheRecordsOwnProcessOfThisUserIsTheApp) {
    const CliEndpoint endpoint{"/run/s", 4242, "t"};
    // Both numbers have to agree. The process id alone could belong to another user's program, and
    // the user alone would admit any other program of the same user. Even user 0 is refused when
    // the record's owner is 1000.
    EXPECT_TRUE(is_endpoint_peer(PeerCredentials{4242, 1000}, endpoint, 1000));
    EXPECT_FALSE(is_endpoint_peer(PeerCredentials{4243, 1000}, endpoint, 1000));
    EXPECT_FALSE(is_endpoint_peer(PeerCredentials{4242, 1001}, endpoint, 1000));
    EXPECT_FALSE(is_endpoint_peer(PeerCredentials{4242, 0}, endpoint, 1000));
}

TEST(CliEndpoint, TheSocketLivesInTheRuntimeFolderWhenTheSessionHasAUsableOne) {
    struct Row {
        std::optional<std::string> runtime;
        std::string folder;
    } rows[] = {
        {"/run/user/1000", "/run/user/1000/com.quillfernapp.desktop"},
        {std::nullopt, "/home/u/.local/share/com.quillfernapp.desktop/runtime"},
        {"", "/home/u/.local/share/com.quillfernapp.desktop/runtime"},
        // A relative path would name a folder wherever the app was started.
        {"run/user/1000", "/home/u/.local/share/com.quillfernapp.desktop/runtime"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runtime.value_or("(unset)"));
        FakeEnvironment env;
        // Left unset when the row holds nothing, so that a missing variable and an empty one are
        // tried as two cases.
        if (row.runtime) env.variables["XDG_RUNTIME_DIR"] = *row.runtime;
        EXPECT_EQ(control_socket_folder(env, "/home/u/.local/share/com.quillfernapp.desktop"), row.folder);
    }
}

TEST(CliToken, SipHashMatchesTheReferenceVector) {
    // Key 00..0f, message 00..0e: the SipHash-2-4 paper's test vector.
    std::string message;
    for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
    // The 16 key bytes are read as two little-endian numbers, so bytes 00 to 07 make
    // 0x0706050403020100. The last two arguments are the rounds for each block and the rounds at
    // the end, the 2 and 4 in the name.
    EXPECT_EQ(sip_hash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(CliToken, TokenIsThirtyTwoHexDigitsFromTwoDifferentlyKeyedHalves) {
    FakeClock clock;
    std::string token;
    std::thread([&] {  // a fresh thread draws a fresh key
        FakeRandom random;
        auto made = make_cli_token(random, clock, 1234);
        // A failed ASSERT leaves only this lambda, not the test. The token then stays empty, and
        // the check of its length after the join fails in its turn.
        ASSERT_TRUE(made.ok());
        token = made.value();
        EXPECT_EQ(random.calls.load(), 1);  // the key is drawn once per thread
    }).join();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Same time and process: only the advanced key tells the halves apart.
    EXPECT_NE(token.substr(0, 16), token.substr(16));

    // Again a thread of its own: one that already had its key would not draw again, and the
    // failing source would go unnoticed.
    std::thread([&] {
        FakeRandom random;
        random.fails = true;
        EXPECT_FALSE(make_cli_token(random, clock, 1234).ok());
    }).join();
}

TEST(CliToken, ComparisonNeedsEveryByte) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(tokens_match(token, token));
    // The wrong tokens differ in the last digit and in the first, are one digit short and one too
    // long, and empty. A comparison that stops at the shorter length would let the last three
    // through.
    for (const std::string given : {"0123456789abcdef0123456789abcdee", "1123456789abcdef0123456789abcdef",
                                    "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""}) {
        SCOPED_TRACE(given);
        EXPECT_FALSE(tokens_match(given, token));
    }
}

// A wrong token is refused at the first sign of it, without its closing quote. A right one is
// accepted only at that quote, since another character could still follow: with all 32 digits read
// and no quote the gate is still waiting. Only a "token" member of the outermost object counts,
// and the first one settles the matter.
TEST(CliTokenGate, DecidesAsSoonAsTheTokenHasArrived) {
    using V = CliTokenGate::Verdict;
    const std::string t = "0123456789abcdef0123456789abcdef";
    struct Row {
        const char* name;
        std::string line;
        V verdict;
    } rows[] = {
        {"client's order", "{\"token\":\"" + t + "\",\"args\":[\"save\"],\"input\":\"", V::Accepted},
        {"token after other members", "{\"args\":[\"a\",{\"token\":\"x\"},\"]}\\\"\"],\"n\":-1.5e3,\"b\":true, \"token\" : \"" + t + "\"}",
         V::Accepted},
        {"escaped key and value", "{\"to\\u006ben\":\"0123456789\\u0061bcdef0123456789abcdef\"}", V::Accepted},
        {"blanks and a carriage return", " \r{ \"token\"\t:\r\"" + t + "\" }", V::Accepted},
        {"one character differs", "{\"token\":\"" + t.substr(0, 31) + "0\",\"input\":\"", V::Refused},
        {"longer than the token", "{\"token\":\"" + t + "0", V::Refused},
        {"shorter than the token", "{\"token\":\"" + t.substr(0, 31) + "\"", V::Refused},
        {"token not a text", "{\"token\":12345", V::Refused},
        {"first token decides", "{\"token\":\"x\",\"token\":\"" + t + "\"}", V::Refused},
        {"longer key is another key", "{\"tokens\":\"" + t + "\"}", V::Refused},
        {"no token in the object", "{\"args\":[\"list\"],\"input\":\"\"}", V::Refused},
        {"not an object", "[\"" + t + "\"]", V::Refused},
        {"line ends first", "{\"args\":[\"list\"]\n\"token\":\"" + t + "\"}", V::Refused},
        {"lone surrogate", "{\"token\":\"\\ud800" + t.substr(1) + "\"}", V::Refused},
        {"still reading the args", "{\"args\":[\"" + std::string(1000, 'a'), V::Waiting},
        {"still reading the token", "{\"token\":\"" + t, V::Waiting},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CliTokenGate whole(t);
        EXPECT_EQ(whole.feed(row.line), row.verdict);
        // Byte by byte: the same verdict, and no verdict before its time.
        CliTokenGate split(t);
        // Feeding single bytes cuts escapes, keys and the token itself at each possible place, so
        // the gate has to carry its state from one call to the next.
        for (const char c : row.line) split.feed(std::string_view(&c, 1));
        EXPECT_EQ(split.verdict(), row.verdict);
    }
    // Accepted before the rest of a long line has arrived.
    CliTokenGate gate(t);
    const std::string head = cli_request_line({"save"}, std::string(100'000, '\x01'), t);
    // The 12 is the ten characters of {"token":" before the token plus the closing quote and the
    // comma behind it. With a token of 32 digits the gate sees 44 bytes of a line of some 600,000.
    EXPECT_EQ(gate.feed(head.substr(0, 12 + t.size())), CliTokenGate::Verdict::Accepted);
}

TEST(CliServerLimits, EveryRequestTheClientMaySendFits) {
    // The longest standard input the client sends, all control characters:
    // each becomes six bytes of JSON.
    const std::string input(kClientInputCapBytes, '\x01');
    const std::string line = cli_request_line({"save"}, input, std::string(32, 'f'));
    EXPECT_LE(line.size(), CliServerLimits{}.max_request_bytes);
    EXPECT_GE(line.size(), 6 * kClientInputCapBytes);
    // An argument list as long as Linux allows, all control characters.
    const std::vector<std::string> args(kMaxArgumentListBytes / 16, std::string(15, '\x1f'));
    EXPECT_LE(cli_request_line(args, "", std::string(32, 'f')).size(), CliServerLimits{}.max_request_bytes);
}

TEST(UnverifiedRequestBytes, TakesNothingPastItsCapacity) {
    UnverifiedRequestBytes pool(100);
    EXPECT_TRUE(pool.take(60));
    // 60 and 41 would make 101, one over the capacity. A refused request must leave the count as
    // it was, so that the 40 taken next fills the pool exactly.
    EXPECT_FALSE(pool.take(41));
    EXPECT_EQ(pool.in_use(), 60u);
    EXPECT_TRUE(pool.take(40));
    pool.give_back(100);
    EXPECT_EQ(pool.in_use(), 0u);
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
    FakeEnvironment env;
    // With neither variable set there is no folder, rather than a relative path that would depend
    // on where the app was started.
    EXPECT_EQ(app_data_dir(env), std::nullopt);
    env.variables["HOME"] = "/home/u";
    EXPECT_EQ(app_data_dir(env), "/home/u/.local/share/com.quillfernapp.desktop");
    env.variables["XDG_DATA_HOME"] = "";
    EXPECT_EQ(app_data_dir(env), "/home/u/.local/share/com.quillfernapp.desktop");
    // The data home wins over the home folder although both are set now, and its closing slash is
    // not doubled in the result.
    env.variables["XDG_DATA_HOME"] = "/data/";
    EXPECT_EQ(app_data_dir(env), "/data/com.quillfernapp.desktop");
}

// Two layers of escaping lie over each other. Inside the quotes a dollar sign, backtick, quote or
// backslash gets a backslash, and the entry's text format then doubles each backslash: "$" ends up
// with two before it, and a single backslash becomes four. A percent sign is doubled so that it is
// not read as a field code like %u. A path with a line feed is refused, as it would begin a new
// line of the entry.
TEST(DeepLinkScheme, DesktopEntryStartsTheProgramWithTheLinkWhateverItsPath) {
    struct Row {
        std::string exe;
        std::optional<std::string> exec;  // nothing: refused
    } rows[] = {
        {"/opt/quillfern/quillfern", R"(Exec="/opt/quillfern/quillfern" %u)"},
        {"/home/a b/100%/q", R"(Exec="/home/a b/100%%/q" %u)"},
        {"/x/$HOME/`id`/\"q\"", R"(Exec="/x/\\$HOME/\\`id\\`/\\"q\\"" %u)"},
        {"/x\\y", R"(Exec="/x\\\\y" %u)"},  // one backslash, escaped twice
        {"/x\ny", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exe);
        const auto entry = deep_link_desktop_entry(row.exe);
        ASSERT_EQ(entry.ok(), row.exec.has_value());
        if (!entry) continue;
        // The line feeds on both sides make this a match of the whole line, so nothing may stand
        // before "Exec=" or after "%u".
        EXPECT_NE(entry.value().find("\n" + *row.exec + "\n"), std::string::npos) << entry.value();
        EXPECT_NE(entry.value().find("\nMimeType=x-scheme-handler/quillfern;\n"), std::string::npos);
    }
}

// The line goes to the end of its group, before the next heading, or into a new group after a
// blank line. The first line of the key is replaced where it stands, and later ones for the same
// key in that group go. In a list the first program is the default, so ours in second place is not
// enough. The same key in other groups is left alone.
TEST(DeepLinkScheme, DefaultHandlerLineIsSetAndNothingElseChanges) {
    const std::string ours = "x-scheme-handler/quillfern=com.quillfernapp.desktop.links.desktop\n";
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    } rows[] = {
        {"empty", "", "[Default Applications]\n" + ours},
        {"other group only", "[Added Associations]\ntext/plain=vim.desktop\n",
         "[Added Associations]\ntext/plain=vim.desktop\n\n[Default Applications]\n" + ours},
        {"group without the key", "[Default Applications]\ntext/html=a.desktop\n[Removed Associations]\nx=y\n",
         "[Default Applications]\ntext/html=a.desktop\n" + ours + "[Removed Associations]\nx=y\n"},
        {"stale handler replaced", "[Default Applications]\nx-scheme-handler/quillfern = old.desktop\nb=c\n",
         "[Default Applications]\n" + ours + "b=c\n"},
        {"same key in another group stays", "[Added Associations]\nx-scheme-handler/quillfern=old.desktop\n",
         "[Added Associations]\nx-scheme-handler/quillfern=old.desktop\n\n[Default Applications]\n" + ours},
        {"longer key is another key", "[Default Applications]\nx-scheme-handler/quillferns=z.desktop\n",
         "[Default Applications]\nx-scheme-handler/quillferns=z.desktop\n" + ours},
        {"already ours", "[Default Applications]\n" + ours, "[Default Applications]\n" + ours},
        // Right already, however written: the text comes back byte for byte.
        {"ours, spaced, in a list, no final line end",
         "[Default Applications] \r\nx-scheme-handler/quillfern = com.quillfernapp.desktop.links.desktop;b.desktop;",
         "[Default Applications] \r\nx-scheme-handler/quillfern = com.quillfernapp.desktop.links.desktop;b.desktop;"},
        {"ours, then a later line of the key names another",
         "[Default Applications]\n" + ours + "x-scheme-handler/quillfern=old.desktop\n",
         "[Default Applications]\n" + ours},
        {"ours second in the list is not the default",
         "[Default Applications]\nx-scheme-handler/quillfern=old.desktop;com.quillfernapp.desktop.links.desktop;\n",
         "[Default Applications]\n" + ours},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(with_deep_link_default(row.in), row.out);
    }
}

TEST(DeepLinkScheme, EntryGoesToTheUsersApplicationsFolder) {
    const auto home = std::filesystem::temp_directory_path() / ("qf-links-" + std::to_string(::getpid()));
    FakeEnvironment env;
    FakePrivateFiles files;
    // No home is known yet, so there is no folder to write to, and registering has to report that
    // instead of guessing one.
    EXPECT_FALSE(register_deep_link_scheme(env, files, "/opt/q").ok());
    env.variables["HOME"] = home.string();
    ASSERT_TRUE(register_deep_link_scheme(env, files, "/opt/q").ok());
    // The folder is really made on disk, while the files go to the fake and are read back from
    // there. That is why the test removes its home folder at the end.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/applications"));
    const auto written = files.files();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written.count((home / ".local/share/applications/com.quillfernapp.desktop.links.desktop").string()));
    EXPECT_EQ(written.at((home / ".config/mimeapps.list").string()),
              "[Default Applications]\nx-scheme-handler/quillfern=com.quillfernapp.desktop.links.desktop\n");
    // From here writing fails, with the folder in place and the variables set. The error has to
    // reach the caller.
    files.failure = "disk full";
    EXPECT_FALSE(register_deep_link_scheme(env, files, "/opt/q").ok());
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace qf
