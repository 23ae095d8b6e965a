// SPDX-License-Identifier: MIT
// Snippet files: importing the snippets other applications export (a
// TextExpander property list or CSV, an aText CSV, a Raycast JSON) and this
// app's own file, and exporting this app's file to the user's documents
// folder.
//
// Every file comes from outside, so each reader is bounded: the file's size,
// the snippets taken from it, and the nesting of its JSON or XML. The XML
// reader knows no document type: an internal subset or any entity but XML's
// five predefined ones makes the file unreadable, so nothing is ever fetched
// or expanded. A file is read whole before anything is stored, so a broken
// one adds nothing.
#include "snippets/snippet_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/utf8.h"
#include "base/base64.h"
#include "protocol/host.h"
#include "store/search.h"
#include "snippets/snippets.h"
#include "base/user_dirs.h"

namespace qf::host {

namespace {

// What one file may hold, read or written: the export refuses to write a
// file the import would refuse, so this app's own files always come back.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr size_t kMaxSnippets = 10000;
constexpr int kMaxDepth = 64;
constexpr int kMaxExportNames = 1000;

constexpr std::string_view kOwnApp = "quillfern";
constexpr std::string_view kOwnKind = "snippets";
constexpr int kOwnVersion = 1;

// What a file held: the snippets to add, and those that run a script (which
// this app cannot run, so they are counted and left out).
struct FileSnippets {
    std::vector<SnippetFields> snippets;
    int64_t scripts = 0;
};

using Read = std::optional<FileSnippets>;

// ---- JSON ----

// Parses JSON whose arrays and objects nest at most kMaxDepth deep (the
// parser recurses, so deeper input is refused before it is parsed).
std::optional<Json> parse_json(std::string_view data) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    Json parsed = Json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

Read read_own(std::string_view data) {
    auto file = parse_json(data);
    if (!file || !file->is_object() || text_of(*file, "app") != kOwnApp || text_of(*file, "kind") != kOwnKind)
        return std::nullopt;
    const auto version = file->find("version");
    const auto list = file->find("snippets");
    if (version == file->end() || !version->is_number_integer() || version->get<int>() != kOwnVersion) return std::nullopt;
    if (list == file->end() || !list->is_array() || list->size() > kMaxSnippets) return std::nullopt;
    FileSnippets out;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        out.snippets.push_back({text_of(item, "name"), text_of(item, "keyword"), text_of(item, "group"), text_of(item, "body")});
    }
    return out;
}

Read read_raycast(std::string_view data) {
    auto file = parse_json(data);
    if (!file || !file->is_array() || file->size() > kMaxSnippets) return std::nullopt;
    FileSnippets out;
    for (const Json& item : *file) {
        if (!item.is_object()) continue;
        out.snippets.push_back({text_of(item, "name"), text_of(item, "keyword"), "", text_of(item, "text")});
    }
    return out;
}

// ---- CSV (RFC 4180: commas, double quotes, CRLF or LF) ----

std::optional<std::vector<std::vector<std::string>>> parse_csv(std::string_view data) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false, cell_started = false;
    const auto end_row = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        if (!(row.size() == 1 && row[0].empty())) rows.push_back(std::move(row));
        row.clear();
        cell_started = false;
    };
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (quoted) {
            if (c != '"') cell += c;
            else if (i + 1 < data.size() && data[i + 1] == '"') cell += data[++i];
            else quoted = false;
        } else if (c == '"' && !cell_started) {
            quoted = cell_started = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            cell_started = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            end_row();
            if (rows.size() > kMaxSnippets + 1) return std::nullopt;
        } else if (c == '"') {
            return std::nullopt;  // a quote inside an unquoted cell
        } else {
            cell += c;
            cell_started = true;
        }
    }
    if (quoted) return std::nullopt;
    end_row();
    return rows;
}

// Rows of abbreviation, text and, when there, a name: the CSV both
// TextExpander and aText export. A first row naming the columns is skipped.
Read read_csv(std::string_view data) {
    auto rows = parse_csv(data);
    if (!rows || rows->empty()) return std::nullopt;
    FileSnippets out;
    for (size_t i = 0; i < rows->size(); ++i) {
        const std::vector<std::string>& row = (*rows)[i];
        if (i == 0 && fold_case(row[0]) == "abbreviation") continue;
        if (row.size() < 2) return std::nullopt;
        const std::string& name = row.size() > 2 && !row[2].empty() ? row[2] : row[0];
        out.snippets.push_back({name, row[0], "", row[1]});
    }
    if (out.snippets.size() > kMaxSnippets) return std::nullopt;
    return out;
}

// ---- XML property lists ----

struct XmlNode {
    std::string tag;
    std::string text;
    std::vector<XmlNode> children;
};

class XmlReader {
public:
    explicit XmlReader(std::string_view data) : m_data(data) {}

    std::optional<XmlNode> document() {
        if (!prolog()) return std::nullopt;
        XmlNode root;
        if (!element(root, 1)) return std::nullopt;
        skip_misc();
        if (m_pos != m_data.size()) return std::nullopt;
        return root;
    }

private:
    std::string_view m_data;
    size_t m_pos = 0;
    size_t m_nodes = 0;

    bool at(std::string_view s) const { return m_data.substr(m_pos, s.size()) == s; }
    void skip_space() {
        while (m_pos < m_data.size() && (m_data[m_pos] == ' ' || m_data[m_pos] == '\t' || m_data[m_pos] == '\n' ||
                                         m_data[m_pos] == '\r'))
            ++m_pos;
    }
    bool skip_past(std::string_view end) {
        const size_t found = m_data.find(end, m_pos);
        if (found == std::string_view::npos) return false;
        m_pos = found + end.size();
        return true;
    }
    // Comments and processing instructions between elements.
    bool skip_misc() {
        while (true) {
            skip_space();
            if (at("<?")) {
                if (!skip_past("?>")) return false;
            } else if (at("<!--")) {
                if (!skip_past("-->")) return false;
            } else {
                return true;
            }
        }
    }
    // The declaration, comments and a document type naming an outside DTD
    // by its identifiers (never read); an internal subset is refused.
    bool prolog() {
        if (at("\xEF\xBB\xBF")) m_pos += 3;
        if (!skip_misc()) return false;
        if (at("<!DOCTYPE")) {
            const size_t end = m_data.find('>', m_pos);
            if (end == std::string_view::npos) return false;
            if (m_data.substr(m_pos, end - m_pos).find('[') != std::string_view::npos) return false;
            m_pos = end + 1;
        }
        return skip_misc();
    }
    bool name(std::string& out) {
        const size_t start = m_pos;
        while (m_pos < m_data.size()) {
            const char c = m_data[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/' || c == '=') break;
            ++m_pos;
        }
        out = std::string(m_data.substr(start, m_pos - start));
        return !out.empty();
    }
    // Character data up to the next "<", with its references resolved.
    bool characters(std::string& out) {
        while (m_pos < m_data.size() && m_data[m_pos] != '<') {
            if (m_data[m_pos] != '&') {
                out += m_data[m_pos++];
                continue;
            }
            const size_t semi = m_data.find(';', m_pos);
            if (semi == std::string_view::npos || semi - m_pos > 12) return false;
            const std::string_view ref = m_data.substr(m_pos + 1, semi - m_pos - 1);
            m_pos = semi + 1;
            if (ref == "lt") out += '<';
            else if (ref == "gt") out += '>';
            else if (ref == "amp") out += '&';
            else if (ref == "quot") out += '"';
            else if (ref == "apos") out += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                const std::string digits(ref.substr(hex ? 2 : 1));
                if (digits.empty()) return false;
                char* end = nullptr;
                const unsigned long c = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                if (*end != '\0' || c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
                append_utf8(out, char32_t(c));
            } else {
                return false;  // an entity this reader never defines
            }
        }
        return true;
    }
    // An element: property lists carry no attributes worth reading, so they
    // are passed over (their values may still hold no entity).
    bool element(XmlNode& node, int depth) {
        if (depth > kMaxDepth || ++m_nodes > kMaxSnippets * 16 || !at("<")) return false;
        ++m_pos;
        if (!name(node.tag)) return false;
        while (true) {
            skip_space();
            if (at("/>")) {
                m_pos += 2;
                return true;
            }
            if (at(">")) {
                ++m_pos;
                break;
            }
            std::string attribute;
            if (!name(attribute) || !at("=")) return false;
            ++m_pos;
            if (m_pos >= m_data.size() || (m_data[m_pos] != '"' && m_data[m_pos] != '\'')) return false;
            const char quote = m_data[m_pos++];
            const size_t close = m_data.find(quote, m_pos);
            if (close == std::string_view::npos) return false;
            if (m_data.substr(m_pos, close - m_pos).find('&') != std::string_view::npos) return false;
            m_pos = close + 1;
        }
        while (true) {
            if (!characters(node.text)) return false;
            if (m_pos >= m_data.size()) return false;
            if (at("</")) {
                m_pos += 2;
                std::string closing;
                if (!name(closing) || closing != node.tag) return false;
                skip_space();
                if (!at(">")) return false;
                ++m_pos;
                return true;
            }
            if (at("<!--")) {
                if (!skip_past("-->")) return false;
            } else if (at("<![CDATA[")) {
                m_pos += 9;
                const size_t end = m_data.find("]]>", m_pos);
                if (end == std::string_view::npos) return false;
                node.text += m_data.substr(m_pos, end - m_pos);
                m_pos = end + 3;
            } else if (at("<!") || at("<?")) {
                return false;
            } else {
                node.children.emplace_back();
                if (!element(node.children.back(), depth + 1)) return false;
            }
        }
    }
};

// A <dict>'s value for `key`, or none.
const XmlNode* dict_value(const XmlNode& dict, std::string_view key) {
    for (size_t i = 0; i + 1 < dict.children.size(); i += 2)
        if (dict.children[i].tag == "key" && dict.children[i].text == key) return &dict.children[i + 1];
    return nullptr;
}

std::string dict_text(const XmlNode& dict, std::string_view key) {
    const XmlNode* value = dict_value(dict, key);
    return value ? value->text : "";
}

// TextExpander writes the clipboard as %clipboard; this app's field is {clipboard}.
std::string from_textexpander_body(std::string_view body) {
    std::string out;
    constexpr std::string_view kClipboard = "%clipboard";
    size_t i = 0;
    while (i < body.size()) {
        if (body.substr(i, kClipboard.size()) == kClipboard) {
            out += "{clipboard}";
            i += kClipboard.size();
        } else {
            out += body[i++];
        }
    }
    return out;
}

// A TextExpander group: a <dict> whose "snippetsTE2" array holds one <dict>
// a snippet (abbreviation, label, plainText, snippetType: 0 and 1 are text,
// 2 AppleScript, 3 shell script, 4 JavaScript).
Read read_textexpander_plist(std::string_view data) {
    auto root = XmlReader(data).document();
    if (!root || root->tag != "plist" || root->children.size() != 1 || root->children[0].tag != "dict")
        return std::nullopt;
    const XmlNode& group = root->children[0];
    const XmlNode* list = dict_value(group, "snippetsTE2");
    if (!list || list->tag != "array") return std::nullopt;
    const std::string group_name = dict_text(group, "name");
    FileSnippets out;
    for (const XmlNode& item : list->children) {
        if (item.tag != "dict") continue;
        const std::string type = dict_text(item, "snippetType");
        if (type == "2" || type == "3" || type == "4") {
            ++out.scripts;
            continue;
        }
        const std::string abbreviation = dict_text(item, "abbreviation");
        const std::string label = dict_text(item, "label");
        out.snippets.push_back(
            {label.empty() ? abbreviation : label, abbreviation, group_name, from_textexpander_body(dict_text(item, "plainText"))});
    }
    return out;
}

bool ends_with_folded(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && fold_case(std::string(name.substr(name.size() - suffix.size()))) == suffix;
}

Read read_file(std::string_view source, std::string_view name, std::string_view data) {
    if (source == "quillFern") return read_own(data);
    if (source == "raycast") return read_raycast(data);
    if (source == "aText") return read_csv(data);
    // TextExpander: CSV by its name, else a property list.
    if (ends_with_folded(name, ".csv")) return read_csv(data);
    return read_textexpander_plist(data);
}

Outcome handle_import(Host& host, const Json& params) {
    constexpr const char* kUsage =
        "importSnippetFile needs {source: quillFern, textExpander, aText or raycast, name: text, data: Base64}";
    auto source = param_string(params, "source");
    auto name = param_string(params, "name");
    auto data = param_string(params, "data");
    if (!source || !name || !data) return fail(kUsage);
    if (*source != "quillFern" && *source != "textExpander" && *source != "aText" && *source != "raycast")
        return fail(kUsage);
    const Json unreadable{{"unreadable", true}};
    if (data->size() > (kMaxFileBytes + 2) / 3 * 4) return ok(unreadable);
    auto bytes = base64_decoded(*data);
    if (!bytes || bytes->size() > kMaxFileBytes) return ok(unreadable);
    Read read = read_file(*source, *name, *bytes);
    if (!read) return ok(unreadable);

    // A snippet already here as it is (one's own export brought back) is not
    // added again. One that differs is added, and when its keyword belongs
    // to another snippet (or could never be typed) it comes without it.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> here;
    for (SnippetFields& s : snippet_list(host)) here.emplace(std::move(s.name), std::move(s.keyword), std::move(s.group), std::move(s.body));
    int64_t added = 0;
    int64_t skipped = 0;
    int64_t unkeyed = 0;
    bool keywords = false;
    Savepoint together(host.db());  // one write for the whole file
    for (const SnippetFields& fields : read->snippets) {
        SnippetFields kept = kept_fields(fields);
        auto key = std::make_tuple(std::move(kept.name), std::move(kept.keyword), std::move(kept.group), std::move(kept.body));
        if (here.count(key) > 0) {
            ++skipped;
            continue;
        }
        const AddedSnippet result = add_snippet(host, fields);
        if (result.id.empty()) continue;
        ++added;
        keywords = keywords || !result.keyword.empty();
        if (result.keyword.empty() && !std::get<1>(key).empty()) ++unkeyed;
        std::get<1>(key) = result.keyword;
        here.insert(std::move(key));
    }
    together.release();
    if (keywords) host.emit("keywordsChanged");
    if (added > 0) host.emit("clipsChanged");
    return ok(Json{{"added", added}, {"scripts", read->scripts}, {"skipped", skipped}, {"unkeyed", unkeyed}});
}

// ---- Export ----

Outcome handle_export(Host& host, const Json&) {
    const std::vector<SnippetFields> snippets = snippet_list(host);
    if (snippets.empty()) return ok(Json{{"path", ""}, {"count", 0}});
    Json list = Json::array();
    for (const SnippetFields& s : snippets)
        list.push_back({{"name", s.name}, {"keyword", s.keyword}, {"group", s.group}, {"body", s.body}});
    const std::string text =
        Json{{"app", kOwnApp}, {"kind", kOwnKind}, {"version", kOwnVersion}, {"snippets", std::move(list)}}.dump(2) + "\n";
    if (snippets.size() > kMaxSnippets || text.size() > kMaxFileBytes) {
        return ok(Json{{"path", ""}, {"count", snippets.size()}, {"tooBig", true},
                       {"maxSnippets", kMaxSnippets}, {"maxBytes", kMaxFileBytes}});
    }

    const std::filesystem::path dir = documents_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot make the folder " + dir.string() + ": " + ec.message());
    // A new file every time, readable by its user only; an existing file is
    // never written over.
    for (int n = 1; n <= kMaxExportNames; ++n) {
        const std::string file = n == 1 ? "Quillfern snippets.json" : "Quillfern snippets " + std::to_string(n) + ".json";
        const std::filesystem::path path = dir / file;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("cannot write " + path.string() + ": " + std::strerror(errno));
        }
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                return fail("cannot write " + path.string() + ": " + why);
            }
            done += size_t(wrote);
        }
        if (::close(fd) != 0) {
            ::unlink(path.c_str());
            return fail("cannot write " + path.string());
        }
        return ok(Json{{"path", path.string()}, {"count", snippets.size()}});
    }
    return fail("too many snippet files in " + dir.string());
}

}  // namespace

void register_snippet_file_methods(MethodTable& table) {
    table["importSnippetFile"] = handle_import;
    table["exportSnippetFile"] = handle_export;
}

}  // namespace qf::host
