#pragma once
// Picture fixtures made inside the tests and the fuzz seed generator: BMP files written byte
// by byte (every header variant, lying headers on request) and JPEGs encoded with libjpeg.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

struct BmpSpec {
    int InfoSize = 40;  // 12, 40, 52, 56, 108 or 124
    int Width = 0;
    int Height = 0;
    bool TopDown = false;
    int BitCount = 24;
    std::uint32_t Compression = 0;            // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS
    std::uint32_t Masks[3] = {0, 0, 0};       // red, green, blue (BITFIELDS)
    std::vector<std::uint32_t> Palette;       // 0x00RRGGBB
    std::vector<Bytes> Rows;                  // picture rows top to bottom, pixel bytes only
    Bytes RleData;                            // the pixel data of an RLE file
    std::optional<std::uint32_t> PixelOffset; // override of bfOffBits
    std::optional<std::uint32_t> ColorsUsed;  // override of biClrUsed
    std::optional<std::int32_t> HeaderWidth;  // overrides of the stored size
    std::optional<std::int32_t> HeaderHeight;
};

inline Bytes MakeBmp(const BmpSpec& s) {
    const bool core = s.InfoSize == 12;
    const std::size_t entry = core ? 3 : 4;
    const std::size_t masksAfter = (s.Compression == 3 && s.InfoSize == 40) ? 12 : 0;
    const std::size_t paletteAt = 14 + s.InfoSize + masksAfter;
    const std::size_t pixelsAt = paletteAt + s.Palette.size() * entry;
    const std::size_t stride = (std::size_t(s.Width) * s.BitCount + 31) / 32 * 4;
    Bytes pixels;
    if (s.Compression == 1 || s.Compression == 2) {
        pixels = s.RleData;
    } else {
        pixels.assign(stride * s.Rows.size(), 0);
        for (std::size_t r = 0; r < s.Rows.size(); ++r) {
            const std::size_t fileRow = s.TopDown ? r : s.Rows.size() - 1 - r;
            const std::size_t n = std::min(s.Rows[r].size(), stride);  // rows may not fit a lying depth
            std::copy(s.Rows[r].begin(), s.Rows[r].begin() + n, pixels.begin() + fileRow * stride);
        }
    }
    Bytes b(pixelsAt, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, std::uint32_t(pixelsAt + pixels.size()));
    Put32(b, 10, s.PixelOffset.value_or(std::uint32_t(pixelsAt)));
    Put32(b, 14, s.InfoSize);
    const std::int32_t w = s.HeaderWidth.value_or(s.Width);
    const std::int32_t h = s.HeaderHeight.value_or(s.TopDown ? -s.Height : s.Height);
    if (core) {
        Put16(b, 18, std::uint32_t(w));
        Put16(b, 20, std::uint32_t(h));
        Put16(b, 22, 1);
        Put16(b, 24, s.BitCount);
    } else {
        Put32(b, 18, std::uint32_t(w));
        Put32(b, 22, std::uint32_t(h));
        Put16(b, 26, 1);
        Put16(b, 28, s.BitCount);
        Put32(b, 30, s.Compression);
        Put32(b, 34, std::uint32_t(pixels.size()));
        Put32(b, 38, 2835);
        Put32(b, 42, 2835);
        Put32(b, 46, s.ColorsUsed.value_or(std::uint32_t(s.Palette.size())));
        if (s.Compression == 3)
            for (int i = 0; i < 3; ++i) Put32(b, 54 + 4 * i, s.Masks[i]);
    }
    for (std::size_t i = 0; i < s.Palette.size(); ++i) {
        b[paletteAt + i * entry] = std::uint8_t(s.Palette[i]);
        b[paletteAt + i * entry + 1] = std::uint8_t(s.Palette[i] >> 8);
        b[paletteAt + i * entry + 2] = std::uint8_t(s.Palette[i] >> 16);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Rows of w × h pixels of bytesPerPixel bytes from pixel(x, y, bytes).
inline std::vector<Bytes> MakeRows(int w, int h, int bytesPerPixel,
                                   const std::function<void(int, int, std::uint8_t*)>& pixel) {
    std::vector<Bytes> rows(h, Bytes(std::size_t(w) * bytesPerPixel));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixel(x, y, rows[y].data() + std::size_t(x) * bytesPerPixel);
    return rows;
}

// Packed rows of palette indexes for 1-, 4- or 8-bit pictures.
inline std::vector<Bytes> PackIndexRows(int w, int h, int bits, const std::function<unsigned(int, int)>& index) {
    std::vector<Bytes> rows(h, Bytes((std::size_t(w) * bits + 7) / 8, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t bit = std::size_t(x) * bits;
            rows[y][bit / 8] |= std::uint8_t(index(x, y) << (8 - bits - bit % 8));
        }
    return rows;
}

struct JpegSpec {
    int Width = 0;
    int Height = 0;
    J_COLOR_SPACE In = JCS_RGB;              // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    std::optional<J_COLOR_SPACE> Stored;     // e.g. JCS_YCCK for CMYK input
    bool Progressive = false;
    bool AdobeMarker = true;                 // CMYK only
    int Quality = 95;
    int RestartInterval = 0;                 // MCUs between restart markers (0: none)
    bool Arithmetic = false;                 // arithmetic instead of Huffman coding
    bool FullChroma = false;                 // 4:4:4 instead of 4:2:0
    Bytes Pixels;                            // interleaved, rows top to bottom
    Bytes App1;                              // an APP1 segment's content (EXIF), none when empty
};

inline Bytes EncodeJpeg(const JpegSpec& s) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = s.Width;
    c.image_height = s.Height;
    c.in_color_space = s.In;
    c.input_components = s.In == JCS_GRAYSCALE ? 1 : s.In == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&c);
    if (s.Stored) jpeg_set_colorspace(&c, *s.Stored);
    if (s.In == JCS_CMYK) c.write_Adobe_marker = s.AdobeMarker;
    jpeg_set_quality(&c, s.Quality, TRUE);
    if (s.Progressive) jpeg_simple_progression(&c);
    c.restart_interval = static_cast<unsigned>(s.RestartInterval);
    c.arith_code = s.Arithmetic;
    if (s.FullChroma && c.num_components >= 3) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    if (!s.App1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, s.App1.data(), unsigned(s.App1.size()));
    const std::size_t rowBytes = std::size_t(s.Width) * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(s.Pixels.data() + c.next_scanline * rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes result(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return result;
}

// A colour test card: four quadrants red, green, blue, white (RGB bytes).
inline Bytes QuadrantsRgb(int w, int h) {
    Bytes p(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p.data() + (std::size_t(y) * w + x) * 3;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const std::uint32_t rgb = !right && !bottom ? 0xFF0000 : right && !bottom ? 0x00FF00 : !right ? 0x0000FF : 0xFFFFFF;
            q[0] = std::uint8_t(rgb >> 16);
            q[1] = std::uint8_t(rgb >> 8);
            q[2] = std::uint8_t(rgb);
        }
    return p;
}

// A horizontal gray ramp 0..255.
inline Bytes GrayRamp(int w, int h) {
    Bytes p(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[std::size_t(y) * w + x] = std::uint8_t(w > 1 ? x * 255 / (w - 1) : 0);
    return p;
}

// Replaces the size in the first SOF marker of a JPEG.
inline Bytes WithJpegSize(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = std::uint8_t(h >> 8);
            jpeg[i + 6] = std::uint8_t(h);
            jpeg[i + 7] = std::uint8_t(w >> 8);
            jpeg[i + 8] = std::uint8_t(w);
            return jpeg;
        }
    return jpeg;
}

// A directory of its own under the system's temporary directory, removed when destroyed.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamblet-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        FPath = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path Write(const std::string& name, const Bytes& data) const {
        const auto p = FPath / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return p;
    }

private:
    std::filesystem::path FPath;
};

}  // namespace fixtures
