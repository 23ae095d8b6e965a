// SPDX-License-Identifier: MIT
// A copy finds its earlier clip through the buckets of clips by hash: the
// buckets follow every insert, delete and text replaced, and clips that share
// a bucket (or even a stored hash) are each found as themselves.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unordered_map>

#include "clips/clips.h"
#include "host_fixture.h"
#include "store/clip_hashes.h"
#include "store/db.h"
#include "text/text_kind.h"

namespace qf::host::test {
namespace {

TEST(ClipHashes, IdsPackRisingAndRefuseWhatCannotBeRead) {
    const std::vector<std::vector<int64_t>> lists = {
        {}, {1}, {127}, {128}, {1, 2, 3}, {5, 16'389, 16'390, 2'000'000}, {INT64_MAX}, {1, INT64_MAX},
    };
    for (const auto& ids : lists) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        EXPECT_EQ(unpack_ids(pack_ids(ids)), ids);
    }
    // Two bytes for an id below 16,384 apart from the one before.
    EXPECT_EQ(pack_ids({100, 16'483}).size(), 3u);
    for (const std::string& broken : {std::string("\x80"), std::string("\x05\x00", 2), std::string("\x00", 1),
                                      std::string(11, '\xff') + '\x01'}) {
        SCOPED_TRACE(::testing::PrintToString(broken));
        EXPECT_THROW(unpack_ids(broken), DbError);
    }
}

// Each clip in its bucket once, and no bucket left empty or holding a clip
// gone: what the store's buckets must be after any writes. A row that keeps
// the hash 0 is in the bucket of its text's hash.
void expect_buckets_match_clips(Db& db) {
    std::map<int64_t, std::vector<int64_t>> expected;
    {
        Stmt rows(db.handle(), "SELECT hash, kind, text, rowid FROM clips ORDER BY rowid");
        while (rows.step()) {
            const int64_t hash = rows.int_at(0) != 0 ? rows.int_at(0)
                                                     : stored_hash(rows.text_at(1), content_hash(rows.text_at(1),
                                                                                                 rows.text_at(2)));
            expected[hash & kHashBucketMask].push_back(rows.int_at(3));
        }
    }
    std::map<int64_t, std::vector<int64_t>> stored;
    Stmt buckets(db.handle(), "SELECT bucket, ids FROM clip_hashes");
    while (buckets.step()) stored[buckets.int_at(0)] = unpack_ids(buckets.text_view_at(1));
    EXPECT_EQ(stored, expected);
}

// Texts whose stored hashes share the low bits (one bucket), and two that
// share the whole stored hash.
struct Colliding {
    std::vector<std::string> same_bucket;
    std::pair<std::string, std::string> same_hash;
};

Colliding colliding_texts() {
    Colliding out;
    std::unordered_map<int64_t, std::string> seen;
    std::unordered_map<int64_t, std::string> bucket_of;
    for (int i = 0; out.same_hash.first.empty() || out.same_bucket.size() < 3; ++i) {
        std::string text = "collide " + std::to_string(i);
        const int64_t stored = stored_hash("text", content_hash("text", text));
        if (auto [at, added] = seen.emplace(stored, text); !added && out.same_hash.first.empty()) {
            out.same_hash = {at->second, text};
        }
        if (out.same_bucket.size() < 3 && (stored & kHashBucketMask) == 77) out.same_bucket.push_back(text);
    }
    return out;
}

class ClipHashesTest : public HostTest {};

TEST_F(ClipHashesTest, ClipsSharingABucketOrAHashAreEachFoundAsThemselves) {
    const Colliding texts = colliding_texts();
    std::map<std::string, std::string> ids;
    std::vector<std::string> all = texts.same_bucket;
    all.push_back(texts.same_hash.first);
    all.push_back(texts.same_hash.second);
    for (const auto& text : all) ids[text] = result("copied", {{"text", text}}).at("id");
    EXPECT_EQ(ids.size(), all.size());
    std::set<std::string> distinct;
    for (const auto& [text, id] : ids) distinct.insert(id);
    EXPECT_EQ(distinct.size(), all.size()) << "a text took another's clip";
    expect_buckets_match_clips(m_host->db());

    // Copied again, each renews its own clip, in any order.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        m_now_ms += 1000;
        EXPECT_EQ(result("copied", {{"text", *it}}).at("id"), ids[*it]) << *it;
    }
    EXPECT_EQ(result("count"), static_cast<int64_t>(all.size()));

    // The first of a bucket deleted, the others are still found; the deleted
    // text comes back as a new clip.
    result("delete", {{"ids", {ids[texts.same_bucket[0]]}}});
    expect_buckets_match_clips(m_host->db());
    EXPECT_EQ(result("copied", {{"text", texts.same_bucket[1]}}).at("id"), ids[texts.same_bucket[1]]);
    EXPECT_EQ(result("copied", {{"text", texts.same_hash.second}}).at("id"), ids[texts.same_hash.second]);
    const std::string again = result("copied", {{"text", texts.same_bucket[0]}}).at("id");
    EXPECT_NE(again, ids[texts.same_bucket[0]]);
    expect_buckets_match_clips(m_host->db());
}

TEST_F(ClipHashesTest, BucketsFollowReplacedTextsBigTextsPicturesAndDeletes) {
    const std::string big(70'000, 'b');
    const std::string first = result("copied", {{"text", "first words"}}).at("id");
    const std::string second = result("copied", {{"text", "second words"}}).at("id");
    const std::string large = result("copied", {{"text", big}}).at("id");
    const std::string hidden = result("copied", {{"concealed", true}}).at("id");
    const std::string files = result("copied", {{"files", {"/tmp/a.txt"}}}).at("id");
    bool added = false;
    const std::string picture = add_picture_clip(*m_host, 4, 3, CopySource{}, 0x1234'5678'9abc'def0ULL, &added);
    ASSERT_TRUE(added);
    expect_buckets_match_clips(m_host->db());
    // A text in its row keeps no hash: its text tells it. A picture, a
    // private copy and a big text in parts keep theirs.
    auto kept_hash = [&](const std::string& id) {
        Stmt row(m_host->db().handle(), "SELECT hash FROM clips WHERE rowid = " + id);
        EXPECT_TRUE(row.step());
        return row.int_at(0);
    };
    EXPECT_EQ(kept_hash(first), 0);
    EXPECT_EQ(kept_hash(files), 0);
    EXPECT_EQ(kept_hash(picture), static_cast<int64_t>(0x1234'5678'9abc'def0ULL));
    EXPECT_EQ(kept_hash(hidden), stored_hash("text", content_hash("concealed", "")));
    EXPECT_EQ(kept_hash(large), stored_hash("long", content_hash("long", big)));
    EXPECT_EQ(add_picture_clip(*m_host, 4, 3, CopySource{}, 0x1234'5678'9abc'def0ULL, &added), picture);
    EXPECT_FALSE(added);
    EXPECT_NE(add_picture_clip(*m_host, 4, 3, CopySource{}, 0x1234'5678'9abc'def1ULL, &added), picture);
    EXPECT_EQ(result("copied", {{"files", {"/tmp/a.txt"}}}).at("id"), files);

    // A replaced text moves to its new hash's bucket: the old text is new
    // again, the new one finds the clip.
    result("replaceClipText", {{"id", first}, {"text", "first words, edited"}});
    expect_buckets_match_clips(m_host->db());
    EXPECT_EQ(kept_hash(first), 0);
    EXPECT_EQ(result("copied", {{"text", "first words, edited"}}).at("id"), first);
    const std::string old_text = result("copied", {{"text", "first words"}}).at("id");
    EXPECT_NE(old_text, first);

    // A big text is found by its bucket and compared part by part.
    m_now_ms += 1000;
    EXPECT_EQ(result("copied", {{"text", big}}).at("id"), large);
    std::string other_big = big;
    other_big.back() = 'c';
    EXPECT_NE(result("copied", {{"text", other_big}}).at("id"), large);
    EXPECT_EQ(result("copied", {{"concealed", true}}).at("id"), hidden);
    expect_buckets_match_clips(m_host->db());

    // A text replaced by a big one keeps its hash, and back again none.
    const std::string replaced_big = big + " replaced";
    result("replaceClipText", {{"id", second}, {"text", replaced_big}});
    EXPECT_EQ(kept_hash(second), stored_hash("long", content_hash("long", replaced_big)));
    expect_buckets_match_clips(m_host->db());
    EXPECT_EQ(result("copied", {{"text", replaced_big}}).at("id"), second);
    result("replaceClipText", {{"id", second}, {"text", "second words"}});
    EXPECT_EQ(kept_hash(second), 0);
    expect_buckets_match_clips(m_host->db());

    result("delete", {{"ids", {second, large, picture}}});
    expect_buckets_match_clips(m_host->db());
    EXPECT_NE(result("copied", {{"text", "second words"}}).at("id"), second);
    m_host->db().exec("DELETE FROM clips");
    EXPECT_EQ(answer_of(*m_host, "count"), 0);
    Stmt left(m_host->db().handle(), "SELECT count(*) FROM clip_hashes");
    ASSERT_TRUE(left.step());
    EXPECT_EQ(left.int_at(0), 0);
}

}  // namespace
}  // namespace qf::host::test
