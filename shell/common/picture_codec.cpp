// SPDX-License-Identifier: MIT
#include "common/picture_codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <png.h>
#include <zlib.h>

namespace qf {
namespace {

// A file is read through a buffer of this size.
constexpr size_t kFileReadBufferBytes = 8192;
// PNG's own bound on a side.
constexpr uint64_t kMaxPngSide = 0x7FFFFFFF;
// The encoder deflates the image data in strips of this many rows, each on
// its own thread when there are several: a copied 4K screenshot must be
// stored within a quarter of a second, and one thread alone takes about
// that long. The strips end on a byte boundary (a sync flush) and join into
// one zlib stream, so the file is a plain PNG; because the strip size is
// fixed, the same picture gives the same bytes on any machine.
constexpr uint64_t kEncodeStripRows = 128;
constexpr size_t kMaxEncodeThreads = 8;
// zlib's fastest level and no row filter: screenshots, mostly flat areas
// and repeated lines, shrink about as well as with any filter (deflate finds
// the repeats itself), while encoding takes a quarter less time and reading
// back almost half less.
constexpr int kEncodeCompressionLevel = Z_BEST_SPEED;
constexpr uint8_t kNoFilter = 0;
// A zlib header for a 32 KiB window and the fastest level (CMF 0x78, FLG 0x01).
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr uint64_t kMaxStripBytes = uint64_t{1} << 31;
// Image data goes out in chunks of at most this size.
constexpr size_t kIdatChunkBytes = 1u << 20;
// The most deflate can expand: 1032 bytes out of one byte in, at best.
constexpr uint64_t kMaxInflateRatio = 1032;

// libpng reports errors through a callback that must not return. Everything
// the callbacks and the code after setjmp touch lives in one heap object
// whose address does not change, so nothing that longjmp skips over needs
// destroying and no local is left indeterminate.
struct PngSession {
    std::string error;
    // Reading: a byte range or an open file.
    std::string_view bytes;
    size_t at = 0;
    std::FILE* file = nullptr;
    // Writing.
    std::string out;
    // Pixels and the row pointers into them.
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    // While rows are handed on as they decode: one decoded row. Kept here,
    // not on the decoder's stack, which a libpng error leaves by longjmp.
    std::vector<uint8_t> row;
    // The picture's own size, as its header declares it.
    PictureSize declared;
};

// The size shrink_rgba gives a picture whose longer side is over `limit`.
PictureSize shrunk_size(uint32_t width, uint32_t height, uint32_t limit) {
    const double factor = static_cast<double>(limit) / static_cast<double>(std::max(width, height));
    const auto side = [factor](uint32_t old) {
        const auto scaled = static_cast<uint64_t>(std::round(static_cast<double>(old) * factor));
        return static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
    };
    return {side(width), side(height)};
}

void widen_to_rgba(int colour, uint8_t* buffer, size_t count) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY: expand_grey_to_rgba(buffer, count); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: expand_grey_alpha_to_rgba(buffer, count); break;
        case PNG_COLOR_TYPE_RGB: expand_rgb_to_rgba(buffer, count); break;
        default: break;
    }
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    session->error = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_from_bytes(png_structp png, png_bytep into, png_size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    if (session->bytes.size() - session->at < length) png_error(png, "the data is cut short");
    std::memcpy(into, session->bytes.data() + session->at, length);
    session->at += length;
}

void read_from_file(png_structp png, png_bytep into, png_size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    if (std::fread(into, 1, length, session->file) != length) png_error(png, "the file is cut short");
}

void write_to_string(png_structp png, png_bytep data, png_size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    session->out.append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// Decodes with the session's reader. Without `rows` the pixels end up in
// session.pixels; with it each row goes to `rows` as it decodes, so a plain
// (not interlaced) picture never takes its full size in memory, widened or
// not. Answers false with session.error set on failure.
// `input_bytes`: the size of the whole input, which bounds its image data.
bool decode_into(PngSession& session, png_rw_ptr reader, uint64_t input_bytes, uint32_t& width, uint32_t& height,
                 PictureRows* rows = nullptr) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, on_png_error, on_png_warning);
    if (!png) {
        session.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        session.error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_chunk_malloc_max(png, kPngChunkMemoryLimitBytes);
    // Every chunk but the header, the palette, the transparency chunk and the
    // image data is skipped unread: no other one changes the pixels as they
    // are decoded here (no gamma or background is applied), and libpng would
    // otherwise keep the decompressed text of up to a thousand text chunks.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Every chunk's CRC already guards the compressed data; checking zlib's
    // own sum of the decompressed data as well costs a 4K screenshot some
    // 15 ms more and catches nothing the CRCs miss.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_read_fn(png, &session, reader);
    png_read_info(png, info);
    // The declared size, before anything is allocated for it.
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    session.declared = {width, height};
    if (uint64_t{width} * height > kMaxPicturePixels) {
        session.error = std::string(kPictureTooLarge) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than " + std::to_string(kMaxPicturePixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Nor a size its data could never fill: an interlaced picture takes all
    // its memory before the first row decodes.
    const uint64_t packed_bytes =
        (uint64_t{width} * png_get_bit_depth(png, info) * png_get_channels(png, info) + 7) / 8 * height;
    if (packed_bytes > input_bytes * kMaxInflateRatio) {
        session.error = "the data is cut short: " + std::to_string(input_bytes) + " bytes cannot hold " +
                        std::to_string(width) + " x " + std::to_string(height) + " pixels";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);

    const int colour = png_get_color_type(png, info);
    const size_t channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    const bool widened = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA ||
                         colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA;
    if (!widened || png_get_bit_depth(png, info) != 8 || row_bytes != size_t{width} * channels)
        png_error(png, "an unsupported colour type");

    if (rows && !interlaced) {
        rows->begin(width, height);
        session.row.assign(size_t{width} * 4, 0);
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, session.row.data(), nullptr);
            widen_to_rgba(colour, session.row.data(), width);
            rows->row(session.row.data());
        }
        png_destroy_read_struct(&png, &info, nullptr);
        session.row = {};
        return true;
    }

    // One buffer of the final size: the decoded rows are packed at its start
    // and widened to RGBA in place afterwards.
    const size_t total = size_t{width} * height * 4;
    if (interlaced) {
        // Every pass writes across all the rows.
        session.pixels.assign(total, 0);
        session.rows.resize(height);
        for (uint32_t y = 0; y < height; ++y) session.rows[y] = session.pixels.data() + size_t{y} * row_bytes;
        png_read_image(png, session.rows.data());
    } else {
        // Reserved, not filled: a row takes memory only once it decodes, so
        // a header that claims a large picture over little data costs what
        // that data decodes to.
        session.pixels.reserve(total);
        for (uint32_t y = 0; y < height; ++y) {
            session.pixels.resize(size_t{y + 1} * row_bytes);
            png_read_row(png, session.pixels.data() + size_t{y} * row_bytes, nullptr);
        }
        session.pixels.resize(total);
    }
    png_destroy_read_struct(&png, &info, nullptr);

    widen_to_rgba(colour, session.pixels.data(), size_t{width} * height);
    if (rows) {
        // Interlaced: every pass writes across the whole picture, so its rows
        // are handed on once it is whole.
        rows->begin(width, height);
        for (uint32_t y = 0; y < height; ++y) rows->row(session.pixels.data() + size_t{y} * width * 4);
        session.pixels = {};
    }
    return true;
}

// Rows gathered into a picture shrunk as shrink_rgba shrinks it to `limit`,
// pixel for pixel, or kept whole when the picture fits. Each output row is
// the average of a band of input rows; the bands follow each other, so one
// band's sums are all that is kept besides the output.
class ShrinkingRows final : public PictureRows {
public:
    explicit ShrinkingRows(uint32_t limit) : m_limit(limit) {}

    void begin(uint32_t width, uint32_t height) override {
        m_width = width;
        m_height = height;
        m_whole = m_limit == 0 || std::max(width, height) <= m_limit;
        if (m_whole) {
            m_out = {width, height, {}};
            m_out.rgba.reserve(size_t{width} * height * 4);
            return;
        }
        const PictureSize out = shrunk_size(width, height, m_limit);
        m_out = {out.width, out.height, std::vector<uint8_t>(size_t{out.width} * out.height * 4)};
        m_x_from.assign(out.width, 0);
        m_x_to.assign(out.width, 0);
        for (uint64_t c = 0; c < out.width; ++c) {
            m_x_from[c] = uint64_t{width} * c / out.width;
            m_x_to[c] = std::max(uint64_t{width} * (c + 1) / out.width, m_x_from[c] + 1);
        }
        m_sums.assign(size_t{out.width} * 4, 0);
        m_band_to = std::max(uint64_t{height} / out.height, uint64_t{1});
    }

    void row(const uint8_t* rgba) override {
        if (m_whole) {
            m_out.rgba.insert(m_out.rgba.end(), rgba, rgba + size_t{m_width} * 4);
            return;
        }
        if (m_out_row == m_out.height) return;
        for (uint64_t c = 0; c < m_out.width; ++c) {
            uint64_t* sum = &m_sums[c * 4];
            for (uint64_t x = m_x_from[c]; x < m_x_to[c]; ++x) {
                const uint8_t* px = rgba + x * 4;
                sum[0] += px[0];
                sum[1] += px[1];
                sum[2] += px[2];
                sum[3] += px[3];
            }
        }
        if (++m_y < m_band_to) return;
        uint8_t* to = m_out.rgba.data() + m_out_row * m_out.width * 4;
        for (uint64_t c = 0; c < m_out.width; ++c) {
            const uint64_t block = (m_band_to - m_band_from) * (m_x_to[c] - m_x_from[c]);
            for (int k = 0; k < 4; ++k) *to++ = static_cast<uint8_t>(m_sums[c * 4 + k] / block);
        }
        std::fill(m_sums.begin(), m_sums.end(), 0);
        if (++m_out_row == m_out.height) return;
        m_band_from = uint64_t{m_height} * m_out_row / m_out.height;
        m_band_to = std::max(uint64_t{m_height} * (m_out_row + 1) / m_out.height, m_band_from + 1);
    }

    RgbaPicture take() { return std::move(m_out); }

private:
    uint32_t m_limit;
    uint32_t m_width = 0, m_height = 0;
    bool m_whole = false;
    RgbaPicture m_out;
    std::vector<uint64_t> m_sums, m_x_from, m_x_to;
    uint64_t m_y = 0;  // input rows taken
    uint64_t m_out_row = 0;
    uint64_t m_band_from = 0, m_band_to = 0;
};

// The PNG file at `path` decoded with `rows` (null: whole, into session.pixels).
bool decode_file(const std::string& path, PngSession& session, uint32_t& width, uint32_t& height, PictureRows* rows) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::setvbuf(file, nullptr, _IOFBF, kFileReadBufferBytes);
    session.file = file;
    struct stat st {};
    const uint64_t size = ::fstat(::fileno(file), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const bool decoded = decode_into(session, read_from_file, size, width, height, rows);
    std::fclose(file);
    session.file = nullptr;
    return decoded;
}

// One strip of image data: its rows, each behind its filter byte, deflated
// as raw deflate data that ends on a byte boundary (or, for the last strip,
// ends the stream).
struct DeflatedStrip {
    bool ok = false;
    std::string bytes;
    uLong adler = 0;       // Adler-32 of the strip's rows with their filter bytes
    size_t raw_bytes = 0;  // their length
};

DeflatedStrip deflate_strip(const std::vector<uint8_t>& pixels, uint64_t width, uint64_t height, uint64_t first_row,
                            bool last) {
    const uint64_t rows = std::min(kEncodeStripRows, height - first_row);
    const size_t stride = static_cast<size_t>(width) * 4;
    DeflatedStrip strip;
    strip.raw_bytes = rows * (stride + 1);
    // zlib counts in 32 bits; no picture the shell holds comes near (a strip
    // that large would be a row of 4 million pixels).
    if (strip.raw_bytes > kMaxStripBytes) return strip;
    z_stream z{};
    if (deflateInit2(&z, kEncodeCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return strip;
    // Room for the whole strip at its worst, so no call runs out of output.
    strip.bytes.resize(deflateBound(&z, strip.raw_bytes) + 16);
    z.next_out = reinterpret_cast<Bytef*>(strip.bytes.data());
    z.avail_out = static_cast<uInt>(strip.bytes.size());
    uLong adler = adler32(0, nullptr, 0);
    bool fed = true;
    const auto feed = [&](const uint8_t* data, size_t length) {
        adler = adler32(adler, data, static_cast<uInt>(length));
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(length);
        fed = fed && deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    };
    const uint8_t filter = kNoFilter;
    for (uint64_t y = first_row; y < first_row + rows && fed; ++y) {
        feed(&filter, 1);
        feed(pixels.data() + y * stride, stride);
    }
    const int result = fed ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    strip.ok = fed && z.avail_out > 0 && result == (last ? Z_STREAM_END : Z_OK);
    strip.bytes.resize(strip.bytes.size() - z.avail_out);
    // The room asked for is the strip's worst case, about its raw size: kept
    // for every strip, the strips together would hold the picture twice.
    strip.bytes.shrink_to_fit();
    strip.adler = adler;
    deflateEnd(&z);
    return strip;
}

}  // namespace

void expand_grey_to_rgba(uint8_t* buffer, size_t count) {
    for (size_t i = count; i-- > 0;) {
        const uint8_t g = buffer[i];
        uint8_t* to = buffer + i * 4;
        to[0] = to[1] = to[2] = g;
        to[3] = 255;
    }
}

void expand_grey_alpha_to_rgba(uint8_t* buffer, size_t count) {
    for (size_t i = count; i-- > 0;) {
        const uint8_t g = buffer[i * 2];
        const uint8_t a = buffer[i * 2 + 1];
        uint8_t* to = buffer + i * 4;
        to[0] = to[1] = to[2] = g;
        to[3] = a;
    }
}

void expand_rgb_to_rgba(uint8_t* buffer, size_t count) {
    for (size_t i = count; i-- > 0;) {
        const uint8_t r = buffer[i * 3];
        const uint8_t g = buffer[i * 3 + 1];
        const uint8_t b = buffer[i * 3 + 2];
        uint8_t* to = buffer + i * 4;
        to[0] = r;
        to[1] = g;
        to[2] = b;
        to[3] = 255;
    }
}

std::optional<PictureSize> png_declared_size(std::string_view first_bytes) {
    static constexpr std::string_view kSignatureAndHeader("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    if (first_bytes.size() < kPngHeaderPrefixBytes || !first_bytes.starts_with(kSignatureAndHeader))
        return std::nullopt;
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(first_bytes[at + i]);
        return v;
    };
    return PictureSize{be32(16), be32(20)};
}

std::optional<std::string> png_picture_chunks(std::string_view bytes) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Length, type, data, CRC: a chunk is its data and 12 bytes around it.
    constexpr size_t kChunkFrameBytes = 12;
    constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
    if (!bytes.starts_with(kSignature)) return std::nullopt;
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    std::string kept(kSignature);
    kept.reserve(bytes.size());
    bool first = true;
    for (size_t at = kSignature.size();;) {
        if (bytes.size() - at < kChunkFrameBytes) return std::nullopt;
        const uint32_t length = be32(at);
        if (length > kMaxChunkLength || bytes.size() - at - kChunkFrameBytes < length) return std::nullopt;
        const std::string_view type = bytes.substr(at + 4, 4);
        if (first != (type == "IHDR")) return std::nullopt;
        first = false;
        const std::string_view chunk = bytes.substr(at, length + kChunkFrameBytes);
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") {
            const auto* typed = reinterpret_cast<const Bytef*>(chunk.data() + 4);
            if (crc32(0, typed, length + 4) != be32(at + 8 + length)) return std::nullopt;
            kept += chunk;
        }
        if (type == "IEND") return kept;
        at += chunk.size();
    }
}

Result<RgbaPicture> decode_png(std::string_view bytes) {
    auto session = std::make_unique<PngSession>();
    session->bytes = bytes;
    RgbaPicture picture;
    if (!decode_into(*session, read_from_bytes, bytes.size(), picture.width, picture.height))
        return Error{"not a readable PNG: " + session->error};
    picture.rgba = std::move(session->pixels);
    return picture;
}

Result<PictureSize> check_png(std::string_view bytes) {
    // Each row is looked at and dropped.
    struct Dropped final : PictureRows {
        void begin(uint32_t, uint32_t) override {}
        void row(const uint8_t*) override {}
    } rows;
    auto session = std::make_unique<PngSession>();
    session->bytes = bytes;
    PictureSize size;
    if (!decode_into(*session, read_from_bytes, bytes.size(), size.width, size.height, &rows))
        return Error{"not a readable PNG: " + session->error};
    return size;
}

Result<RgbaPicture> decode_png_within(std::string_view bytes, uint32_t limit) {
    auto session = std::make_unique<PngSession>();
    session->bytes = bytes;
    ShrinkingRows rows(limit);
    uint32_t width = 0, height = 0;
    if (!decode_into(*session, read_from_bytes, bytes.size(), width, height, &rows))
        return Error{"not a readable PNG: " + session->error};
    return rows.take();
}

std::optional<RgbaPicture> load_picture_rgba(const std::string& path) { return load_picture_rgba_within(path, 0); }

std::optional<RgbaPicture> load_picture_rgba_within(const std::string& path, uint32_t limit, PictureSize* full) {
    auto session = std::make_unique<PngSession>();
    RgbaPicture picture;
    if (limit == 0) {
        if (!decode_file(path, *session, picture.width, picture.height, nullptr)) return std::nullopt;
        picture.rgba = std::move(session->pixels);
    } else {
        ShrinkingRows rows(limit);
        uint32_t width = 0, height = 0;
        if (!decode_file(path, *session, width, height, &rows)) return std::nullopt;
        picture = rows.take();
    }
    if (full) *full = session->declared;
    return picture;
}

bool read_picture_rows(const std::string& path, PictureRows& rows) {
    auto session = std::make_unique<PngSession>();
    uint32_t width = 0, height = 0;
    return decode_file(path, *session, width, height, &rows);
}

RgbaPicture shrink_rgba(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels, uint32_t limit) {
    if (width == 0 || height == 0 || limit >= std::max(width, height)) return RgbaPicture{width, height, pixels};
    ShrinkingRows rows(limit);
    rows.begin(width, height);
    for (uint64_t y = 0; y < height; ++y) rows.row(pixels.data() + y * width * 4);
    return rows.take();
}

std::optional<std::string> encode_png_rgba(uint64_t width, uint64_t height, const std::vector<uint8_t>& pixels) {
    if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide) return std::nullopt;
    if (pixels.size() / 4 / width != height || pixels.size() != width * height * 4) return std::nullopt;

    // Filter and deflate the strips; strip k holds rows [k * kEncodeStripRows, ...).
    const uint64_t strips = (height + kEncodeStripRows - 1) / kEncodeStripRows;
    std::vector<DeflatedStrip> deflated(strips);
    const size_t threads = std::min<size_t>(
        {static_cast<size_t>(strips), kMaxEncodeThreads, std::max(1u, std::thread::hardware_concurrency())});
    std::atomic<uint64_t> next{0};
    const auto work = [&] {
        for (uint64_t k; (k = next.fetch_add(1)) < strips;)
            deflated[k] = deflate_strip(pixels, width, height, k * kEncodeStripRows, k + 1 == strips);
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(threads - 1);
        try {
            for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than hoped: the ones running (and this one) do it all.
        }
        work();
        for (auto& thread : pool) thread.join();
    }

    std::string stream(reinterpret_cast<const char*>(kZlibHeader), sizeof kZlibHeader);
    size_t stream_bytes = stream.size() + 4;
    for (const auto& strip : deflated) stream_bytes += strip.bytes.size();
    stream.reserve(stream_bytes);
    uLong adler = adler32(0, nullptr, 0);
    for (auto& strip : deflated) {
        if (!strip.ok) return std::nullopt;
        stream += strip.bytes;
        std::string().swap(strip.bytes);
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.raw_bytes));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>((adler >> shift) & 0xFF));

    // libpng writes the signature, the header and every chunk with its CRC.
    auto session = std::make_unique<PngSession>();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, session.get(), on_png_error, on_png_warning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    session->out.reserve(stream.size() + stream.size() / kIdatChunkBytes * 12 + 128);
    png_set_write_fn(png, session.get(), write_to_string, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (size_t at = 0; at < stream.size(); at += kIdatChunkBytes) {
        const size_t length = std::min(kIdatChunkBytes, stream.size() - at);
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"),
                        reinterpret_cast<png_const_bytep>(stream.data() + at), length);
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return std::move(session->out);
}

}  // namespace qf
