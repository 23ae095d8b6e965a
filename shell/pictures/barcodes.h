// SPDX-License-Identifier: MIT
// The page command `scan_codes`: the texts of every barcode and 2-D code in
// a stored picture clip. The picture goes to the barcode reader as a grey
// picture made by a fixed integer formula (luminance laid over white by the
// alpha); when nothing is found, a second pass reads it with light and dark
// swapped, for light codes on a dark ground. Blank texts and repeats are
// dropped; the rest keep the reader's order. Nothing is logged and nothing
// is kept between scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/rgba_picture.h"
#include "core/app.h"
#include "core/command.h"
#include "platform/barcode_reader.h"

namespace qf {

// The grey value of one RGBA pixel, in unsigned integer arithmetic:
// L = (299 R + 587 G + 114 B) div 1000, then (L A + (255 - A) 255) div 255.
uint8_t reader_grey(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// The grey picture the reader gets: one byte for each whole group of four
// bytes of `picture.rgba`, in order.
GreyPicture grey_for_reader(const RgbaPicture& picture);

// The texts worth answering, in the order found: a text that is empty once
// trimmed of Unicode white space is dropped, and so is one equal (byte for
// byte) to a text already kept; kept texts are not trimmed.
std::vector<std::string> keep_code_texts(const std::vector<std::string>& found);

// The blocking work of `scan_codes`: nothing when the file cannot be loaded
// as a picture, an empty list for a picture without pixels or without codes.
// The reader works on the whole picture, not a shrunk one; the grey picture
// is made row by row as the file decodes, so a small file of 8192 x 8192
// pixels costs its 64 MiB of grey, never the 256 MiB of RGBA besides.
std::optional<std::vector<std::string>> decode_codes_in_picture(BarcodeReader& reader, const std::string& path);

// Page command (pool): a list of texts, null for an unreadable picture, or
// "No such picture" for a refused id.
Result<Json> command_scan_codes(const AppHandle& app, const CommandCaller&, const Json& args);

}  // namespace qf
