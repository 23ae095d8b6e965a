// SPDX-License-Identifier: MIT
// Snippets: saved texts with a name, an optional keyword that expands them
// as the user types, whether that keyword waits for a space, Tab or Enter, a
// group they are listed under, and a body whose fill-in fields are written
// {Name} or {Name=default}. The field {clipboard} takes the clipboard's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/host.h"

namespace qf::host {

// A piece of a body: literal text, or a fill-in field.
struct BodyPart {
    bool field = false;
    std::string text;           // literal text, or the field's name
    std::string default_value;  // a field's default ("" when it has none)
};

// Cuts a body into literal text and fields. A field is "{" name "}" or
// "{" name "=" default "}": the name is 1 to 64 letters (any script),
// digits, spaces, "_", "-" or ".", neither beginning nor ending with a
// space; the default holds no brace and no line break. Braces around anything
// else ({"a": 1}, CSS rules) are literal text.
std::vector<BodyPart> parse_snippet_body(std::string_view body);

// True for the field that takes the clipboard's text: "clipboard" in any case.
bool is_clipboard_field(std::string_view name);

// A snippet as files and templates carry it.
struct SnippetFields {
    std::string name;
    std::string keyword;
    std::string group;
    std::string body;
};

// Stores a snippet brought in from outside (a file, a template), sending no
// event. Its name, keyword and group are trimmed; a keyword the shell could
// not recognise or that another snippet has is left off rather than losing
// the snippet. Answers the new id, or "" when the name or the text is empty.
struct AddedSnippet {
    std::string id;
    std::string keyword;  // the keyword it got, "" when none
};
AddedSnippet add_snippet(Host& host, const SnippetFields& fields);

// The fields as add_snippet keeps them: name, keyword and group trimmed, the
// text exactly.
SnippetFields kept_fields(const SnippetFields& fields);

// Every snippet, oldest first.
std::vector<SnippetFields> snippet_list(Host& host);

void register_snippet_methods(MethodTable& table);

}  // namespace qf::host
