// SPDX-License-Identifier: MIT
// A user's pattern runs on every copy inside the host, so it goes through
// PCRE2's interpreter with limits on its steps, its backtracking depth and
// its memory: a pattern that would run away on a big clip stops at the limit
// and counts as no match, and the copy is stored all the same. (No JIT: the
// interpreter is the one that honours every limit.)
//
// PCRE2's own step limit starts again at every start position, so a pattern
// cheap at each position but tried at each of a million is bounded only by
// the text. Every pattern is therefore compiled with automatic callouts: the
// matcher calls back before each item it tries, and the callback counts the
// steps of all the patterns on one copy against one budget, and checks a
// deadline, which also bounds the work between two callouts (a possessive
// run over the text) since each such run is at most the text's length.
#include "rules/rules.h"

// Has to stand before pcre2.h, which uses it to map names such as pcre2_compile to the functions
// for one unit width. With 8 the units are bytes, so std::string data and sizes can be passed as
// they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

#include "transforms/peek.h"
#include "settings/settings.h"
#include "text/text_kind.h"
#include "transforms/transforms.h"

namespace qf::host {

namespace {

// Checked where a rule is inserted and in check_kept_rules. The messages there spell out 200 in
// words of their own, so they must change together with this number.
constexpr size_t kMaxRules = 200;
// This limit and the next count characters, not bytes: read_rule measures with count_chars.
constexpr size_t kMaxPatternChars = 1000;
constexpr size_t kMaxFieldChars = 1000;
// 527,040 minutes. Multiplied by kMinuteMs this is about 31.6 billion milliseconds, past 32 bits
// but far inside int64_t, so adding it to the clock in apply_rule_marks cannot overflow.
constexpr int64_t kMaxExpireMinutes = 366LL * 24 * 60;
constexpr int64_t kMaxLength = 1'000'000'000;
// Backtracking depth and the memory it may take (KiB), per match.
constexpr uint32_t kPatternDepthLimit = 10'000;
constexpr uint32_t kPatternHeapKiB = 16 * 1024;
// count_hand_delete nudges when an app's count is exactly this, while take_rule_offer accepts this
// or more, so an offer not fetched at once can still be taken later.
constexpr int64_t kRuleOfferDeletes = 5;
constexpr int64_t kMinuteMs = 60'000;
// Clips a tick deletes at most; the rest go at the next one.
constexpr int64_t kExpiredPerTick = 500;

// One rule: conditions first, then what it does. The defaults mean "no condition" and "no action":
// an empty text or a 0 is not checked or applied. So a rule with nothing set matches any copy and
// does nothing to it. The id is 0 until the rule comes from a row of the store.
struct Rule {
    int64_t id = 0;
    std::string name;
    bool enabled = true;
    std::string source_contains;
    std::string type;
    std::string text_contains;
    int64_t min_len = 0;
    int64_t max_len = 0;
    std::string pattern;
    bool skip = false;
    bool strip_trackers = false;
    std::string transform;
    bool pin = false;
    bool burn = false;
    std::string add_to_label;
    bool stop_after_match = false;
    std::string extract;
    bool compress_image = false;
    int64_t expire_minutes = 0;
};

// The one written form of a rule, for the page and, less its id, for the store. read_rule reads
// the same keys back, so a key changed here alone would silently fall back to its default at the
// next load. The id travels as text, and a rule without a row gets an empty one, which saveRule
// takes as "new".
Json rule_json(const Rule& rule) {
    return Json{{"id", rule.id > 0 ? std::to_string(rule.id) : std::string()},
                {"name", rule.name},
                {"enabled", rule.enabled},
                {"sourceContains", rule.source_contains},
                {"type", rule.type},
                {"textContains", rule.text_contains},
                {"minLen", rule.min_len},
                {"maxLen", rule.max_len},
                {"pattern", rule.pattern},
                {"skip", rule.skip},
                {"stripTrackers", rule.strip_trackers},
                {"transform", rule.transform},
                {"pin", rule.pin},
                {"burn", rule.burn},
                {"addToLabel", rule.add_to_label},
                {"stopAfterMatch", rule.stop_after_match},
                {"extract", rule.extract},
                {"compressImage", rule.compress_image},
                {"expireMinutes", rule.expire_minutes}};
}

// Reads a rule as the page sends it; a missing field keeps a new rule's
// value. Nothing, with `problem` set, when a field has the wrong type or a
// value out of range.
std::optional<Rule> read_rule(const Json& json, std::string& problem) {
    // This also catches a stored body that is not JSON: loaded_rules and check_kept_rules parse
    // without exceptions, and a failed parse gives a discarded value, which is not an object.
    if (!json.is_object()) {
        problem = "The rule must be an object";
        return std::nullopt;
    }
    Rule rule;
    // The three readers below only note a problem and let the reading go on. When several fields
    // are wrong, the last one read is the one reported.
    auto text = [&](const char* key, std::string& into, size_t limit) {
        if (!json.contains(key) || json.at(key).is_null()) return;
        if (!json.at(key).is_string()) {
            problem = std::string(key) + " must be a text";
            return;
        }
        into = json.at(key).get<std::string>();
        if (count_chars(into) > limit) problem = std::string(key) + " is too long: at most " + std::to_string(limit) + " characters";
    };
    auto flag = [&](const char* key, bool& into) {
        if (!json.contains(key) || json.at(key).is_null()) return;
        if (!json.at(key).is_boolean()) {
            problem = std::string(key) + " must be true or false";
            return;
        }
        into = json.at(key).get<bool>();
    };
    // Takes whole numbers from 0 to `limit`. A value such as 5.0 is held as a float by the JSON
    // library and is refused, even though it has no fraction.
    auto number = [&](const char* key, int64_t& into, int64_t limit) {
        if (!json.contains(key) || json.at(key).is_null()) return;
        const Json& value = json.at(key);
        if (!value.is_number_integer() && !value.is_number_unsigned()) {
            problem = std::string(key) + " must be a whole number";
            return;
        }
        // Each stored form is compared in its own type: an unsigned value may be above what
        // int64_t holds, so it is converted only once it is known to lie within `limit`.
        if (value.is_number_unsigned() ? value.get<uint64_t>() > static_cast<uint64_t>(limit)
                                       : value.get<int64_t>() < 0 || value.get<int64_t>() > limit) {
            problem = std::string(key) + " must be from 0 to " + std::to_string(limit);
            return;
        }
        into = value.get<int64_t>();
    };
    text("name", rule.name, kMaxFieldChars);
    flag("enabled", rule.enabled);
    text("sourceContains", rule.source_contains, kMaxFieldChars);
    text("type", rule.type, kMaxFieldChars);
    text("textContains", rule.text_contains, kMaxFieldChars);
    number("minLen", rule.min_len, kMaxLength);
    number("maxLen", rule.max_len, kMaxLength);
    text("pattern", rule.pattern, kMaxPatternChars);
    flag("skip", rule.skip);
    flag("stripTrackers", rule.strip_trackers);
    text("transform", rule.transform, kMaxFieldChars);
    flag("pin", rule.pin);
    flag("burn", rule.burn);
    text("addToLabel", rule.add_to_label, kMaxFieldChars);
    flag("stopAfterMatch", rule.stop_after_match);
    text("extract", rule.extract, kMaxFieldChars);
    flag("compressImage", rule.compress_image);
    number("expireMinutes", rule.expire_minutes, kMaxExpireMinutes);
    // `problem` doubles as the failure flag, so callers must pass it in empty: a text left over
    // from an earlier call would refuse a good rule here.
    if (!problem.empty()) return std::nullopt;
    // These are compared as plain strings with what CopyFacts::kind answers: "file" and "image"
    // come from the copy itself, the others from classify_text. The empty one means any kind.
    static const std::vector<std::string> kTypes = {"", "text", "url", "file", "image", "json", "long"};
    if (std::find(kTypes.begin(), kTypes.end(), rule.type) == kTypes.end()) {
        problem = "Unknown kind of copy: " + rule.type;
        return std::nullopt;
    }
    if (rule.extract != "" && rule.extract != "domain" && rule.extract != "email" && rule.extract != "number") {
        problem = "Keep only must be domain, email or number";
        return std::nullopt;
    }
    if (!rule.transform.empty()) {
        auto title = find_transform(rule.transform);
        if (!title) {
            problem = "There is no transform called " + rule.transform;
            return std::nullopt;
        }
        // The title found replaces the name sent, so the rule is stored and run under the title.
        // Since stored rules are read through here too, one whose transform is no longer found is
        // left out by loaded_rules.
        rule.transform = *title;
    }
    return rule;
}

// ---- Patterns ----

struct CodeFree {
    // PCRE2 allocates its compiled code itself, so it must go back through its own free function
    // and not through delete.
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Pattern = std::shared_ptr<pcre2_code>;

// The compiled pattern, or nothing with the reason in `problem`.
Pattern compile_pattern(const std::string& pattern, std::string& problem) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes the pattern work on characters, and PCRE2_MATCH_INVALID_UTF lets a clip with
    // broken UTF-8 be searched instead of failing the match. PCRE2_NEVER_BACKSLASH_C refuses \C,
    // which could stop in the middle of a character. Without PCRE2_AUTO_CALLOUT, PatternRun::step
    // would not be called for ordinary patterns, and neither the shared step budget nor the
    // deadline would hold.
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT, &code,
                                         &offset, nullptr);
    if (!compiled) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        // PCRE2 gives the place in bytes, the message in characters counted from 1. An offset of 3
        // into the pattern é[a lies behind two characters, é taking two bytes, so the message says
        // character 3.
        problem = "The pattern is not valid: " + std::string(reinterpret_cast<const char*>(message)) +
                  " (at character " + std::to_string(count_chars(std::string_view(pattern).substr(0, offset)) + 1) + ")";
        return nullptr;
    }
    return Pattern(compiled, CodeFree{});
}

// The limits that hold for a single match, set once in a function-local static, whose
// initialisation C++ makes safe between threads. PatternRun copies this context and sets its
// callout on the copy, so the shared one is not changed after it is made.
pcre2_match_context* match_context() {
    static pcre2_match_context* context = [] {
        pcre2_match_context* made = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(made, kPatternMatchLimit);
        pcre2_set_depth_limit(made, kPatternDepthLimit);
        pcre2_set_heap_limit(made, kPatternHeapKiB);
        return made;
    }();
    return context;
}

using Clock = std::chrono::steady_clock;

// The budget all the patterns share on one copy (kPatternStepBudget,
// kPatternTimeBudgetMs, and no later than the pass's end). Once spent, every
// further pattern counts as no match.
class PatternRun {
public:
    // The callout is given `this` as its data, so the object must stay at one address while it
    // matches; that is why copying is deleted. If the context cannot be copied, m_context stays
    // null and `matches` answers false for every pattern, rather than running one without limits.
    explicit PatternRun(Clock::time_point pass_end)
        : m_deadline(std::min(Clock::now() + std::chrono::milliseconds(kPatternTimeBudgetMs), pass_end)) {
        m_context = pcre2_match_context_copy(match_context());
        if (m_context) pcre2_set_callout(m_context, step, this);
    }
    ~PatternRun() { pcre2_match_context_free(m_context); }
    PatternRun(const PatternRun&) = delete;
    PatternRun& operator=(const PatternRun&) = delete;

    // A match cut at a limit or by the budget counts as none. A pattern cut
    // at its own limits leaves the rest of the budget to the patterns after.
    bool matches(const Pattern& pattern, std::string_view text) {
        m_last_cut = false;
        if (m_spent || !m_context) return false;
        // Sized from the pattern itself, so there is room for all its groups, and freed on every
        // way out of the method.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(pattern.get(), nullptr), pcre2_match_data_free);
        if (!data) return false;
        const int rc = pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                   data.get(), m_context);
        // A match ended by `step` is not listed here, because `step` has set the flags itself by
        // then.
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) m_cut = m_last_cut = true;
        // PCRE2 answers a negative number both for "no match" and for every error, so an error
        // means that the rule's pattern does not hold.
        return rc >= 0;
    }
    // Some pattern was cut on this copy; the last one tried was; the budget is spent.
    bool cut() const { return m_cut; }
    bool last_cut() const { return m_last_cut; }
    bool spent() const { return m_spent; }

private:
    // Static because PCRE2 takes a plain function pointer; `data` is the PatternRun set in the
    // constructor. The test for 0 comes before the countdown, so the counter cannot wrap below
    // zero. The clock is read at each sixteenth step: with 17 left the countdown gives 16, and 16
    // & 15 is 0, so it is read; with 16 left it gives 15, and it is not.
    static int step(pcre2_callout_block*, void* data) {
        auto& run = *static_cast<PatternRun*>(data);
        // The clock is read every few steps: a step alone costs less.
        if (run.m_steps == 0 ||
            ((--run.m_steps & 15) == 0 && std::chrono::steady_clock::now() >= run.m_deadline)) {
            run.m_spent = run.m_cut = run.m_last_cut = true;
            // A negative answer abandons the whole match and becomes the result of pcre2_match. A
            // positive one would only fail at this point, and the matcher would go on trying other
            // ways.
            return PCRE2_ERROR_CALLOUT;
        }
        return 0;
    }
    pcre2_match_context* m_context = nullptr;
    uint64_t m_steps = kPatternStepBudget;
    Clock::time_point m_deadline;
    bool m_spent = false;
    bool m_cut = false;
    bool m_last_cut = false;
};

// The work all the rules may do on one copy (kRulePassWorkBudget,
// kRulePassTimeBudgetMs), the patterns' budget within it. Every step whose
// work grows with the text asks for its units first; once a step is refused
// the pass is over.
class RulePass {
public:
    RulePass() : m_end(Clock::now() + std::chrono::milliseconds(kRulePassTimeBudgetMs)), m_patterns(m_end) {}

    // Takes `units`; false, and the pass is over, when they are not left or
    // the time is up.
    bool spend(uint64_t units) {
        if (m_over) return false;
        // A request for exactly what is left is granted: with 10 left, 10 units leave 0, and the
        // next request for even 1 ends the pass. Once refused, a smaller request is refused too,
        // so a later cheap rule does not run after an earlier one was cut. Asking for 0 units
        // still checks the time.
        if (units > m_left || Clock::now() >= m_end) {
            m_over = true;
            return false;
        }
        m_left -= units;
        return true;
    }
    // Counts work already done (a transform's result), as far as any is left.
    void charge(uint64_t units) { m_left -= std::min(units, m_left); }
    // A spent pattern budget ends the pass as a whole, also for rules that have no pattern.
    bool over() const { return m_over || m_patterns.spent(); }
    PatternRun& patterns() { return m_patterns; }

private:
    uint64_t m_left = kRulePassWorkBudget;
    // Must be declared before m_patterns: members are initialised in the order they are declared,
    // and the constructor hands m_end to the PatternRun.
    Clock::time_point m_end;
    PatternRun m_patterns;
    bool m_over = false;
};

// ---- Word conditions ----

// Words of a condition, folded: `wanted` are alternatives (any one will do),
// `excluded` must all be absent.
struct Words {
    std::vector<std::string> wanted;
    std::vector<std::string> excluded;
    // True also for a condition that held nothing but blanks or a lone |, which then counts as no
    // condition at all.
    bool empty() const { return wanted.empty() && excluded.empty(); }
};

// Folds byte by byte, so the length stays the same. In the C locale only A to Z change: É and é
// stay different. Conditions and texts must both go through here, or a capital letter on one side
// would never match. The lambda takes unsigned char because tolower is undefined for negative
// values.
std::string folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blank-separated words; "a phrase" is one word, a lone | is dropped, and
// -word (with something after the dash) must not occur.
Words parse_words(std::string_view condition) {
    // Blanks already separate alternatives, so the | is there only for the reader: foo bar and foo
    // | bar mean the same. For example, Mail | "Text Editor" -Beta gives the wanted words "mail"
    // and "text editor" and the excluded word "beta".
    Words words;
    size_t i = 0;
    while (i < condition.size()) {
        if (blank(condition[i])) {
            ++i;
            continue;
        }
        bool negative = false;
        // A dash at the end or before a blank is taken as an ordinary word of one character.
        if (condition[i] == '-' && i + 1 < condition.size() && !blank(condition[i + 1])) {
            negative = true;
            ++i;
        }
        std::string word;
        if (condition[i] == '"') {
            size_t end = condition.find('"', i + 1);
            // A quote that is never closed takes the rest of the condition as its phrase. `i` then
            // becomes one more than the size, which ends the loop.
            if (end == std::string_view::npos) end = condition.size();
            word = condition.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            // Only a quote at the start of a word opens a phrase; one further inside is an
            // ordinary character of the word.
            size_t end = i;
            while (end < condition.size() && !blank(condition[end])) ++end;
            word = condition.substr(i, end - i);
            i = end;
        }
        // An empty word, from "" for example, would be found in any text that is not empty: as a
        // wanted word it would always hold, as an excluded one it would block every such text.
        if (word.empty() || (!negative && word == "|")) continue;
        (negative ? words.excluded : words.wanted).push_back(folded(word));
    }
    return words;
}

// Whether `word` occurs in `text`, searched a slice at a time so that the
// pass can end between two slices (false once it has).
bool occurs(std::string_view text, std::string_view word, RulePass& pass) {
    // With a word of 5 bytes the first slice is 65,540 bytes long, while the second starts at byte
    // 65,536. A word that starts at byte 65,535 therefore still lies whole in the first slice. An
    // empty text gives no slice, hence false.
    constexpr size_t kSlice = 64 * 1024;
    for (size_t from = 0; from < text.size(); from += kSlice) {
        // Slices overlap by the word's length less one: a word across the
        // seam is found too.
        const std::string_view slice = text.substr(from, kSlice + word.size() - 1);
        // The 1 added makes each slice cost something, however short it is, so many small searches
        // use up the budget too.
        if (!pass.spend(slice.size() / kSearchBytesPerUnit + 1)) return false;
        if (slice.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// Whether the words allow the text; false too once the pass is over.
bool words_match(const Words& words, std::string_view folded_text, RulePass& pass) {
    for (const auto& word : words.excluded) {
        // `occurs` answers false both for an absent word and for a search that was stopped.
        // Without the look at pass.over(), an excluded word that was never fully searched for
        // would count as absent.
        if (occurs(folded_text, word, pass) || pass.over()) return false;
    }
    // A condition made of exclusions alone holds for every text without those words, including an
    // empty one.
    if (words.wanted.empty()) return true;
    return std::any_of(words.wanted.begin(), words.wanted.end(),
                       [&](const std::string& word) { return occurs(folded_text, word, pass); });
}

// ---- Rewrites ----

bool link_end(char c) { return blank(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

}  // namespace

std::string strip_trackers(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // A scheme that is not found gives npos, the largest size_t, so the smaller of the two is
        // the nearest link, and npos comes out only when neither is there.
        size_t start = std::min(text.find("http://", at), text.find("https://", at));
        if (start == std::string_view::npos) break;
        size_t end = start;
        while (end < text.size() && !link_end(text[end])) ++end;
        out.append(text.substr(at, start - at));
        std::string_view link = text.substr(start, end - start);
        size_t query = link.find('?');
        if (query == std::string_view::npos) {
            out.append(link);
        } else {
            size_t hash = link.find('#', query);
            // The parameters lie between the ? and the #, or the link's end when there is no #. In
            // "?a=1#b" the ? is at 0 and the # at 4, so the length is 4 - 0 - 1 = 3, "a=1".
            std::string_view params = link.substr(query + 1, (hash == std::string_view::npos ? link.size() : hash) - query - 1);
            std::string kept;
            size_t from = 0;
            // The loop also runs with `from` at the very end, for an empty last part. It stops
            // because `from` then becomes the size plus 1.
            while (from <= params.size()) {
                size_t amp = params.find('&', from);
                if (amp == std::string_view::npos) amp = params.size();
                std::string_view param = params.substr(from, amp - from);
                std::string_view key = param.substr(0, param.find('='));
                // Empty parts go as well, so a&&b is written back as a&b. A part without = is
                // judged by its whole text, since substr with npos takes all of it.
                if (!param.empty() && !tracking_parameter(key)) {
                    if (!kept.empty()) kept += '&';
                    kept.append(param);
                }
                from = amp + 1;
            }
            out.append(link.substr(0, query));
            // When no parameter is left the ? goes too, while a fragment is still put back behind
            // the link.
            if (!kept.empty()) out.append("?").append(kept);
            if (hash != std::string_view::npos) out.append(link.substr(hash));
        }
        at = end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

namespace {

// Takes in _ although domain_like refuses it: my_host.example is then read as one word and refused
// whole, instead of host.example being picked out of its middle.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// A host name: labels of letters, digits and dashes, the last of at least
// two letters.
bool domain_like(std::string_view word) {
    // The search for a dot comes first because it also refuses an empty word, for which front()
    // and back() would be undefined.
    if (word.find('.') == std::string_view::npos || word.front() == '.' || word.back() == '.') return false;
    for (char c : word) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    if (word.find("..") != std::string_view::npos) return false;
    // Judged by form alone: docs.example passes, and 1.25 fails because its last label has no
    // letters. No list of real endings is consulted, so a file name such as notes.txt passes as
    // well.
    std::string_view last = word.substr(word.rfind('.') + 1);
    return last.size() >= 2 && std::all_of(last.begin(), last.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

std::optional<std::string> first_domain(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (!word_char(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && word_char(text[end])) ++end;
        std::string_view word = text.substr(i, end - i);
        while (!word.empty() && (word.back() == '.' || word.back() == '-')) word.remove_suffix(1);
        // A word before an @ is an address's name, not a host.
        const bool mailbox = end < text.size() && text[end] == '@';
        if (!mailbox && !word.empty() && domain_like(word)) return std::string(word);
        i = end;
    }
    return std::nullopt;
}

bool mailbox_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._%+-").find(c) != std::string_view::npos;
}

std::optional<std::string> first_email(std::string_view text) {
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        size_t start = at;
        while (start > 0 && mailbox_char(text[start - 1])) --start;
        size_t end = at + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '.')) ++end;
        std::string_view host_part = text.substr(at + 1, end - at - 1);
        while (!host_part.empty() && host_part.back() == '.') host_part.remove_suffix(1);
        if (start < at && domain_like(host_part)) return std::string(text.substr(start, at + 1 - start)) + std::string(host_part);
    }
    return std::nullopt;
}

// Gives the number as it is written, with no conversion. From "Total: -1,234.50 EUR" it takes 1,
// then ,234 and .50, and at last the minus in front: "-1,234.50".
std::optional<std::string> first_number(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t start = 0;
    while (start < text.size() && !digit(text[start])) ++start;
    if (start == text.size()) return std::nullopt;
    size_t end = start;
    while (end < text.size() && digit(text[end])) ++end;
    // A point or comma belongs to the number only when a digit follows, so "costs 3." gives "3".
    // Any number of such groups is taken: 1.2.3 stays whole.
    while (end + 1 < text.size() && (text[end] == '.' || text[end] == ',') && digit(text[end + 1])) {
        ++end;
        while (end < text.size() && digit(text[end])) ++end;
    }
    if (start > 0 && text[start - 1] == '-') --start;
    return std::string(text.substr(start, end - start));
}

// Nothing found, or a name other than these three, gives no value, and `evaluate` then leaves the
// text as it is.
std::optional<std::string> extracted(const std::string& what, std::string_view text) {
    if (what == "domain") return first_domain(text);
    if (what == "email") return first_email(text);
    if (what == "number") return first_number(text);
    return std::nullopt;
}

// Splits at commas, trims blanks at both ends and drops empty names: "Links, , To do" gives
// "Links" and "To do". Doubles are kept here; `evaluate` drops them.
std::vector<std::string> label_names(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(from, comma - from);
        const auto first = name.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
            names.push_back(name);
        }
        from = comma + 1;
    }
    return names;
}

// ---- The rules in run order, as they run ----

struct Compiled {
    // A rule made ready to run. `pattern` is null both when the rule has none and when its pattern
    // did not compile; rule_matches tells the two apart by looking at the text in rule.pattern.
    Rule rule;
    Words source;
    Words text;
    Pattern pattern;
};

using Rules = std::shared_ptr<const std::vector<Compiled>>;

// The rules as they run. A copy takes the list as it is and works on it with
// the host's lock let go; a change makes a new list rather than touching it.
struct RuleCache {
    Rules rules;
};

// The rule is moved into `out` first, so everything after reads out.rule and not the emptied
// parameter. The reason a pattern fails is dropped here: saveRule has already reported it to the
// user, and such a rule simply does not match.
Compiled compiled(Rule rule) {
    Compiled out{std::move(rule), {}, {}, nullptr};
    out.source = parse_words(out.rule.source_contains);
    out.text = parse_words(out.rule.text_contains);
    if (!out.rule.pattern.empty()) {
        std::string problem;
        out.pattern = compile_pattern(out.rule.pattern, problem);
    }
    return out;
}

// Reads the store on the first call and after forget_rules, and otherwise answers the list already
// held. It uses the host's state and store, so it must run with the host's lock held. The pointer
// it returns keeps the list alive for a caller that then lets the lock go, even if the rules
// change meanwhile.
Rules loaded_rules(Host& host) {
    RuleCache& cache = host.state<RuleCache>();
    if (cache.rules) return cache.rules;
    auto rules = std::make_shared<std::vector<Compiled>>();
    Stmt stmt(host.db().handle(), "SELECT id, body FROM capture_rules ORDER BY position, id");
    while (stmt.step()) {
        std::string problem;
        auto rule = read_rule(Json::parse(stmt.text_at(1), nullptr, false), problem);
        // A row that cannot be read is left out of the running list but stays in the table.
        if (!rule) continue;
        // The stored body has no id of its own, so it is taken from the row.
        rule->id = stmt.int_at(0);
        rules->push_back(compiled(std::move(*rule)));
    }
    cache.rules = std::move(rules);
    return cache.rules;
}

// What the conditions look at, worked out once per text and only when a
// rule asks for it, each at its cost to the pass (an empty answer once the
// pass is over).
class CopyFacts {
public:
    // Holds only a view of the text, so the text must outlive this object or be replaced through
    // set_text. The source is copied, because it is folded once for all rules.
    CopyFacts(std::string_view text, std::string_view source, CopyKind kind, RulePass& pass)
        : m_text(text), m_source(folded(source)), m_copy(kind), m_pass(pass) {}
    // All three answers belong to the old text, so they go together. A link cut down to its
    // domain, for example, may be of another kind for the next rule.
    void set_text(std::string_view text) {
        m_text = text;
        m_folded.reset();
        m_kind.reset();
        m_chars.reset();
    }
    std::string_view text() const { return m_text; }
    const std::string& source() const { return m_source; }
    const std::string& folded_text() {
        if (!m_folded) {
            // Folding reads every byte and costs one unit each. When refused, nothing is
            // remembered and an empty text is returned, so callers must look at pass.over() before
            // they trust the answer.
            if (!m_pass.spend(m_text.size())) return m_none;
            m_folded = folded(m_text);
        }
        return *m_folded;
    }
    const std::string& kind() {
        if (!m_kind) {
            if (!m_pass.spend(m_text.size())) return m_none;
            m_kind = m_copy == CopyKind::Files ? "file" : m_copy == CopyKind::Picture ? "image" : classify_text(m_text);
        }
        return *m_kind;
    }
    int64_t chars() {
        if (!m_chars) {
            // Counting characters is charged at the cheaper rate of a search. A refusal answers 0,
            // which would satisfy any maximum length; the last check in rule_matches turns that
            // into no match.
            if (!m_pass.spend(m_text.size() / kSearchBytesPerUnit)) return 0;
            m_chars = static_cast<int64_t>(count_chars(m_text));
        }
        return *m_chars;
    }

private:
    std::string_view m_text;
    std::string m_source;
    CopyKind m_copy;
    RulePass& m_pass;
    // A member rather than a local, because folded_text and kind return references that must still
    // be valid in the caller.
    const std::string m_none;
    std::optional<std::string> m_folded;
    std::optional<std::string> m_kind;
    std::optional<int64_t> m_chars;
};

// Whether every condition of the rule holds; false too once the pass is over.
bool rule_matches(const Compiled& rule, CopyFacts& facts, RulePass& pass) {
    // The conditions are joined by "and", the source first, since its folding is already done. The
    // user's pattern comes last, so it runs only when all the others hold.
    if (!rule.source.empty() && !words_match(rule.source, facts.source(), pass)) return false;
    if (!rule.rule.type.empty() && facts.kind() != rule.rule.type) return false;
    if (rule.rule.min_len > 0 && facts.chars() < rule.rule.min_len) return false;
    if (rule.rule.max_len > 0 && facts.chars() > rule.rule.max_len) return false;
    if (!rule.text.empty() && !words_match(rule.text, facts.folded_text(), pass)) return false;
    // A rule whose pattern did not compile does not match; otherwise it would fall back to its
    // remaining conditions and act on copies it was not meant for.
    if (!rule.rule.pattern.empty() && (!rule.pattern || !pass.patterns().matches(rule.pattern, facts.text()))) return false;
    // A refused fact comes back empty or as 0 and may look like a condition that holds, so no
    // match counts once the pass is over.
    return !pass.over();
}

// Goes through the rules in order and gathers what they ask for in a RuleOutcome, each rule seeing
// the text as the ones before it left it. It touches neither the host nor the store, which is what
// lets its callers run it without the lock. Its callers count the matches, and apply_rule_marks
// writes pins, labels and expiry. The loop ends early at a skip, at a matching rule with
// stopAfterMatch, or when the pass is over.
RuleOutcome evaluate(const std::vector<Compiled>& rules, std::string_view text, std::string_view source, CopyKind kind) {
    RuleOutcome outcome;
    RulePass pass;
    CopyFacts facts(text, source, kind, pass);
    std::string current;
    bool changed = false;
    // `next` must be a string of its own: facts.text() may be a view of `current`, which the move
    // replaces. The facts are pointed at the new text at once. The answer tells whether anything
    // changed.
    auto rewrite = [&](std::string next) {
        if (next == facts.text()) return false;
        current = std::move(next);
        changed = true;
        facts.set_text(current);
        return true;
    };
    // The pass is over at this rule: it and every enabled rule after it did
    // nothing on the copy.
    auto cut_from = [&](size_t at) {
        for (size_t i = at; i < rules.size(); ++i)
            if (rules[i].rule.enabled) outcome.cut.push_back(rules[i].rule.id);
    };
    for (size_t at = 0; at < rules.size(); ++at) {
        const Compiled& entry = rules[at];
        const Rule& rule = entry.rule;
        if (!rule.enabled) continue;
        const bool matches = rule_matches(entry, facts, pass);
        // Asked before `matches` is used: a pass that ended during the conditions also answers
        // false, and must be reported as cut and not as an ordinary miss.
        if (pass.over()) {
            cut_from(at);
            break;
        }
        // A pattern stopped at its own limits counts as no match; the rules
        // after it still run.
        if (pass.patterns().last_cut()) outcome.cut.push_back(rule.id);
        if (!matches) continue;
        // What the rule's rewrites will read, asked for before any of them
        // runs, so that a rule cut off here changes nothing.
        const uint64_t size = facts.text().size();
        // One unit per byte for each rewrite asked for: 1,000 bytes with stripTrackers and a
        // transform need 2,000 units. A transform on a text past its cap is not counted here. For
        // files, pictures and a rule that skips, the request is for 0 units and only checks the
        // time.
        const uint64_t reads = kind != CopyKind::Text || rule.skip
                                   ? 0
                                   : size * ((rule.strip_trackers ? 1 : 0) + (rule.extract.empty() ? 0 : 1) +
                                             (rule.transform.empty() || size > kMaxTransformBytes ? 0 : 1));
        if (!pass.spend(reads)) {
            cut_from(at);
            break;
        }
        // Noted before the skip below, so a rule that keeps a copy from being saved is among the
        // matched ones too.
        outcome.matched.push_back(rule.id);
        if (rule.skip) {
            outcome.skip = true;
            break;
        }
        // The order is fixed: the extraction reads the link without its trackers, and the
        // transform gets what the extraction kept. Files and pictures are not rewritten, though
        // rules still mark them.
        if (kind == CopyKind::Text) {
            if (rule.strip_trackers) rewrite(strip_trackers(facts.text()));
            if (!rule.extract.empty()) {
                if (auto part = extracted(rule.extract, facts.text())) rewrite(std::move(*part));
            }
            if (!rule.transform.empty()) {
                // Past the cap the transform is left out and the text stays
                // as the rules before it left it: forty Base64 encodes in a
                // row would otherwise grow a copy into gigabytes.
                auto skipped = [&] {
                    // The old value is compared, so only the first transform left out is named,
                    // while the count goes on.
                    if (outcome.transforms_skipped++ == 0)
                        outcome.first_skipped = rule.transform + " (rule " + std::to_string(rule.id) + ")";
                };
                if (facts.text().size() > kMaxTransformBytes) {
                    skipped();
                } else if (auto next = apply_transform(rule.transform, std::string(facts.text()))) {
                    // The result's size is known only now, so it is charged afterwards. This takes
                    // what is left down to 0 at most and does not end the pass by itself; the next
                    // step that asks for units does.
                    pass.charge(next->size());
                    if (next->size() > kMaxTransformBytes) {
                        skipped();
                    } else if (rewrite(std::move(*next))) {
                        // Named only when the text really changed. With several such rules the
                        // last one stands.
                        outcome.transform = rule.transform;
                    }
                }
            }
        }
        // Marks add up over the rules: once one has asked for a pin or a burn, a later rule cannot
        // take it back.
        outcome.pin = outcome.pin || rule.pin;
        outcome.burn = outcome.burn || rule.burn;
        outcome.compress = outcome.compress || (kind == CopyKind::Picture && rule.compress_image);
        for (auto& name : label_names(rule.add_to_label)) {
            // Compared exactly, so "Links" and "links" both stay in the list; apply_rule_marks
            // brings them together when it looks up the label without regard to case.
            if (std::find(outcome.labels.begin(), outcome.labels.end(), name) == outcome.labels.end()) {
                outcome.labels.push_back(std::move(name));
            }
        }
        // The shortest time wins, 0 standing for none: rules with 60, 0 and 15 minutes give 15.
        if (rule.expire_minutes > 0 && (outcome.expire_minutes == 0 || rule.expire_minutes < outcome.expire_minutes)) {
            outcome.expire_minutes = rule.expire_minutes;
        }
        if (rule.stop_after_match) break;
    }
    // A text that ends up empty is no copy worth a clip: it is kept as it came.
    if (changed && !current.empty()) outcome.rewritten = std::move(current);
    outcome.patterns_cut = pass.patterns().cut();
    return outcome;
}

// ---- The ready-made rules ----

struct Starter {
    // The id is what starters_added remembers. Changing one would offer the rule again to users
    // who have already added it.
    const char* id;
    const char* category;
    const char* blurb;
    Rule rule;
};

// Begins with a rule's defaults, so each entry below states only what differs from them.
Rule make_rule(const char* name, const std::function<void(Rule&)>& fill) {
    Rule rule;
    rule.name = name;
    fill(rule);
    return rule;
}

// Shared by the ready-made rule and pattern_name, which compares the whole text: a user's pattern
// that means the same but is written differently gets no name. It matches " 123456" with blanks
// around it, but not 1234567.
constexpr const char* kSixDigitCode = "^\\s*\\d{6}\\s*$";

const std::vector<Starter>& starters() {
    static const std::vector<Starter> list = {
        {"skip-password-managers", "privacy", "Never save what you copy from a password manager.",
         make_rule("Skip password managers", [](Rule& r) {
             // The quotes keep the last name one phrase. Without them "pass" would be a word of
             // its own, and any source with those letters in its name would match.
             r.source_contains = "1Password | Bitwarden | KeePassXC | \"Proton Pass\"";
             r.skip = true;
         })},
        {"burn-codes", "privacy", "Six-digit codes go after one paste, or after 15 minutes.",
         make_rule("Burn one-time codes", [](Rule& r) {
             r.pattern = kSixDigitCode;
             r.burn = true;
             r.expire_minutes = 15;
         })},
        {"clean-links", "links", "Copied links lose utm_source, fbclid and the like.",
         make_rule("Clean tracking from links", [](Rule& r) {
             r.type = "url";
             r.strip_trackers = true;
         })},
        {"label-links", "links", "Every link you copy gets the label Links.",
         make_rule("Label links", [](Rule& r) {
             r.type = "url";
             r.add_to_label = "Links";
         })},
        {"label-code", "organize", "Copies from code editors and terminals get the label Code.",
         make_rule("Label code", [](Rule& r) {
             r.source_contains = "Code | Terminal | Konsole | Vim | Emacs";
             r.add_to_label = "Code";
         })},
        {"format-json", "organize", "JSON you copy is saved neatly indented.",
         make_rule("Format JSON", [](Rule& r) {
             r.type = "json";
             // Must be exactly a name find_transform knows. insert_rule stores the rule without
             // read_rule, so a wrong name would show up only when loaded_rules leaves the rule
             // out.
             r.transform = "Format JSON";
         })},
        {"expire-long", "tidy", "Texts of over 1,000 characters go after a day.",
         make_rule("Delete long texts after a day", [](Rule& r) {
             r.type = "long";
             r.expire_minutes = 24 * 60;
         })},
        {"skip-single", "tidy", "A single copied character is not saved.",
         make_rule("Skip single characters", [](Rule& r) {
             r.max_len = 1;
             r.skip = true;
         })},
    };
    return list;
}

const std::vector<std::pair<const char*, const char*>>& categories() {
    static const std::vector<std::pair<const char*, const char*>> list = {
        {"privacy", "Privacy"}, {"links", "Links"}, {"organize", "Organize"}, {"tidy", "Keep it tidy"}};
    return list;
}

// The patterns the host can name.
std::optional<std::string> pattern_name(const std::string& pattern) {
    if (pattern == kSixDigitCode) return "Six-digit code";
    return std::nullopt;
}

const std::vector<int64_t> kExpiryChoices = {5, 15, 60, 240, 1440, 10080, 43200};

// Only an explicit false turns the rules off; any other value leaves them on.
bool rules_enabled(Host& host) { return setting_value(host, "captureRulesEnabled") != Json(false); }

std::optional<int64_t> parse_rule_id(const Json& params) {
    auto id = param_string(params, "id");
    // Eighteen digits fit in int64_t, whose largest value has nineteen, so the number cannot be
    // too big.
    if (!id || id->empty() || id->size() > 18) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), value);
    // The whole text must have been read, so "12a" is refused, and so are 0 and negative numbers,
    // which rule_json does not write as ids.
    if (ec != std::errc() || end != id->data() + id->size() || value <= 0) return std::nullopt;
    return value;
}

// The row's own id is the only one kept, so a body cannot disagree with its row.
Json stored_body(const Rule& rule) {
    Json body = rule_json(rule);
    body.erase("id");
    return body;
}

int64_t rule_count(Host& host) {
    Stmt count(host.db().handle(), "SELECT count(*) FROM capture_rules");
    count.step();
    return count.int_at(0);
}

// Puts the rule last: the highest position plus 1, or 1 in an empty table. The cap on the number
// of rules and forget_rules are the caller's to see to.
void insert_rule(Host& host, const Rule& rule) {
    Stmt insert(host.db().handle(),
                "INSERT INTO capture_rules(position, body) VALUES ((SELECT coalesce(max(position), 0) + 1 FROM capture_rules), ?)");
    insert.bind(1, dump_line(stored_body(rule))).step();
}

Outcome handle_capture_rules(Host& host, const Json&) {
    const Rules rules = loaded_rules(host);
    Json list = Json::array();
    Json names = Json::object();
    for (const auto& entry : *rules) {
        list.push_back(rule_json(entry.rule));
        if (auto name = pattern_name(entry.rule.pattern)) names[std::to_string(entry.rule.id)] = *name;
    }
    Json stats = Json::object();
    // Read from the table and not from the cached list: run_capture_rules raises these counts
    // without dropping the cache.
    Stmt counts(host.db().handle(), "SELECT id, matches, last_ms, cut FROM capture_rules");
    while (counts.step()) {
        stats[std::to_string(counts.int_at(0))] = {{"count", counts.int_at(1)},
                                                   {"last", counts.is_null(2) ? Json(nullptr) : Json(counts.int_at(2))},
                                                   {"cut", counts.int_at(3)}};
    }
    Json offered = Json::array();
    Stmt added(host.db().handle(), "SELECT 1 FROM starters_added WHERE id = ?");
    for (const auto& starter : starters()) {
        // The statement is used again for each starter, and SQLite refuses to bind values to one
        // that has been stepped and not reset.
        added.reset();
        added.bind(1, std::string(starter.id));
        if (added.step()) continue;
        Json rule = rule_json(starter.rule);
        // Takes the place of the empty id that rule_json gives, so the page can send it back to
        // addStarterRule.
        rule["id"] = starter.id;
        rule["category"] = starter.category;
        rule["blurb"] = starter.blurb;
        offered.push_back(std::move(rule));
    }
    Json kinds = Json::array();
    for (const auto& [id, title] : categories()) kinds.push_back({{"id", id}, {"title", title}});
    return ok(Json{{"enabled", rules_enabled(host)},
                   {"rules", std::move(list)},
                   {"stats", std::move(stats)},
                   {"starters", std::move(offered)},
                   {"categories", std::move(kinds)},
                   {"transforms", transform_titles()},
                   {"expiryChoices", kExpiryChoices},
                   {"patternNames", std::move(names)}});
}

Outcome handle_save_rule(Host& host, const Json& params) {
    if (!params.is_object() || !params.contains("rule")) return fail("saveRule needs a rule");
    const Json& given = params.at("rule");
    std::string problem;
    // The rule is replaced as a whole: a field missing from the request goes back to its default
    // and does not keep its stored value.
    auto rule = read_rule(given, problem);
    if (!rule) return fail(problem);
    // Compiled only to tell the user now why a pattern is wrong. The result is thrown away, and
    // loaded_rules compiles it again for running.
    if (!rule->pattern.empty() && !compile_pattern(rule->pattern, problem)) return fail(problem);
    const Json id = given.is_object() && given.contains("id") ? given.at("id") : Json("");
    if (!id.is_string()) return fail("The rule's id must be a text");
    if (id.get<std::string>().empty()) {
        if (rule_count(host) >= static_cast<int64_t>(kMaxRules)) return fail("At most 200 rules: delete one first");
        insert_rule(host, *rule);
    } else {
        auto rowid = parse_rule_id(Json{{"id", id}});
        if (!rowid) return fail("There is no such rule");
        // Only the body changes, so an edited rule keeps its place in the order and its counts.
        Stmt update(host.db().handle(), "UPDATE capture_rules SET body = ? WHERE id = ?");
        update.bind(1, dump_line(stored_body(*rule))).bind(2, *rowid).step();
        if (host.db().changes() == 0) return fail("There is no such rule");
    }
    forget_rules(host);
    return ok();
}

Outcome handle_delete_rule(Host& host, const Json& params) {
    auto id = parse_rule_id(params);
    if (!id) return fail("deleteRule needs the id of a rule");
    Stmt remove(host.db().handle(), "DELETE FROM capture_rules WHERE id = ?");
    remove.bind(1, *id).step();
    // Runs whether or not a row was there: deleting a rule that is already gone answers ok as
    // well.
    forget_rules(host);
    return ok();
}

Outcome handle_move_rule(Host& host, const Json& params) {
    auto id = parse_rule_id(params);
    auto by = param_int(params, "by");
    if (!id || !by || (*by != -1 && *by != 1)) return fail("moveRule needs the id of a rule and by, -1 or 1");
    Savepoint sp(host.db());
    std::vector<int64_t> order;
    Stmt list(host.db().handle(), "SELECT id FROM capture_rules ORDER BY position, id");
    while (list.step()) order.push_back(list.int_at(0));
    auto at = std::find(order.begin(), order.end(), *id);
    if (at == order.end()) return fail("There is no such rule");
    const auto index = at - order.begin();
    const auto other = index + *by;
    // The first rule moved up and the last moved down stay where they are, and that is no error.
    if (other < 0 || other >= static_cast<int64_t>(order.size())) return ok();
    std::swap(order[index], order[other]);
    Stmt place(host.db().handle(), "UPDATE capture_rules SET position = ? WHERE id = ?");
    // Every rule gets a new position counted from 1, which closes gaps left by deleted rules. With
    // A, B and C, moving C by -1 gives A 1, C 2 and B 3.
    for (size_t i = 0; i < order.size(); ++i) {
        place.reset();
        place.bind(1, static_cast<int64_t>(i + 1)).bind(2, order[i]).step();
    }
    sp.release();
    forget_rules(host);
    return ok();
}

Outcome handle_add_starter_rule(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("addStarterRule needs the id of a ready-made rule");
    auto starter = std::find_if(starters().begin(), starters().end(), [&](const Starter& s) { return *id == s.id; });
    if (starter == starters().end()) return fail("There is no ready-made rule " + *id);
    Savepoint sp(host.db());
    Stmt mark(host.db().handle(), "INSERT OR IGNORE INTO starters_added(id) VALUES (?)");
    mark.bind(1, *id).step();
    // The mark was there before, so nothing is added a second time. deleteRule leaves the mark
    // alone, so a ready-made rule the user has deleted is not offered again.
    if (host.db().changes() == 0) return ok();
    if (rule_count(host) >= static_cast<int64_t>(kMaxRules)) return fail("At most 200 rules: delete one first");
    insert_rule(host, starter->rule);
    sp.release();
    forget_rules(host);
    return ok();
}

Outcome handle_test_rules(Host& host, const Json& params) {
    auto text = param_string(params, "text");
    if (!text) return fail("testRules needs a text");
    // The tester's text is the page's: its patterns work with the lock let go
    // too, within the same budget as a copy's.
    const Rules rules = loaded_rules(host);
    RuleOutcome outcome;
    // The list and the text are held by this function before the lock goes, so a rule saved
    // meanwhile does not disturb the test. The source is empty, so a rule that wants certain apps
    // does not match. No counts are written, and the test also works while the rules are turned
    // off.
    host.without_lock([&] { outcome = evaluate(*rules, *text, "", CopyKind::Text); });
    Json matched = Json::array();
    for (int64_t id : outcome.matched) matched.push_back(std::to_string(id));
    return ok(Json{{"skip", outcome.skip},
                   {"rewritten", outcome.rewritten ? Json(*outcome.rewritten) : Json(nullptr)},
                   {"transform", outcome.transform ? Json(*outcome.transform) : Json(nullptr)},
                   {"pin", outcome.pin},
                   {"burn", outcome.burn},
                   {"labels", outcome.labels},
                   {"expireMinutes", outcome.expire_minutes},
                   {"matched", std::move(matched)}});
}

}  // namespace

std::optional<RuleOutcome> preview_picture_rules(Host& host, std::string_view source) {
    if (!rules_enabled(host)) return std::nullopt;
    const Rules rules = loaded_rules(host);
    if (rules->empty()) return std::nullopt;
    // Runs with no text and writes no counts; counting is left to run_capture_rules.
    RuleOutcome outcome = evaluate(*rules, "", source, CopyKind::Picture);
    if (outcome.matched.empty()) return std::nullopt;
    return outcome;
}

// Takes the rule list under the lock, evaluates, then writes the counts. Nothing comes back when
// the rules are off, when there are none or when none matched. For anything but a picture the lock
// is let go in between, so the caller must keep what `text` and `source` point to unchanged until
// this returns, and must not rely on store reads made before it.
std::optional<RuleOutcome> run_capture_rules(Host& host, std::string_view text, std::string_view source, CopyKind kind) {
    if (!rules_enabled(host)) return std::nullopt;
    const Rules rules = loaded_rules(host);
    if (rules->empty()) return std::nullopt;
    RuleOutcome outcome;
    if (kind == CopyKind::Picture) {
        outcome = evaluate(*rules, text, source, kind);
    } else {
        // The patterns and transforms work on the text alone, so the other
        // requests are answered meanwhile; the list stays as it was taken.
        host.without_lock([&] { outcome = evaluate(*rules, text, source, kind); });
    }
    if (outcome.patterns_cut) {
        std::cerr << "[host] the capture rules' patterns were cut off at their limits on a copy of " << text.size()
                  << " bytes: they counted as no match" << std::endl;
    }
    if (outcome.transforms_skipped > 0) {
        std::cerr << "[host] a capture rule's transform was left out, the copy kept as it was: "
                  << outcome.first_skipped << " would take or make more than " << kMaxTransformBytes << " bytes ("
                  << outcome.transforms_skipped << " left out on this copy)" << std::endl;
    }
    if (!outcome.cut.empty()) {
        std::cerr << "[host] " << outcome.cut.size() << " capture rules did nothing on a copy of " << text.size()
                  << " bytes: the work the rules may do on one copy ran out, or a pattern stopped at its limits (first: rule "
                  << outcome.cut.front() << ")" << std::endl;
        // Written before the return for "nothing matched", so a rule that was cut is counted even
        // when no other rule acted. A rule deleted while the lock was let go has no row left, and
        // the update then changes nothing.
        Stmt count(host.db().handle(), "UPDATE capture_rules SET cut = cut + 1 WHERE id = ?");
        for (int64_t id : outcome.cut) {
            count.reset();
            count.bind(1, id).step();
        }
    }
    if (outcome.matched.empty()) return std::nullopt;
    Stmt count(host.db().handle(), "UPDATE capture_rules SET matches = matches + 1, last_ms = ? WHERE id = ?");
    for (int64_t id : outcome.matched) {
        count.reset();
        count.bind(1, host.now_ms()).bind(2, id).step();
    }
    return outcome;
}

// Writes the gathered marks on a clip that is already stored, under one savepoint, so that they
// belong together.
void apply_rule_marks(Host& host, int64_t rowid, const RuleOutcome& outcome) {
    Savepoint sp(host.db());
    if (outcome.pin) {
        Stmt pin(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'pinned', 1) WHERE rowid = ?");
        pin.bind(1, rowid).step();
    }
    if (outcome.burn) {
        Stmt burn(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'burn', 1) WHERE rowid = ?");
        burn.bind(1, rowid).step();
    }
    if (outcome.expire_minutes > 0) {
        Stmt expire(host.db().handle(), "UPDATE clips SET extras = qf_extras(extras, 'expires_ms', ?) WHERE rowid = ?");
        // Kept as a point in time and not as a duration: 15 minutes become the current time plus
        // 900,000 ms. rules_tick compares that with the clock.
        expire.bind(1, host.now_ms() + outcome.expire_minutes * kMinuteMs).bind(2, rowid).step();
    }
    for (const auto& name : outcome.labels) {
        // A label of that name (without regard to case) is reused.
        Stmt find(host.db().handle(), "SELECT id FROM labels WHERE name = ? COLLATE NOCASE ORDER BY position LIMIT 1");
        find.bind(1, name);
        int64_t label = 0;
        if (find.step()) {
            label = find.int_at(0);
        } else {
            Stmt insert(host.db().handle(),
                        "INSERT INTO labels (name, position) VALUES (?, (SELECT coalesce(max(position), 0) + 1 FROM labels))");
            insert.bind(1, name).step();
            label = host.db().last_insert_rowid();
        }
        // A clip that already has the label is left as it is. That also covers two names in the
        // outcome that differ only in case and so lead to the same label.
        Stmt file(host.db().handle(), "INSERT OR IGNORE INTO clip_labels (label_id, clip_id) VALUES (?, ?)");
        file.bind(1, label).bind(2, rowid).step();
    }
    sp.release();
}

void count_hand_delete(Host& host, const std::string& app) {
    if (app.empty()) return;
    Stmt add(host.db().handle(),
             "INSERT INTO app_deletes(name, count) VALUES (?, 1) ON CONFLICT(name) DO UPDATE SET count = count + 1 "
             "RETURNING count, offered");
    add.bind(1, app);
    if (!add.step()) return;
    // Exactly equal, so later deletes raise the count without another nudge, and an app already
    // offered gives none.
    const bool due = add.int_at(0) == kRuleOfferDeletes && add.int_at(1) == 0;
    // Runs the statement to its end. Outside a transaction SQLite commits a write only when its
    // statement is finished, even though the returned row comes earlier.
    while (add.step()) {
    }
    if (due && setting_value(host, "routineRuleNudge") != Json(false)) host.emit("nudge");
}

Json take_rule_offer(Host& host) {
    if (setting_value(host, "routineRuleNudge") == Json(false)) return nullptr;
    Stmt find(host.db().handle(),
              "SELECT name, count FROM app_deletes WHERE count >= ? AND offered = 0 ORDER BY count DESC, name LIMIT 1");
    find.bind(1, kRuleOfferDeletes);
    if (!find.step()) return nullptr;
    const std::string app = find.text_at(0);
    const int64_t count = find.int_at(1);
    // Marked as offered before the answer is given, so each app is offered only once, whatever the
    // user does with it.
    Stmt mark(host.db().handle(), "UPDATE app_deletes SET offered = 1 WHERE name = ?");
    mark.bind(1, app).step();
    Rule rule;
    rule.name = "Skip " + app;
    // A name with a blank is quoted, since parse_words would otherwise split it: Text Editor would
    // match any source that has "text" or "editor" in it.
    rule.source_contains = app.find_first_of(" \t") == std::string::npos ? app : "\"" + app + "\"";
    rule.skip = true;
    return Json{{"kind", "rule"}, {"action", "skip"}, {"app", app}, {"label", ""}, {"count", count}, {"rule", rule_json(rule)}};
}

// Only lets go of the cached list; an evaluation still running holds its own pointer and finishes
// with the old rules. Whatever changes a rule's body, order or presence in capture_rules must call
// this, or copies go on using the old list.
void forget_rules(Host& host) { host.state<RuleCache>() = RuleCache{}; }

// Stricter than loaded_rules, which passes over a row it cannot read: here the first such row is
// the answer. It works on the connection it is given and needs no host, and no value means that no
// fault was found.
std::optional<std::string> check_kept_rules(sqlite3* db) {
    Stmt count(db, "SELECT count(*) FROM capture_rules");
    count.step();
    if (count.int_at(0) > static_cast<int64_t>(kMaxRules)) {
        return "it holds " + std::to_string(count.int_at(0)) + " capture rules, and at most 200 are kept";
    }
    Stmt rows(db, "SELECT id, body FROM capture_rules ORDER BY position, id");
    while (rows.step()) {
        std::string problem;
        auto rule = read_rule(Json::parse(rows.text_at(1), nullptr, false), problem);
        // The compiled pattern is dropped at once; only `problem` matters, and it is looked at for
        // both checks on the next line.
        if (rule && !rule->pattern.empty()) compile_pattern(rule->pattern, problem);
        if (!problem.empty()) return "its capture rule " + std::to_string(rows.int_at(0)) + " is not valid: " + problem;
    }
    return std::nullopt;
}

void rules_tick(Host& host) {
    // A pinned clip is kept, whatever time a rule gave it.
    Stmt due(host.db().handle(),
             "SELECT rowid FROM clips WHERE expires_ms IS NOT NULL AND expires_ms <= ? AND pinned = 0 LIMIT ?");
    due.bind(1, host.now_ms()).bind(2, kExpiredPerTick);
    Json ids = Json::array();
    while (due.step()) ids.push_back(std::to_string(due.int_at(0)));
    // Goes through the method table, so clips that run out are deleted by the same method as a
    // request for it. Host::call does not take the lock, which tick() already holds. The outcome
    // is not looked at: a clip that was not deleted is still due and is found again at the next
    // tick.
    if (!ids.empty()) host.call("delete", Json{{"ids", std::move(ids)}});
}

void register_rule_methods(MethodTable& table) {
    table["captureRules"] = handle_capture_rules;
    table["saveRule"] = handle_save_rule;
    table["deleteRule"] = handle_delete_rule;
    table["moveRule"] = handle_move_rule;
    table["addStarterRule"] = handle_add_starter_rule;
    // Its patterns may use up the whole time budget, so it is served aside; inline it would hold
    // up the requests read after it. The other methods take the default lane, Inline.
    table["testRules"] = Method{handle_test_rules, Lane::Aside};
}

}  // namespace qf::host
