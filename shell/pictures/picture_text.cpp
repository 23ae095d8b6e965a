// SPDX-License-Identifier: MIT
#include "pictures/picture_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/threads.h"
#include "pictures/ocr.h"
#include "pictures/picture_store.h"

namespace qf {
namespace {

constexpr std::string_view kLogTag = "picture text";

// The ids of a `picturesToRead` answer, up to its first element that is not
// a text; none for any other answer.
std::vector<std::string> listed_ids(const Result<Json>& answer) {
    std::vector<std::string> ids;
    // A failed call looks the same as an empty list, so the reader takes it as nothing waiting and
    // goes back to sleep.
    if (!answer || !answer.value().is_array()) return ids;
    for (const Json& element : answer.value()) {
        if (!element.is_string()) break;
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

std::chrono::milliseconds start_delay(const App& app) {
    if (app.platform.environment) {
        if (auto value = app.platform.environment->get(kPictureTextDelayTestVariable)) {
            uint64_t ms = 0;
            auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
            // The whole value must be a number: "250" gives 250 ms, while "250ms" stops short of
            // the end and falls back to the default, as does a number too large for 64 bits.
            if (ec == std::errc() && end == value->data() + value->size()) return std::chrono::milliseconds(ms);
        }
    }
    return kPictureTextStartDelay;
}

void pause_for(const App& app, std::chrono::milliseconds delay) {
    if (app.platform.clock) {
        app.platform.clock->sleep_for(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

}  // namespace

void wake_picture_text(App& app) {
    PicturesWaiting& flag = app.feature<PicturesWaiting>();
    try {
        std::lock_guard lock(flag.mutex);
        // Set under the lock, so the change cannot fall between the reader's check of the flag and
        // its going to sleep, where the wake would be lost.
        flag.waiting = true;
    } catch (const std::system_error&) {
        return;  // an unusable lock leaves the flag alone
    }
    flag.wake.notify_one();
}

bool take_pictures_waiting(PicturesWaiting& flag) {
    try {
        std::unique_lock lock(flag.mutex);
        // The flag, not the notification, carries the message: a wake sent while the reader was
        // busy makes this return at once, and several wakes before it merge into one. Clearing it
        // before the pictures are read lets a later arrival set it again.
        flag.wake.wait(lock, [&] { return flag.waiting; });
        flag.waiting = false;
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::string> next_picture_to_read(HostCaller& host, const std::set<std::string>& tried) {
    // Asks for a single id first, which is enough as long as the host drops pictures from its list
    // once they are read.
    auto first = listed_ids(host.call("picturesToRead", Json{{"limit", 1}}));
    if (first.empty()) return std::nullopt;
    if (!tried.contains(first.front())) return first.front();
    // The host lists a picture this run already took: ask for as many ids as
    // were tried, and one more, so an untried one is among them if one waits.
    const size_t limit = std::min(tried.size() + 1, kMaxPicturesAskedAtOnce);
    for (std::string& id : listed_ids(host.call("picturesToRead", Json{{"limit", limit}}))) {
        if (!tried.contains(id)) return std::move(id);
    }
    return std::nullopt;
}

void wait_to_read_picture_text(const App& app) { pause_for(app, start_delay(app)); }

// Returns true when nothing untried is left or there is no host, so the caller may wait for more,
// and false when no recogniser is available, which ends the reading for good.
bool read_waiting_pictures(const AppHandle& app, std::set<std::string>& tried) {
    while (HostCaller* host = app->host) {
        auto id = next_picture_to_read(*host, tried);
        if (!id) break;
        // Noted before the attempt, so a picture that fails or whose report is lost is not taken
        // again, and the loop cannot circle on an id the host keeps listing.
        tried.insert(*id);
        auto path = picture_path(*app, *id);
        if (!path) continue;  // no picture id: dropped without a word to the host
        const RecognizeOutcome outcome =
            recognize_picture(app->platform.text_recognizer, app->platform.face_detector, path.value());
        std::string text;
        if (const auto* picture = std::get_if<RecognizedPicture>(&outcome)) {
            text = join_line_texts(picture->lines);
        } else {
            const ScanFailure& failure = std::get<ScanFailure>(outcome);
            if (failure.kind == ScanFailure::Kind::Missing) return false;
            if (failure.kind == ScanFailure::Kind::Failed) log_line(kLogTag, failure.message);
        }
        // An unreadable picture or a failed reading is reported too, with an empty text.
        auto reported = host->call("pictureText", Json{{"id", *id}, {"text", text}});
        if (!reported) log_line(kLogTag, reported.error());
        pause_for(*app, kPictureTextPause);
    }
    return true;
}

void read_picture_text(const AppHandle& app) {
    name_this_thread("picture text");
    lower_this_thread_priority();
    wait_to_read_picture_text(*app);
    // Lives as long as the thread, so ids tried in one round stay excluded after every later wake.
    std::set<std::string> tried;
    // Reads before it waits, so pictures already listed at the start need no wake. The thread ends
    // when either call returns false.
    while (read_waiting_pictures(app, tried) && take_pictures_waiting(app->feature<PicturesWaiting>())) {
    }
}

}  // namespace qf
