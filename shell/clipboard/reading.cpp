// SPDX-License-Identifier: MIT
#include "clipboard/reading.h"

#include <algorithm>
#include <optional>

#include "clipboard/picture_decode.h"
#include "common/log.h"
#include "common/utf8.h"

namespace qf {
namespace {

// A trimmed text shorter than this is never taken for a link.
constexpr size_t kMinLinkBytes = 7;

bool held_by_another_party(const std::string& error) { return error == Clipboard::kHeldByAnotherParty; }

// Tries the text from each character on, because split_white_space only tells of white space at
// the front. Bytes that do not start a character are skipped, so no piece begins inside one.
bool has_white_space(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!starts_character(text[i])) continue;
        if (!split_white_space(text.substr(i)).leading.empty()) return true;
    }
    return false;
}

bool is_bare_link(std::string_view trimmed) {
    const bool web = trimmed.starts_with("http://") || trimmed.starts_with("https://");
    return web && !has_white_space(trimmed);
}

bool too_large(const std::string& error) { return error.starts_with(Clipboard::kTooLarge); }

// Notes the first read that could not get at the clipboard, and says why a
// copy too large to take in was not kept (it is not read again).
struct Shortfall {
    std::optional<std::string> failure;
    std::optional<RefusedCopy> refused;
    template <typename T>
    void note(const Result<T>& read, std::string_view tag, std::string_view line, RefusedCopy kind) {
        // Only two kinds of error are recorded; after any other the read simply counts as not
        // being of that kind. The first failure and the first refusal are kept, while each read
        // that was too large gets its log line.
        if (read) return;
        if (held_by_another_party(read.error()) && !failure) failure = read.error();
        if (too_large(read.error())) {
            log_line(tag, std::string(line) + ": " + read.error());
            if (!refused) refused = kind;
        }
    }
    // Moves `failure` out, so it may be called once, as the last use of this object.
    ClipboardRead with(CapturedContent content) { return {std::move(content), std::move(failure), refused}; }
};

// A PNG copy is only checked here, row by row: its size, with no pixels.
Result<RgbaPicture> checked_png(std::string_view bytes) {
    // The pixel vector stays empty: the encoded bytes travel beside it in the Picture that
    // read_picture builds.
    auto size = check_png(bytes);
    if (!size) return Error{size.error()};
    return RgbaPicture{size->width, size->height, {}};
}

std::optional<CapturedContent::Picture> read_picture(Clipboard& clipboard, Shortfall& shortfall) {
    auto encoded = clipboard.read_picture();
    shortfall.note(encoded, "pictures", "a copied picture was dropped", RefusedCopy::PictureBytes);
    if (!encoded) return std::nullopt;
    const bool png = encoded->encoding == Clipboard::EncodedPicture::Encoding::Png;
    auto decoded = png ? checked_png(encoded->bytes) : decode_bitmap(encoded->bytes);
    if (!decoded) {
        // A damaged or oversized picture is dropped, but never without a word.
        log_line("pictures", "a copied picture was dropped: " + decoded.error());
        // The reason is known only by its words, and decode_bitmap puts a prefix before them,
        // hence a search through the whole message.
        if (decoded.error().find(kPictureTooLarge) != std::string::npos && !shortfall.refused)
            shortfall.refused = RefusedCopy::PicturePixels;
        return std::nullopt;
    }
    // A PNG goes on as its original bytes with no pixels, a bitmap as pixels with an empty string.
    return CapturedContent::Picture{std::move(decoded.value()), png ? std::move(encoded->bytes) : std::string()};
}

}  // namespace

// A marker that proves the copy private ends the check at once. One that could not be read only
// sets `undecided`, so a later marker can still settle it as Private.
Privacy clipboard_privacy(Clipboard& clipboard) {
    auto formats = clipboard.formats();
    // Only a clipboard held by another party leaves the question open; any other failure to list
    // the formats counts as Public.
    if (!formats) return held_by_another_party(formats.error()) ? Privacy::Undecided : Privacy::Public;
    const auto offered = [&](std::string_view name) {
        return std::find(formats->begin(), formats->end(), name) != formats->end();
    };
    if (offered(kExcludeFromMonitorFormat) || offered(kViewerIgnoreFormat)) return Privacy::Private;

    bool undecided = false;
    if (offered(kPasswordHintFormat)) {
        auto hint = clipboard.read_data(kPasswordHintFormat);
        if (hint && hint.value() == kPasswordHintSecret) return Privacy::Private;
        if (!hint && held_by_another_party(hint.error())) undecided = true;
    }
    // The bytes 00 00 00 00 make the copy private, 01 00 00 00 or a value of three bytes does not.
    for (std::string_view name : {kHistoryFormat, kCloudFormat}) {
        if (!offered(name)) continue;
        auto data = clipboard.read_data(name);
        if (!data) {
            if (held_by_another_party(data.error())) undecided = true;
            continue;
        }
        // Only a value of at least 4 bytes says anything; 0 means "keep out".
        if (data->size() >= 4 && std::all_of(data->begin(), data->begin() + 4, [](char c) { return c == 0; }))
            return Privacy::Private;
    }
    return undecided ? Privacy::Undecided : Privacy::Public;
}

// Undecided counts as private, so a caller does not read a copy whose markers went unanswered.
bool clipboard_is_private(Clipboard& clipboard) { return clipboard_privacy(clipboard) != Privacy::Public; }

CapturedContent read_clipboard_content(Clipboard& clipboard) { return read_copy(clipboard).content; }

ClipboardRead read_copy(Clipboard& clipboard) {
    switch (clipboard_privacy(clipboard)) {
        case Privacy::Private: return {{CapturedContent::Private{}}, std::nullopt, std::nullopt};
        case Privacy::Undecided:
            // The content is the same as for a private copy; the failure beside it is what tells
            // the listener to read again.
            return {{CapturedContent::Private{}}, std::string(Clipboard::kHeldByAnotherParty), std::nullopt};
        case Privacy::Public: break;
    }
    Shortfall shortfall;

    auto files = clipboard.read_files();
    shortfall.note(files, "clipboard", "a copied file list was not kept", RefusedCopy::Files);
    // An empty or unreadable list falls through to the text.
    if (files && !files->empty()) return shortfall.with({CapturedContent::Files{std::move(files.value())}});

    std::optional<std::string> held_link;
    auto text = clipboard.read_text();
    shortfall.note(text, "clipboard", "a copied text was not kept", RefusedCopy::Text);
    if (text && !text->empty()) {
        // The trimmed view serves only to judge the text; what is kept is the text as copied,
        // white space included.
        const std::string_view trimmed = trim_white_space(text.value());
        if (trimmed.size() < kMinLinkBytes || !is_bare_link(trimmed))
            return shortfall.with({CapturedContent::Text{std::move(text.value())}});
        // A link is kept back because a picture may be offered along with its address, and the
        // picture then wins.
        held_link = std::move(text.value());
    }

    if (auto picture = read_picture(clipboard, shortfall)) return shortfall.with({std::move(*picture)});
    // Also reached when a picture was there but was dropped, so the link survives it and `refused`
    // still tells of the picture.
    if (held_link) return shortfall.with({CapturedContent::Text{std::move(*held_link)}});
    return shortfall.with({CapturedContent::Nothing{}});
}

}  // namespace qf
