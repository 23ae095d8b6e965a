// SPDX-License-Identifier: MIT
// The capture rules: kept in their run order, run on every copy `copied`
// stores, and on a typed text for the Rules page's tester. A rule acts when
// every condition it names matches; its actions skip the copy, rewrite its
// text, or mark the stored clip (pin, burn, labels, a time to go).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

// What the rules that matched a copy do with it, in run order.
struct RuleOutcome {
    bool skip = false;
    // The text to store instead, when an action changed it.
    std::optional<std::string> rewritten;
    // The title of the last transform that changed the text.
    std::optional<std::string> transform;
    bool pin = false;
    bool burn = false;
    // A picture is to be made smaller before it is kept.
    bool compress = false;
    std::vector<std::string> labels;
    // The shortest positive time any matched rule gives; 0 = never.
    int64_t expire_minutes = 0;
    std::vector<int64_t> matched;
    // The patterns ran out of their budget on this copy.
    bool patterns_cut = false;
    // The rules that did nothing on this copy because the work they may do
    // on it ran out (kRulePassWorkBudget, kRulePassTimeBudgetMs), or their
    // pattern was stopped at its limits, in run order.
    std::vector<int64_t> cut;
    // Transforms left out because their text or result would pass the cap
    // (kMaxTransformBytes), with the first one's rule and title.
    int transforms_skipped = 0;
    std::string first_skipped;
};

// A regular expression's work on one text is bounded (see rules.cpp): a
// pattern that would run longer counts as no match.
constexpr uint32_t kPatternMatchLimit = 2'000'000;
// What all the patterns of the rules together may do on one copy: this many
// steps of the matcher (each item it tries, at every start position), and no
// longer than this in time, whichever ends first. A pattern cut off counts as
// no match, and so does every pattern after it on that copy.
constexpr uint64_t kPatternStepBudget = 10'000'000;
constexpr int64_t kPatternTimeBudgetMs = 1000;

// What the whole pass of the rules may do on one copy: the word conditions,
// the patterns and the actions of every rule together. Work is counted in
// units of about one byte that a rule's transform reads or writes (a search
// for a word costs one unit per kSearchBytesPerUnit bytes it reads); the pass
// also ends once kRulePassTimeBudgetMs have gone, and the patterns' budget
// above lies within it. The rule at which the pass ends and every rule after
// it do nothing on that copy, which is stored as the rules before them left it.
constexpr uint64_t kRulePassWorkBudget = 100'000'000;
constexpr uint64_t kSearchBytesPerUnit = 32;
constexpr int64_t kRulePassTimeBudgetMs = 2000;

// What a copy is, as the rules see it: a file list's text is its paths and a
// picture has none yet (its words are read later); neither is ever rewritten.
enum class CopyKind { Text, Files, Picture };

// Runs the enabled rules on a copy and counts each match. Nothing when the
// rules are off or none matched. Called under the host's lock, it lets the
// lock go while the rules work on a text (Host::without_lock).
std::optional<RuleOutcome> run_capture_rules(Host& host, std::string_view text, std::string_view source, CopyKind kind);

// What the rules would do with a copied picture from `source`, counting
// nothing: the plan asks it before the picture is written at all.
std::optional<RuleOutcome> preview_picture_rules(Host& host, std::string_view source);

// Pins, burns, labels and sets the time to go of the stored clip `rowid`.
void apply_rule_marks(Host& host, int64_t rowid, const RuleOutcome& outcome);

// A delete by hand of clips from the program `app`: counted toward a rule
// offer, which is announced (`nudge`) once the count reaches five.
void count_hand_delete(Host& host, const std::string& app);

// The rule offer waiting, as `takeNudge` answers it, or null. Each program
// is offered once.
Json take_rule_offer(Host& host);

// Every http(s) link in the text without its tracking parameters.
std::string strip_trackers(std::string_view text);

// Drops the rules as they were loaded: the next copy reads them again from
// the store (after a change, or a restore that replaced the store).
void forget_rules(Host& host);

// Whether the capture rules of a store about to be restored pass what
// saveRule asks of them (at most 200, each readable, each pattern valid):
// nothing when they do, else what is wrong, as the end of a sentence.
std::optional<std::string> check_kept_rules(sqlite3* db);

// Deletes the clips whose time set by a rule has come (Host::tick); a
// pinned clip is never deleted so.
void rules_tick(Host& host);

void register_rule_methods(MethodTable& table);

}  // namespace qf::host
