// SPDX-License-Identifier: MIT
#include "notes/note_forms.h"

#include <charconv>
#include <ctime>

#include "common/utf8.h"

namespace qf::host {

namespace {

// A form of more fields than this is read up to it.
constexpr size_t kMaxFields = 40;
// Choices past this many in a field's brackets are dropped.
constexpr size_t kMaxOptions = 40;

// The spellings read_form accepts, in lower case; form_problem compares against the same words, so
// a renamed kind must change in both.
constexpr std::string_view kKinds[] = {"text",     "long",   "email",  "number", "date", "choice",
                                        "multi",    "checkbox", "rating", "url",    "phone"};

std::string_view trim(std::string_view text) { return trim_white_space(text); }

// Splits at line feeds and drops a carriage return before them. There is at least one line, and
// "a\n" gives "a" and "". The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "0" + std::to_string(...).
std::string two_digits(int value) {
    // 7 gives "07" and 12 stays "12"; meant for the parts of a date or time, 0 to 99.
    std::string out = value < 10 ? "0" : "";
    out += std::to_string(value);
    return out;
}

// The local time in the time zone of the process, to the second; localtime_r fills our own struct
// instead of a shared one.
std::tm local_time(int64_t now_ms) {
    const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

// Reads one "key: value" per line and passes over lines without a colon. Title and intro keys are
// compared before a star is taken off, so "title*: text" is a required field labelled "title".
std::optional<FormSpec> read_form(std::string_view code) {
    FormSpec form;
    for (std::string_view line : lines_of(code)) {
        line = trim(line);
        // The first colon splits, so a value may hold more of them, but a label may not.
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (key == "title") {
            form.title = std::string(value);
            continue;
        }
        if (key == "intro") {
            form.intro.emplace_back(value);
            continue;
        }
        // Goes on instead of stopping, as a title or intro may still follow the last field that
        // fits.
        if (form.fields.size() >= kMaxFields) continue;
        FormField field;
        if (key.ends_with('*')) {
            field.required = true;
            key = trim(key.substr(0, key.size() - 1));
        }
        if (key.empty()) continue;
        field.label = std::string(key);
        std::string_view kind = value;
        // "choice(Good, Fine, Bad)" is 23 bytes with its bracket at 6: the kind is "choice" and
        // the list the 15 bytes between the brackets.
        if (size_t open = value.find('('); open != std::string_view::npos && value.ends_with(')')) {
            kind = trim(value.substr(0, open));
            std::string_view list = value.substr(open + 1, value.size() - open - 2);
            while (!list.empty() && field.options.size() < kMaxOptions) {
                size_t comma = list.find(',');
                std::string_view option = trim(list.substr(0, comma));
                // Empty options are left out, so "a,,b" gives two.
                if (!option.empty()) field.options.emplace_back(option);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        }
        // A kind that is not in kKinds, "Email" with its capital included, is read as plain text
        // instead of refusing the form.
        field.kind = "text";
        for (std::string_view known : kKinds)
            if (kind == known) field.kind = std::string(known);
        form.fields.push_back(std::move(field));
    }
    if (form.fields.empty()) return std::nullopt;
    return form;
}

// The fields keep their order, which form_problem relies on to match answers to them.
Json form_json(const FormSpec& form) {
    Json fields = Json::array();
    for (const FormField& f : form.fields)
        fields.push_back({{"label", f.label}, {"kind", f.kind}, {"options", f.options}, {"required", f.required}});
    return Json{{"title", form.title}, {"intro", form.intro}, {"fields", std::move(fields)}};
}

std::optional<std::string> form_problem(const FormSpec& form, const std::vector<std::string>& answers) {
    // Checked first, because the loop below reads fields by the answers' index.
    if (answers.size() != form.fields.size())
        return "The form has " + std::to_string(form.fields.size()) + " fields but " + std::to_string(answers.size()) +
               " answers came.";
    for (size_t i = 0; i < answers.size(); ++i) {
        const FormField& field = form.fields[i];
        const std::string_view answer = trim(answers[i]);
        const std::string quoted = "\u201c" + field.label + "\u201d";
        // A required checkbox must be ticked, so "No" counts as no answer there; on an optional
        // one it passes the kind checks below unharmed.
        if (answer.empty() || (field.kind == "checkbox" && answer == "No" && field.required)) {
            if (field.required) return quoted + " needs an answer.";
            continue;
        }
        // A light check: "a@b" passes, "a b@c" does not.
        if (field.kind == "email" && (answer.find('@') == std::string_view::npos || answer.find(' ') != std::string_view::npos))
            return quoted + " needs an email address.";
        if (field.kind == "number") {
            double value = 0;
            // The whole answer must be used up, whatever the locale: "3.5" passes, "3,5" and "12
            // kg" stop early and are refused.
            auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
            if (error != std::errc() || end != answer.data() + answer.size()) return quoted + " needs a number.";
        }
        if (field.kind == "url" && !answer.starts_with("http://") && !answer.starts_with("https://"))
            return quoted + " needs a web address starting with http:// or https://.";
        // A choice without listed options takes any answer; otherwise the trimmed answer must
        // match one exactly, capitals included.
        if (field.kind == "choice" && !field.options.empty()) {
            bool known = false;
            for (const std::string& option : field.options) known = known || option == answer;
            if (!known) return quoted + " needs one of its choices.";
        }
    }
    return std::nullopt;
}

std::string table_cell_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The backslash is escaped too, or one already in the text would undo the escape of a "|"
        // behind it.
        if (c == '\\' || c == '|' || c == '`') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') {
            // A CRLF pair is one break and becomes one blank, not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return std::string(trim(out));
}

// Takes the first "title:" line, wherever it stands, as the title; a later one is an ordinary line
// to insert. Other lines keep their indent, and blank ones at the end go.
ButtonSpec read_button(std::string_view code) {
    ButtonSpec button;
    bool titled = false;
    for (std::string_view line : lines_of(code)) {
        if (!titled && trim(line).starts_with("title:")) {
            button.title = std::string(trim(trim(line).substr(6)));
            titled = true;
            continue;
        }
        button.lines.emplace_back(line);
    }
    while (!button.lines.empty() && trim(button.lines.back()).empty()) button.lines.pop_back();
    if (button.title.empty()) button.title = "Add";
    return button;
}

// One pass from left to right: what is filled in is not read again, so a clipboard holding
// "{{date}}" goes in as those words.
std::string fill_button_line(std::string_view line, int64_t now_ms, std::string_view clipboard) {
    const std::tm local = local_time(now_ms);
    const std::string date =
        std::to_string(local.tm_year + 1900) + "-" + two_digits(local.tm_mon + 1) + "-" + two_digits(local.tm_mday);
    const std::string time = two_digits(local.tm_hour) + ":" + two_digits(local.tm_min);
    // With line breaks flattened, a filled line is still one line, which the button handler counts
    // on when it inserts them.
    const std::string pasted = table_cell_text(clipboard);
    std::string out;
    for (size_t i = 0; i < line.size();) {
        std::string_view rest = line.substr(i);
        if (rest.starts_with("{{date}}")) {
            out += date;
            i += 8;
        } else if (rest.starts_with("{{time}}")) {
            out += time;
            i += 8;
        } else if (rest.starts_with("{{clipboard}}")) {
            out += pasted;
            i += 13;
        } else {
            // Copied byte by byte, so unknown placeholders such as "{{name}}" stay as written.
            out += line[i++];
        }
    }
    return out;
}

Json form_and_button_templates() {
    // The body must end with a line feed, as the closing fence is put straight behind it.
    const auto form = [](const char* title, const char* body) {
        return Json{{"title", title}, {"block", std::string("```form\ntitle: ") + title + "\n" + body + "```"}};
    };
    const auto button = [](const char* title, const char* body) {
        return Json{{"title", title}, {"block", std::string("```button\ntitle: ") + title + "\n" + body + "```"}};
    };
    // The blocks are written in the syntax read_form and read_button parse, so a change there must
    // be made here too.
    return Json{
        {"forms",
         Json::array({form("Contact", "Name*: text\nEmail: email\nPhone: phone\nNotes: long\n"),
                      form("Feedback", "intro: One row per answer.\nName: text\nRating*: rating\n"
                                       "Liked: multi(Speed, Looks, Price)\nComments: long\n"),
                      form("Expense", "Date*: date\nItem*: text\nAmount*: number\n"
                                      "Category: choice(Travel, Food, Office, Other)\nPaid back: checkbox\n")})},
        {"buttons",
         Json::array({button("Log entry", "- {{date}} {{time}}: \n"),
                      button("Task from clipboard", "- [ ] {{clipboard}}\n"),
                      button("Meeting heading", "## Meeting {{date}}\n- \n")})},
    };
}

}  // namespace qf::host
