// SPDX-License-Identifier: MIT
// The template library: ready-made snippets by category, searchable, each
// added as a snippet of the user's own with its keyword. The library ships
// with the host and is never stored: adding a template copies it.
#include "snippets/snippet_templates.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"
#include "store/search.h"
#include "snippets/snippets.h"

namespace qf::host {

namespace {

// Answers two host methods from one built-in table. A listing request runs its query through
// words_of, matches and row_json and comes back as an array of sections; an add request looks a
// template up by id and hands its fields to add_snippet. The id in an answered row is what the
// caller sends back to add it, so ids have to be unique across categories: the lookup stops at the
// first match. The table is the only state here, and neither handler changes it.
struct Template {
    const char* id;
    const char* title;
    const char* summary;
    const char* keyword;
    const char* body;
};

// The id is what the request's category is compared with. The title is both the section heading
// and the group given to a snippet added from here, so renaming it changes the group of later
// additions only.
struct Category {
    const char* id;
    const char* title;
    const char* summary;
    std::vector<Template> templates;
};

constexpr const char* kOrigin = "Quillfern library";

// Built on the first call and returned by reference, so both handlers walk the same table. Its
// order is the order in which sections and rows are answered.
const std::vector<Category>& library() {
    static const std::vector<Category> categories = {
        {"email",
         "Email",
         "Greetings, replies and sign-offs",
         {
             {"email-thanks", "Thanks for your message", "A short, friendly acknowledgement", ";thx",
              "Hi {Name},\n\nThanks for your message. I'll get back to you by {When=tomorrow|Friday|next week}.\n\nBest,\n"},
             {"email-follow-up", "Follow-up", "A polite nudge after no reply", ";fup",
              "Hi {Name},\n\nJust following up on my message from {Date=date}. Is there anything you need from me?\n\n"
              "Thanks,\n"},
             {"email-out-of-office", "Out of office", "Away until a date, with a contact", ";ooo",
              "I'm out of the office until {Back=date}. For anything urgent, please write to {Contact}.\n"},
             {"email-sign-off", "Sign-off", "", ";sig", "Best regards,\n{Your name}\n"},
         }},
        {"support",
         "Support",
         "Answers for help desks and chats",
         {
             {"support-steps", "Steps to reproduce", "Ask for what happened, step by step", ";repro",
              "Could you tell me the steps that lead to the problem?\n1. \n2. \n3. \n\nWhat did you expect, and what "
              "happened instead?\n"},
             {"support-resolved", "Marked as resolved", "Closing a ticket kindly", ";solved",
              "I'm glad that worked! I'll mark this as resolved; just reply here if it comes back.\n"},
             {"support-version", "Which version?", "Ask for the app version and system", ";ver",
              "Which version of the app are you using, and on which system?\n"},
         }},
        {"developer",
         "Developer",
         "Code comments, reviews and commands",
         {
             {"dev-todo", "TODO comment", "A dated to-do with an owner", ";todo", "// TODO({Owner}, {Date=date}): {What}"},
             {"dev-review", "Review comment", "Suggest a change in a review", ";nit",
              "{Kind=nit|suggestion|question}: {Comment}"},
             {"dev-commit", "Commit message", "Subject, blank line, body", ";commit",
              "{Subject}\n\n{Why=lines:Explain why the change is needed.}\n"},
             {"dev-clipboard-block", "Code block from clipboard", "Wraps the copied text in a fenced block", ";code",
              "```\n{clipboard}\n```\n"},
         }},
        {"everyday",
         "Everyday",
         "Dates, addresses and small phrases",
         {
             {"everyday-today", "Today's date", "", ";today", "{Today=date:DD.MM.YYYY}"},
             {"everyday-iso-date", "ISO date", "Year, month and day", ";iso", "{Today=date}"},
             {"everyday-address", "Postal address", "Your address in one go", ";addr",
              "{Name}\n{Street}\n{Postcode} {City}\n"},
             {"everyday-shrug", "Shrug", "", ";shrug", "¯\\_(ツ)_/¯"},
         }},
    };
    return categories;
}

// The body goes out whole, with fields such as {Name} still unfilled.
Json row_json(const Template& t) {
    return Json{{"id", t.id},       {"title", t.title}, {"summary", t.summary},
                {"keyword", t.keyword}, {"origin", kOrigin}, {"body", t.body}};
}

// Every word must occur somewhere in the template's text, in any order and also inside longer
// words. "out date" finds the out-of-office template: "out" is in its title, "date" in its
// summary. With no words all_of is true, which is how a chosen category without a search lists all
// its templates.
bool matches(const Template& t, const std::vector<std::string>& words) {
    const std::string haystack =
        fold_case(std::string(t.title) + "\n" + t.summary + "\n" + t.keyword + "\n" + t.body);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

// Folds case before splitting, because matches compares with folded text: " Out  office" gives
// "out" and "office".
std::vector<std::string> words_of(std::string_view query) {
    std::vector<std::string> words;
    const std::string folded = fold_case(std::string(query));
    size_t i = 0;
    while (i < folded.size()) {
        while (i < folded.size() && (folded[i] == ' ' || folded[i] == '\t' || folded[i] == '\n')) ++i;
        size_t end = i;
        while (end < folded.size() && folded[end] != ' ' && folded[end] != '\t' && folded[end] != '\n') ++end;
        // After trailing blanks end equals i and nothing is added. An empty word would make a
        // blank query count as a search.
        if (end > i) words.push_back(folded.substr(i, end - i));
        i = end;
    }
    return words;
}

// Without a search: the categories, or the chosen category's templates.
// With one: the matching templates, by category (inside the chosen one only).
Outcome handle_snippet_templates(Host&, const Json& params) {
    constexpr const char* kUsage = "snippetTemplates needs {query: text, category: a category id or null}";
    std::string query, category;
    if (has_param(params, "query")) {
        auto q = param_string(params, "query");
        if (!q) return fail(kUsage);
        query = *q;
    }
    // A null category means the same as an absent one: no choice made.
    if (has_param(params, "category") && !params.at("category").is_null()) {
        auto c = param_string(params, "category");
        if (!c) return fail(kUsage);
        category = *c;
    }
    const std::vector<std::string> words = words_of(query);
    Json sections = Json::array();
    // Tests the words, not the raw query, so a query of blanks still shows the categories. This
    // section carries "categories" where the others carry "rows".
    if (words.empty() && category.empty()) {
        Json list = Json::array();
        for (const Category& c : library())
            list.push_back({{"id", c.id}, {"title", c.title}, {"summary", c.summary}, {"count", c.templates.size()}});
        sections.push_back({{"title", "Categories"}, {"categories", std::move(list)}});
        return ok(std::move(sections));
    }
    for (const Category& c : library()) {
        // An id that fits no category skips them all, so the answer is an empty array, not a
        // failure.
        if (!category.empty() && category != c.id) continue;
        Json rows = Json::array();
        for (const Template& t : c.templates)
            if (matches(t, words)) rows.push_back(row_json(t));
        if (!rows.empty()) sections.push_back({{"title", c.title}, {"rows", std::move(rows)}});
    }
    return ok(std::move(sections));
}

Outcome handle_add_snippet_template(Host& host, const Json& params) {
    auto id = param_string(params, "id");
    if (!id) return fail("addSnippetTemplate needs {id: text}");
    for (const Category& c : library()) {
        for (const Template& t : c.templates) {
            if (*id != t.id) continue;
            // The fields go in as name, keyword, group and body.
            const AddedSnippet added = add_snippet(host, {t.title, t.keyword, c.title, t.body});
            // An empty id means nothing was added, so no event is raised.
            if (added.id.empty()) return ok(nullptr);
            if (!added.keyword.empty()) host.emit("keywordsChanged");
            host.emit("clipsChanged");
            // Answers the keyword the snippet really got, which is empty when, say, ";sig" already
            // belongs to another snippet.
            return ok(Json{{"name", t.title}, {"keyword", added.keyword}});
        }
    }
    // An unknown id answers null, just as a refused addition does.
    return ok(nullptr);
}

}  // namespace

void register_snippet_template_methods(MethodTable& table) {
    table["snippetTemplates"] = handle_snippet_templates;
    table["addSnippetTemplate"] = handle_add_snippet_template;
}

}  // namespace qf::host
