// SPDX-License-Identifier: MIT
// The queue between the clipboard listener and the store.
#include "clipboard/capture_queue.h"

#include <gtest/gtest.h>

#include "fakes/fake_host.h"

namespace qf {
namespace {

CaptureQueue::Copy text_copy(std::string text, std::optional<SourceApp> source = std::nullopt) {
    return {CapturedContent{CapturedContent::Text{std::move(text)}}, std::move(source)};
}

TEST(CaptureQueue, CopiesAreStoredInTheOrderReadWithTheirProgramAndTheStoreEndsOnceClosed) {
    FakeHost host;
    host.always("copied", Json{{"id", "clip"}});
    AppHandle app = std::make_shared<App>();
    app->host = &host;

    CaptureQueue queue;
    queue.push(text_copy("first", SourceApp{"Text Editor", "/usr/bin/gedit"}));
    queue.push({CapturedContent{CapturedContent::Files{{"/home/u/a.txt"}}}, std::nullopt});
    queue.push(text_copy("third"));
    queue.close();
    queue.push(text_copy("after the close"));  // the listener has gone: dropped

    store_captures(app, queue);  // returns: closed and empty
    const auto calls = host.calls_of("copied");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].params.at("text"), "first");
    EXPECT_EQ(calls[0].params.at("source"), "Text Editor");
    EXPECT_EQ(calls[1].params.at("files"), Json::array({"/home/u/a.txt"}));
    EXPECT_EQ(calls[2].params.at("text"), "third");
    EXPECT_FALSE(queue.pop().has_value());
}

// A copy bigger than the whole bound still goes through an empty queue:
// the bound only makes the listener wait, it never drops a copy.
TEST(CaptureQueue, ACopyOverTheBoundPassesAnEmptyQueue) {
    CaptureQueue queue;
    queue.push(text_copy(std::string(kQueuedBytesLimit + 1, 'x')));
    const auto popped = queue.pop();
    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(std::get<CapturedContent::Text>(popped->content.value).text.size(), kQueuedBytesLimit + 1);
}

}  // namespace
}  // namespace qf
