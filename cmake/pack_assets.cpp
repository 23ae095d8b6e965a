// SPDX-License-Identifier: MIT
// Build-time packer: writes one C++ source holding every file of a folder,
// gzip-compressed, as a table of qf::EmbeddedAsset (config/embedded_assets.h).
// For each HTML file it also computes the SHA-256 of every inline script (a
// script element without src), so the page's policy can admit exactly them.
//
//   pack_assets OUT.cpp NAMESPACE FUNCTION ROOT ENTRY...
//
// Each ENTRY is a file or folder relative to ROOT, taken whole, or "*.ext" for
// the files of ROOT itself with that extension; a missing one is skipped (the pages arrive over time). OUT.cpp is rewritten only when its
// text changes, so an unchanged folder rebuilds nothing.
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool gzip(const std::string& input, std::string& output) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GOutputStream* stream = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
    gsize written = 0;
    GError* error = nullptr;
    bool ok = g_output_stream_write_all(stream, input.data(), input.size(), &written, nullptr, &error) &&
              g_output_stream_close(stream, nullptr, &error);
    if (ok) {
        auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
        output.assign(data, g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    } else {
        std::fprintf(stderr, "pack_assets: %s\n", error ? error->message : "compression failed");
        g_clear_error(&error);
    }
    g_object_unref(stream);
    g_object_unref(memory);
    g_object_unref(compressor);
    return ok;
}

std::string sha256_base64(const std::string& text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string result(encoded);
    g_free(encoded);
    return result;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "'sha256-…' …" for the inline scripts of an HTML text, in document order.
std::string inline_script_hashes(const std::string& html) {
    const std::string folded = lower(html);
    std::string hashes;
    size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string tag = folded.substr(at, tag_end - at);
        size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (size_t s = tag.find("src"); s != std::string::npos; s = tag.find("src", s + 3)) {
            bool starts_word = s > 0 && std::isspace(static_cast<unsigned char>(tag[s - 1]));
            size_t after = tag.find_first_not_of(" \t\r\n", s + 3);
            if (starts_word && after != std::string::npos && tag[after] == '=') has_src = true;
        }
        if (!has_src) {
            if (!hashes.empty()) hashes += ' ';
            hashes += "'sha256-" + sha256_base64(html.substr(tag_end + 1, close - tag_end - 1)) + "'";
        }
        at = close;
    }
    return hashes;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: pack_assets OUT.cpp NAMESPACE FUNCTION ROOT ENTRY...\n");
        return 2;
    }
    const fs::path out_path = argv[1];
    const std::string ns = argv[2];
    const std::string function = argv[3];
    const fs::path root = argv[4];

    std::vector<fs::path> files;
    for (int i = 5; i < argc; ++i) {
        std::string name = argv[i];
        fs::path entry = root / name;
        std::error_code ec;
        if (name.rfind("*.", 0) == 0) {
            for (const auto& item : fs::directory_iterator(root, ec)) {
                if (item.is_regular_file() && lower(item.path().extension().string()) == lower(name.substr(1)))
                    files.push_back(item.path());
            }
        } else if (fs::is_regular_file(entry, ec)) {
            files.push_back(entry);
        } else if (fs::is_directory(entry, ec)) {
            for (const auto& item : fs::recursive_directory_iterator(entry, ec)) {
                if (item.is_regular_file()) files.push_back(item.path());
            }
        }
    }
    std::sort(files.begin(), files.end());

    std::ostringstream code;
    code << "// Generated by cmake/pack_assets.cpp from " << root.string() << "; do not edit.\n"
         << "#include \"config/embedded_assets.h\"\n\nnamespace {\n";
    std::ostringstream rows;
    size_t index = 0;
    for (const auto& file : files) {
        std::string body = read_file(file);
        std::string packed;
        if (!gzip(body, packed)) return 1;
        std::string relative = fs::relative(file, root).generic_string();
        std::string ext = lower(file.extension().string());
        std::string hashes = (ext == ".html" || ext == ".htm") ? inline_script_hashes(body) : "";
        code << "const unsigned char k" << index << "[] = {";
        for (size_t i = 0; i < packed.size(); ++i) {
            if (i % 24 == 0) code << "\n";
            code << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
        }
        code << "};\n";
        rows << "        {" << cpp_string(relative) << ", {reinterpret_cast<const char*>(k" << index << "), "
             << packed.size() << "}, " << body.size() << ", " << cpp_string(hashes) << "},\n";
        ++index;
    }
    code << "}  // namespace\n\nnamespace " << ns << " {\n\nqf::EmbeddedAssetTable " << function << "() {\n";
    if (index == 0) {
        code << "    return {};\n";
    } else {
        code << "    static const qf::EmbeddedAsset table[] = {\n" << rows.str() << "    };\n"
             << "    return table;\n";
    }
    code << "}\n\n}  // namespace " << ns << "\n";

    std::string text = code.str();
    std::error_code ec;
    if (fs::exists(out_path, ec) && read_file(out_path) == text) return 0;
    fs::create_directories(out_path.parent_path(), ec);
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
