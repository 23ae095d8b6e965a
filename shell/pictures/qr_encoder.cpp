// SPDX-License-Identifier: MIT
#include "pictures/qr_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace qf {
namespace {

// Level M: error correction codewords in each block, and the number of
// blocks, by version (index 0 unused).
constexpr std::array<int, 41> kEccCodewordsPerBlockM = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
// Multiplied by the entry above for the same version, this gives the error correction total:
// version 5 has 2 blocks of 24, so 48 codewords.
constexpr std::array<int, 41> kEccBlocksM = {
    0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

// Level M's two format bits.
constexpr uint32_t kFormatLevelM = 0b00;
// Level M with mask 0 has all-zero data and check bits; this XOR keeps its format information from
// coming out entirely light.
constexpr uint32_t kFormatXorMask = 0x5412;
constexpr uint32_t kFormatGenerator = 0x537;
constexpr uint32_t kVersionGenerator = 0x1F25;
constexpr int kUtf8EciDesignator = 26;
constexpr uint8_t kPadCodewords[2] = {0xEC, 0x11};

constexpr int kPenaltyN1 = 3;
constexpr int kPenaltyN2 = 3;
constexpr int kPenaltyN3 = 40;
constexpr int kPenaltyN4 = 10;

constexpr uint32_t size_of(int version) { return uint32_t(17 + 4 * version); }

// Bits of the symbol's data region (data and error correction codewords,
// and the remainder bits).
int raw_data_modules(int version) {
    // Version 1 gives 144 + 64 = 208 modules, which is 26 codewords.
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        // Takes off align² - 3 alignment patterns of 25 modules, but gives back the 5 modules that
        // each of the 2 * (align - 2) patterns on a timing line shares with it. Version 7 has
        // align = 3 and loses 140.
        result -= (25 * align - 10) * align - 55;
        // The two version blocks take 18 modules each.
        if (version >= 7) result -= 36;
    }
    return result;
}

int count_bits(QrMode mode, int version) {
    // The count field widens at versions 10 and 27, so a segment's length in bits depends on the
    // version and has to be worked out again for each candidate.
    const int step = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
        case QrMode::Numeric: return std::array{10, 12, 14}[step];
        case QrMode::Alphanumeric: return std::array{9, 11, 13}[step];
        case QrMode::Byte: return std::array{8, 16, 16}[step];
    }
    return 0;
}

uint32_t mode_indicator(QrMode mode) {
    switch (mode) {
        case QrMode::Numeric: return 0b0001;
        case QrMode::Alphanumeric: return 0b0010;
        case QrMode::Byte: return 0b0100;
    }
    return 0;
}
constexpr uint32_t kEciIndicator = 0b0111;

// Digits map to 0-9, capitals to 10-35 and the nine remaining characters to 36-44. Lower case is
// outside the set and gives -1.
int alphanumeric_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    constexpr std::string_view kRest = " $%*+-./:";
    const size_t at = kRest.find(c);
    return at == std::string_view::npos ? -1 : int(36 + at);
}

class BitBuffer {
public:
    // Appends the low `bits` bits of the value, highest first: value 5 in 4 bits becomes 0101. A
    // width of 0 adds nothing, which the padding in qr_codewords relies on.
    void append(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) m_bits.push_back(((value >> i) & 1) != 0);
    }
    size_t size() const { return m_bits.size(); }
    const std::vector<bool>& bits() const { return m_bits; }

private:
    std::vector<bool> m_bits;
};

// The segment's bits at `version`; nothing when they cannot be formed.
std::optional<BitBuffer> segment_bits(const QrSegment& segment, int version) {
    const std::string& data = segment.data;
    BitBuffer out;
    // These 12 bits precede the mode indicator and count towards the segment's length, so they can
    // push a text into a larger version.
    if (segment.utf8_eci) {
        out.append(kEciIndicator, 4);
        out.append(kUtf8EciDesignator, 8);
    }
    const int width = count_bits(segment.mode, version);
    // The count must fit its field: 256 bytes are refused with the 8-bit field of versions 1 to 9,
    // but can be formed from version 10 on, where it has 16 bits.
    if (data.size() >= (size_t{1} << width)) return std::nullopt;
    out.append(mode_indicator(segment.mode), 4);
    out.append(uint32_t(data.size()), width);
    switch (segment.mode) {
        case QrMode::Numeric:
            for (size_t i = 0; i < data.size(); i += 3) {
                const size_t n = std::min<size_t>(3, data.size() - i);
                uint32_t value = 0;
                for (size_t k = 0; k < n; ++k) {
                    const char c = data[i + k];
                    if (c < '0' || c > '9') return std::nullopt;
                    value = value * 10 + uint32_t(c - '0');
                }
                // The width follows the group's length, as 999, 99 and 9 need no more than these
                // bits. "8675" becomes 867 in 10 bits and 5 in 4.
                out.append(value, int(n * 3 + 1));  // 10, 7 or 4 bits
            }
            break;
        case QrMode::Alphanumeric:
            for (size_t i = 0; i < data.size(); i += 2) {
                const int first = alphanumeric_value(data[i]);
                if (first < 0) return std::nullopt;
                if (i + 1 < data.size()) {
                    const int second = alphanumeric_value(data[i + 1]);
                    if (second < 0) return std::nullopt;
                    // The largest pair is 44 * 45 + 44 = 2024, which fits in 11 bits. "AB" gives
                    // 10 * 45 + 11 = 461.
                    out.append(uint32_t(first * 45 + second), 11);
                } else {
                    out.append(uint32_t(first), 6);
                }
            }
            break;
        case QrMode::Byte:
            for (char c : data) out.append(uint8_t(c), 8);
            break;
    }
    return out;
}

// Multiplies in the field of 256 elements, taking y's bits from the top: each step doubles z,
// reduces it by 0x11D when it leaves 8 bits, then adds x by XOR if the bit is set. For example,
// 0x80 times 2 doubles to 0x100 and reduces to 0x1D.
uint8_t gf_multiply(uint8_t x, uint8_t y) {
    uint32_t z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return uint8_t(z);
}

// The generator polynomial of degree `degree`, without its leading 1, highest
// power first.
std::vector<uint8_t> rs_divisor(int degree) {
    std::vector<uint8_t> result(size_t(degree), 0);
    // Starts from the polynomial 1, held in the lowest place; each pass of the loop multiplies it
    // by (x - root), with roots 1, 2, 4 and so on. Degree 2 goes from {0, 1} through {1, 1} to {3,
    // 2}.
    result.back() = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (size_t j = 0; j < result.size(); ++j) {
            result[j] = gf_multiply(result[j], root);
            // Needs the neighbour's old value, so j must run upwards.
            if (j + 1 < result.size()) result[j] ^= result[j + 1];
        }
        root = gf_multiply(root, 0x02);
    }
    return result;
}

// Polynomial long division with a shifting register: the result is the remainder after as many
// zero codewords as the divisor has are appended to the data. The divisor must not be empty,
// because the register's front is read for each byte.
std::vector<uint8_t> rs_remainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& divisor) {
    std::vector<uint8_t> result(divisor.size(), 0);
    for (uint8_t b : data) {
        // Read before the shift drops the front element. The divisor's implied leading 1 would
        // cancel that element, so only the lower terms are added below.
        const uint8_t factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (size_t i = 0; i < result.size(); ++i) result[i] ^= gf_multiply(divisor[i], factor);
    }
    return result;
}

// Gives the centre coordinates used on both axes, in ascending order. Version 7 has count 3, step
// 35 / 4 * 2 = 16 and size 45, so the result is 6, 22, 38.
std::vector<int> alignment_positions(int version) {
    if (version == 1) return {};
    const int count = version / 7 + 2;
    // Dividing before doubling keeps the step even. Version 32 is the exception: the formula would
    // give 28 where the standard's layout has 26.
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> result(static_cast<size_t>(count));
    result[0] = 6;
    int pos = int(size_of(version)) - 7;
    for (int i = count - 1; i >= 1; --i, pos -= step) result[size_t(i)] = pos;
    return result;
}

// A symbol under construction: modules and which of them are function
// patterns (never masked, never carrying data).
struct Grid {
    uint32_t size;
    std::vector<bool> dark;
    std::vector<bool> function;

    // The vectors are sized from the member `size`, so it has to stay declared before them.
    explicit Grid(int version) : size(size_of(version)), dark(size_t(size) * size), function(size_t(size) * size) {}

    // Later calls overwrite earlier ones, so where patterns overlap the drawing order decides the
    // colour.
    void set_function(int x, int y, bool is_dark) {
        const size_t at = size_t(y) * size + size_t(x);
        dark[at] = is_dark;
        function[at] = true;
    }
};

// Draws both copies of the 15 format bits, five of data and ten of check bits. It writes through
// set_function, so calling it again with another mask replaces the earlier bits.
void draw_format_bits(Grid& grid, int mask) {
    const uint32_t data = (kFormatLevelM << 3) | uint32_t(mask);
    uint32_t rem = data;
    // Binary long division: when the bit about to leave the 10-bit remainder is set, the generator
    // cancels it.
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * kFormatGenerator);
    const uint32_t bits = ((data << 10) | rem) ^ kFormatXorMask;
    const auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    const int size = int(grid.size);
    // Around the top-left finder.
    for (int i = 0; i <= 5; ++i) grid.set_function(8, i, bit(i));
    // Bits 6 to 8 are placed one by one because the path turns the corner here and has to step
    // over row 6 and column 6, the timing lines.
    grid.set_function(8, 7, bit(6));
    grid.set_function(8, 8, bit(7));
    grid.set_function(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) grid.set_function(14 - i, 8, bit(i));
    // The copy beside the other two finders.
    for (int i = 0; i < 8; ++i) grid.set_function(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) grid.set_function(8, size - 15 + i, bit(i));
    grid.set_function(8, size - 8, true);  // the dark module
}

void draw_version_bits(Grid& grid, int version) {
    // Smaller symbols carry no version information, and raw_data_modules takes its 36 modules off
    // from version 7 only.
    if (version < 7) return;
    uint32_t rem = uint32_t(version);
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * kVersionGenerator);
    const uint32_t bits = (uint32_t(version) << 12) | rem;
    for (int i = 0; i < 18; ++i) {
        const bool is_dark = ((bits >> i) & 1) != 0;
        // Fills a block 3 wide and 6 high beside the top-right finder, and its mirror image by the
        // bottom-left one. At version 7 (size 45), a runs from 34 to 36 and b from 0 to 5.
        const int a = int(grid.size) - 11 + i % 3, b = i / 3;
        grid.set_function(a, b, is_dark);
        grid.set_function(b, a, is_dark);
    }
}

void draw_function_patterns(Grid& grid, int version) {
    const int size = int(grid.size);
    // The timing lines go first and run the full length; the finders and their separators then
    // overwrite the ends.
    for (int i = 0; i < size; ++i) {
        grid.set_function(6, i, i % 2 == 0);
        grid.set_function(i, 6, i % 2 == 0);
    }
    const auto finder = [&](int cx, int cy) {
        // Reaches one module beyond the 7 x 7 finder to draw its light separator too; the part
        // that falls outside the symbol is skipped.
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                const int dist = std::max(std::abs(dx), std::abs(dy));
                grid.set_function(x, y, dist != 2 && dist != 4);
            }
    };
    finder(3, 3);
    finder(size - 4, 3);
    finder(3, size - 4);
    const std::vector<int> align = alignment_positions(version);
    const size_t n = align.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // These three corners already hold finders. Version 2 keeps just the centre (18, 18),
            // and version 1 has no positions, so the loops do not run.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    grid.set_function(align[i] + dx, align[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
    draw_format_bits(grid, 0);  // reserves the format areas; redrawn per mask
    draw_version_bits(grid, version);
}

// Fills the non-function modules in a zigzag of column pairs from the right edge, each codeword
// highest bit first. The function patterns and format areas must already be marked, or data would
// land in them.
void draw_codewords(Grid& grid, const std::vector<uint8_t>& codewords) {
    const int size = int(grid.size);
    size_t i = 0;
    const size_t total = codewords.size() * 8;
    for (int right = size - 1; right >= 1; right -= 2) {
        // Changing the loop variable shifts the pairs after it as well, so the last ones are 5-4,
        // 3-2 and 1-0.
        if (right == 6) right = 5;  // the vertical timing pattern's column is skipped
        // The size is one more than a multiple of 4, so the first pair runs upward and the
        // direction then alternates, also across the skipped column.
        const bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < size; ++vert)
            for (int j = 0; j < 2; ++j) {
                const int x = right - j, y = upward ? size - 1 - vert : vert;
                const size_t at = size_t(y) * grid.size + size_t(x);
                // Modules left once the codewords run out stay light until masking. Version 2 has
                // 359 data modules and 44 codewords, which leaves 7.
                if (grid.function[at] || i >= total) continue;
                grid.dark[at] = ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0;
                ++i;
            }
    }
}

// True where the mask flips the module in column x, row y.
bool mask_bit(int mask, int x, int y) {
    switch (mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (x / 3 + y / 2) % 2 == 0;
        // Both remainders must be 0, so this holds just where x * y is a multiple of 6.
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
    return false;
}

// Function modules are left out because a reader needs them to find the symbol and learn its mask
// before it can undo the flipping.
void apply_mask(Grid& grid, int mask) {
    for (uint32_t y = 0; y < grid.size; ++y)
        for (uint32_t x = 0; x < grid.size; ++x) {
            const size_t at = size_t(y) * grid.size + x;
            if (!grid.function[at] && mask_bit(mask, int(x), int(y))) grid.dark[at] = !grid.dark[at];
        }
}

// Adds the N1 and N3 penalties of one line of modules (a row or a column).
void score_line(const std::vector<bool>& line, QrPenalty& penalty) {
    const size_t n = line.size();
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        run = (i > 0 && line[i] == line[i - 1]) ? run + 1 : 1;
        const bool run_ends = i + 1 == n || line[i + 1] != line[i];
        // Scored once, at the run's last module: a run of 7 adds 3 + 2 = 5.
        if (run_ends && run >= 5) penalty.runs += kPenaltyN1 + int(run - 5);
    }
    // Outside the symbol counts as light.
    const auto light = [&](long from, long to) {
        // Clamping the range to the line makes everything outside it light, so a pattern starting
        // at module 0 passes with an empty range before it.
        for (long k = std::max(from, 0L); k < std::min<long>(to, long(n)); ++k)
            if (line[size_t(k)]) return false;
        return true;
    };
    static constexpr bool kFinderLike[7] = {true, false, true, true, true, false, true};
    // Written as i + 7 <= n because n - 7 would wrap round for a line shorter than 7.
    for (size_t i = 0; i + 7 <= n; ++i) {
        if (!std::equal(kFinderLike, kFinderLike + 7, line.begin() + long(i))) continue;
        if (light(long(i) - 4, long(i)) || light(long(i) + 7, long(i) + 11)) penalty.finders += kPenaltyN3;
    }
}

}  // namespace

// Uses the same table as the encoding, so a text accepted here as alphanumeric cannot be refused
// by segment_bits for its characters.
bool is_qr_alphanumeric(char c) { return alphanumeric_value(c) >= 0; }

int qr_data_codewords(int version) {
    // Keeps the table lookups below in range; an unsupported version holds nothing.
    if (version < kQrMinVersion || version > kQrMaxVersion) return 0;
    // Version 1 has 26 - 10 * 1 = 16 data codewords.
    return raw_data_modules(version) / 8 - kEccCodewordsPerBlockM[size_t(version)] * kEccBlocksM[size_t(version)];
}

std::optional<size_t> qr_segment_bits(const QrSegment& segment, int version) {
    // Builds the real bit sequence and measures it, so the size used to choose a version cannot
    // differ from what qr_codewords later writes.
    auto bits = segment_bits(segment, version);
    if (!bits) return std::nullopt;
    return bits->size();
}

std::optional<int> qr_smallest_version(const QrSegment& segment) {
    for (int version = kQrMinVersion; version <= kQrMaxVersion; ++version) {
        auto bits = qr_segment_bits(segment, version);
        // A segment that cannot be formed does not end the search, as a later version may have a
        // wider count field.
        if (bits && *bits <= size_t(qr_data_codewords(version)) * 8) return version;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> qr_codewords(const QrSegment& segment, int version) {
    if (version < kQrMinVersion || version > kQrMaxVersion) return std::nullopt;
    auto built = segment_bits(segment, version);
    const size_t capacity = size_t(qr_data_codewords(version)) * 8;
    if (!built || built->size() > capacity) return std::nullopt;
    BitBuffer& bits = *built;
    // The terminator is cut short when fewer than 4 bits remain, so it cannot run past the
    // capacity.
    bits.append(0, int(std::min<size_t>(4, capacity - bits.size())));  // terminator
    // Fills up to a whole byte, and adds nothing when already there: 28 bits get 4 more, 32 get
    // none. The capacity is a multiple of 8, so this stays within it.
    bits.append(0, int((8 - bits.size() % 8) % 8));
    std::vector<uint8_t> data(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits.bits()[i]) data[i >> 3] |= uint8_t(1 << (7 - (i & 7)));
    for (size_t k = 0; data.size() < capacity / 8; ++k) data.push_back(kPadCodewords[k % 2]);

    // Split into blocks; the later blocks hold one data codeword more.
    const int blocks = kEccBlocksM[size_t(version)];
    const int ecc_len = kEccCodewordsPerBlockM[size_t(version)];
    const int raw_codewords = raw_data_modules(version) / 8;
    // Version 8 has 242 codewords in 4 blocks: 242 % 4 = 2 leaves 2 short blocks. With 22 error
    // correction codewords each, the short ones hold 60 - 22 = 38 data codewords and the others
    // 39, together 154.
    const int short_blocks = blocks - raw_codewords % blocks;
    const int short_len = raw_codewords / blocks;
    const std::vector<uint8_t> divisor = rs_divisor(ecc_len);
    std::vector<std::vector<uint8_t>> split;
    size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        const size_t len = size_t(short_len - ecc_len + (i < short_blocks ? 0 : 1));
        std::vector<uint8_t> block(data.begin() + long(k), data.begin() + long(k + len));
        k += len;
        const std::vector<uint8_t> ecc = rs_remainder(block, divisor);
        // The filler makes all blocks equally long, so their error correction codewords start at
        // the same index. It goes in after the remainder is computed and must not affect it.
        if (i < short_blocks) block.push_back(0);  // a gap, skipped when interleaving
        block.insert(block.end(), ecc.begin(), ecc.end());
        split.push_back(std::move(block));
    }
    std::vector<uint8_t> result;
    result.reserve(size_t(raw_codewords));
    // Reads one codeword from each block in turn. The condition drops the filler of the short
    // blocks; when the codewords divide evenly, all blocks are short and that whole index is
    // skipped.
    for (size_t i = 0; i < split[0].size(); ++i)
        for (size_t j = 0; j < split.size(); ++j)
            if (i != size_t(short_len - ecc_len) || j >= size_t(short_blocks)) result.push_back(split[j][i]);
    return result;
}

std::optional<QrSymbol> qr_encode(const QrSegment& segment) {
    const auto version = qr_smallest_version(segment);
    if (!version) return std::nullopt;
    const auto codewords = qr_codewords(segment, *version);
    if (!codewords) return std::nullopt;
    // Patterns and data are the same for all eight masks, so they are drawn once and copied for
    // each trial.
    Grid base(*version);
    draw_function_patterns(base, *version);
    draw_codewords(base, *codewords);

    std::optional<QrSymbol> best;
    int best_score = std::numeric_limits<int>::max();
    for (int mask = 0; mask < 8; ++mask) {
        Grid grid = base;
        apply_mask(grid, mask);
        // Has to come before scoring, since the format modules differ by mask and count towards
        // the penalty.
        draw_format_bits(grid, mask);
        QrSymbol symbol{*version, mask, grid.size, std::move(grid.dark)};
        const int score = qr_penalty(symbol).total();
        if (score < best_score) {
            best_score = score;
            best = std::move(symbol);
        }
    }
    return best;
}

QrPenalty qr_penalty(const QrSymbol& symbol) {
    const uint32_t size = symbol.size;
    QrPenalty penalty;
    std::vector<bool> line(size);
    for (uint32_t y = 0; y < size; ++y) {
        // Rows and columns are copied into one reused buffer, so the same scorer serves both
        // directions.
        for (uint32_t x = 0; x < size; ++x) line[x] = symbol.dark(x, y);
        score_line(line, penalty);
    }
    for (uint32_t x = 0; x < size; ++x) {
        for (uint32_t y = 0; y < size; ++y) line[y] = symbol.dark(x, y);
        score_line(line, penalty);
    }
    // Adding 1 to y rather than taking 1 from the unsigned size keeps an empty symbol from
    // wrapping round.
    for (uint32_t y = 0; y + 1 < size; ++y)
        for (uint32_t x = 0; x + 1 < size; ++x) {
            const bool c = symbol.dark(x, y);
            if (c == symbol.dark(x + 1, y) && c == symbol.dark(x, y + 1) && c == symbol.dark(x + 1, y + 1))
                penalty.blocks += kPenaltyN2;
        }
    const long total = long(size) * size;
    const long dark = std::count(symbol.modules.begin(), symbol.modules.end(), true);
    // Integer division keeps only full 5 % steps. With 250 dark modules of 441, |5000 - 4410| /
    // 441 = 1, so the penalty is 10.
    if (total > 0) penalty.balance = kPenaltyN4 * int(std::labs(dark * 20 - total * 10) / total);
    return penalty;
}

}  // namespace qf
