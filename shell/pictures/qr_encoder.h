// SPDX-License-Identifier: MIT
// A QR Code encoder (ISO/IEC 18004, model 2) for what `qr_code` draws: one
// segment in one mode, error correction level M, the smallest version that
// holds the data, and the mask with the lowest penalty score. Written here
// rather than taken from a library because none at hand lets the caller fix
// all of these: libqrencode splits a text into mixed-mode segments unless fed
// one by hand, and chooses its mask by its own scoring with no way to check
// or set it from outside.
//
// Penalty rules (scored on the masked symbol with its format information):
//   N1  3 + (k - 5) for each run of k >= 5 modules of one colour in a row or column;
//   N2  3 for each 2 x 2 block of one colour (overlapping blocks each count);
//   N3  40 for each dark-light-dark-dark-dark-light-dark run in a row or column
//       with 4 light modules before or after it (counted once), the area
//       outside the symbol counting as light, as the quiet zone is;
//   N4  10 for each full 5 % that the dark share lies away from 50 %.
// Among equal scores the lowest-numbered mask wins.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class QrMode { Numeric, Alphanumeric, Byte };

// One segment of data in one mode. `data` holds digits (numeric), characters
// of the 45-character set (alphanumeric) or any bytes (byte). With
// `utf8_eci` the ECI header for UTF-8 (designator 26) comes first.
struct QrSegment {
    QrMode mode = QrMode::Byte;
    std::string data;
    bool utf8_eci = false;
};

inline constexpr int kQrMinVersion = 1;
inline constexpr int kQrMaxVersion = 40;

// A finished symbol: `size` x `size` modules, row by row from the top, true
// for dark. No quiet zone.
struct QrSymbol {
    int version = 0;
    int mask = 0;
    uint32_t size = 0;
    std::vector<bool> modules;

    bool dark(uint32_t x, uint32_t y) const { return modules[size_t(y) * size + x]; }
};

// Whether `c` is one of the alphanumeric mode's 45 characters.
bool is_qr_alphanumeric(char c);

// Data codewords a symbol of `version` holds at level M.
int qr_data_codewords(int version);

// The bits the segment takes at `version` (mode indicators, character count,
// data); nothing when its characters do not suit its mode or its count does
// not fit the count field.
std::optional<size_t> qr_segment_bits(const QrSegment& segment, int version);

// The smallest version whose level-M capacity holds the segment; nothing
// when even version 40 does not.
std::optional<int> qr_smallest_version(const QrSegment& segment);

// The codeword sequence placed in a symbol of `version`: the data codewords
// (segment, terminator, padding) split into blocks, each followed by its
// Reed-Solomon codewords, and interleaved. Nothing when the segment does not
// fit `version`.
std::optional<std::vector<uint8_t>> qr_codewords(const QrSegment& segment, int version);

// The symbol for the segment at its smallest version with the best mask;
// nothing when it fits no version.
std::optional<QrSymbol> qr_encode(const QrSegment& segment);

// The penalty score of a finished symbol by the rules above, rule by rule.
struct QrPenalty {
    int runs = 0;       // N1
    int blocks = 0;     // N2
    int finders = 0;    // N3
    int balance = 0;    // N4
    int total() const { return runs + blocks + finders + balance; }
};
QrPenalty qr_penalty(const QrSymbol& symbol);

}  // namespace qf
