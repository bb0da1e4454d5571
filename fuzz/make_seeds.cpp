// Writes the seed corpus of the fuzz targets: small valid files of every kind the readers
// accept, so that fuzzing starts deep inside the decoders. Usage: make_fuzz_seeds <dir>.
#include <cstdio>
#include <filesystem>
#include <string>

#include "toolkit/format_fixtures.h"

namespace {

using fixtures::Bytes;

// Builds small pictures and Exif blocks in memory with the fixture helpers and saves them in one
// subfolder per fuzz target. main gives each seed function its folder; the function fills a spec
// or picture, has it encoded and passes the bytes to Write. Write creates the folder with its
// parents and replaces a file of the same name, so names within a folder must differ. Binary mode
// keeps bytes that equal a line feed from being translated on Windows.
void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& data) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Three groups: plain rows for each header size and depth, 16- and 32-bit rows with channel masks,
// and run-length data. The odd width matters because BMP rows are padded to multiples of four
// bytes: nine pixels at 24 bits take 27 bytes.
void BmpSeeds(const std::filesystem::path& dir) {
    const int w = 9, h = 5;
    for (int info : {12, 40, 52, 56, 108, 124})
        for (int bits : {1, 4, 8, 16, 24, 32}) {
            // The 12-byte header predates 16- and 32-bit pixels, and its height is unsigned, so it
            // cannot mark a top-down picture either. That leaves 4 files for this header and 12
            // for each of the other five, 64 in all.
            if (info == 12 && (bits == 16 || bits == 32)) continue;
            for (bool topDown : {false, true}) {
                if (info == 12 && topDown) continue;
                fixtures::BmpSpec s;
                s.InfoSize = info;
                s.Width = w;
                s.Height = h;
                s.TopDown = topDown;
                s.BitCount = bits;
                if (bits <= 8) {
                    // At most 16 colours are stored, also at 8 bits. The largest index below is 8
                    // + 4 = 12, so each pixel still finds its palette entry.
                    for (unsigned i = 0; i < (1u << bits) && i < 16; ++i) s.Palette.push_back(i * 0x102030u);
                    s.Rows = fixtures::PackIndexRows(w, h, bits, [&](int x, int y) { return unsigned(x + y) % (1u << bits); });
                } else {
                    // Only two bytes are set because a 16-bit pixel has no more. The largest
                    // values, 8 * 20 and 4 * 40, are both 160 and fit a byte.
                    s.Rows = fixtures::MakeRows(w, h, bits / 8, [](int x, int y, std::uint8_t* p) { p[0] = std::uint8_t(x * 20); p[1] = std::uint8_t(y * 40); });
                }
                Write(dir, "h" + std::to_string(info) + "_" + std::to_string(bits) + (topDown ? "_td" : "") + ".bmp", fixtures::MakeBmp(s));
            }
        }
    struct Masks {
        const char* Name;
        int Bits;
        std::uint32_t R, G, B;
    };
    // The layouts differ in channel width and in unused bits: 555 leaves one bit of the 16 free,
    // 444 leaves four, and 101010 has channels wider than a byte.
    for (const Masks m : {Masks{"555", 16, 0x7C00, 0x3E0, 0x1F}, Masks{"565", 16, 0xF800, 0x7E0, 0x1F},
                          Masks{"444", 16, 0xF00, 0xF0, 0xF}, Masks{"888", 32, 0xFF0000, 0xFF00, 0xFF},
                          Masks{"101010", 32, 0x3FF00000, 0xFFC00, 0x3FF}})
        for (int info : {40, 124}) {
            fixtures::BmpSpec s;
            // In the BMP format the masks follow a 40-byte header but lie inside a 124-byte one,
            // so each layout is written both ways.
            s.InfoSize = info;
            s.Width = w;
            s.Height = h;
            s.BitCount = m.Bits;
            s.Compression = 3;
            s.Masks[0] = m.R, s.Masks[1] = m.G, s.Masks[2] = m.B;
            s.Rows = fixtures::MakeRows(w, h, m.Bits / 8, [](int x, int y, std::uint8_t* p) { p[0] = std::uint8_t(x * 29 + y); p[1] = std::uint8_t(y * 51); });
            Write(dir, std::string("masks_") + m.Name + "_h" + std::to_string(info) + ".bmp", fixtures::MakeBmp(s));
        }
    auto rle = [&](int bits, Bytes data, const std::string& name) {
        fixtures::BmpSpec s;
        s.Width = 12;
        s.Height = 4;
        s.BitCount = bits;
        // 1 is the format's code for 8-bit run-length data and 2 the one for 4-bit.
        s.Compression = bits == 8 ? 1 : 2;
        for (unsigned i = 0; i < (1u << bits) && i < 16; ++i) s.Palette.push_back(i * 0x0F0F0Fu);
        s.RleData = std::move(data);
        Write(dir, name, fixtures::MakeBmp(s));
    };
    // Traced: four pixels of 1, three literal pixels 2, 3, 4 with a pad byte, end of line, a jump
    // of two right and one row on, five pixels of 7, end of line, a full row of twelve 9s, end of
    // picture.
    rle(8, {4, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 1, 5, 7, 0, 0, 12, 9, 0, 1}, "rle8.bmp");
    // A 4-bit run alternates two indices, so 5, 0x12 gives 1, 2, 1, 2, 1. The five literal pixels
    // after it fill two and a half bytes, padded to four.
    rle(4, {5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 1, 1, 12, 0xAB, 0, 1}, "rle4.bmp");
}

void JpegSeeds(const std::filesystem::path& dir) {
    auto colour = [](int w, int h) {
        fixtures::JpegSpec s;
        s.Width = w;
        s.Height = h;
        s.Pixels = fixtures::QuadrantsRgb(w, h);
        // The XOR value stays below 64, so only the low six bits of a sample change. Index 10
        // gives 70 % 64 = 6. The quadrants stay recognisable while the blocks gain detail to
        // encode.
        for (std::size_t i = 0; i < s.Pixels.size(); ++i) s.Pixels[i] = std::uint8_t(s.Pixels[i] ^ (i * 7 % 64));
        return s;
    };
    // One spec is reused for the next five files, so a flag stays set until it is cleared.
    // Reordering these steps changes what the later files contain.
    fixtures::JpegSpec s = colour(24, 16);
    Write(dir, "baseline.jpg", fixtures::EncodeJpeg(s));
    s.Progressive = true;
    Write(dir, "progressive.jpg", fixtures::EncodeJpeg(s));
    s.Progressive = false;
    s.RestartInterval = 1;
    Write(dir, "restart.jpg", fixtures::EncodeJpeg(s));
    s.RestartInterval = 0;
    s.Arithmetic = true;
    Write(dir, "arithmetic.jpg", fixtures::EncodeJpeg(s));
    s.Progressive = true;
    Write(dir, "arithmetic_progressive.jpg", fixtures::EncodeJpeg(s));
    // A new spec drops the progressive and arithmetic flags. 17 by 9 is one more than a multiple
    // of eight both ways, which leaves partly filled blocks at the right and bottom edges.
    s = colour(17, 9);
    s.FullChroma = true;
    s.Quality = 50;
    Write(dir, "444_odd.jpg", fixtures::EncodeJpeg(s));

    fixtures::JpegSpec g;
    g.Width = 20;
    g.Height = 12;
    g.In = JCS_GRAYSCALE;
    g.Pixels = fixtures::GrayRamp(20, 12);
    Write(dir, "gray.jpg", fixtures::EncodeJpeg(g));
    g.Progressive = true;
    Write(dir, "gray_progressive.jpg", fixtures::EncodeJpeg(g));

    // Variant 0 is CMYK with the Adobe marker, 1 is CMYK without it, and 2 has the marker and is
    // stored as YCCK.
    for (int variant = 0; variant < 3; ++variant) {
        fixtures::JpegSpec c;
        c.Width = 16;
        c.Height = 16;
        c.In = JCS_CMYK;
        c.AdobeMarker = variant != 1;
        if (variant == 2) c.Stored = JCS_YCCK;
        c.Pixels.resize(16 * 16 * 4);
        // The cast wraps at 256, so sample 20 becomes 260 - 256 = 4.
        for (std::size_t i = 0; i < c.Pixels.size(); ++i) c.Pixels[i] = std::uint8_t(i * 13);
        Write(dir, variant == 0 ? "cmyk_adobe.jpg" : variant == 1 ? "cmyk_plain.jpg" : "ycck.jpg", fixtures::EncodeJpeg(c));
    }
}

// Each format's seeds: the layouts its reader tells apart, and a picture stored turned with an
// orientation, so that the orientation step is reached.
void PngSeeds(const std::filesystem::path& dir) {
    const fixtures::Picture card = fixtures::Card(9, 5);
    for (int channels : {1, 2, 3, 4}) Write(dir, "card" + std::to_string(channels) + ".png", fixtures::EncodePng(fixtures::Card(9, 5, channels)));
    fixtures::PngSpec s;
    s.Width = 9, s.Height = 5, s.ColorType = PNG_COLOR_TYPE_PALETTE, s.BitDepth = 4, s.Interlaced = true;
    for (int i = 0; i < 16; ++i) s.Palette.push_back(png_color{png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)});
    // Three alpha values for sixteen colours: PNG treats palette entries beyond the list as
    // opaque, so only indices 0 and 1 show transparency.
    s.PaletteAlpha = {0, 128, 255};
    for (int i = 0; i < 45; ++i) s.Samples.push_back(std::uint16_t(i % 16));
    Write(dir, "palette4_trns_interlaced.png", fixtures::EncodePng(s));
    fixtures::PngSpec g;
    g.Width = 9, g.Height = 5, g.ColorType = PNG_COLOR_TYPE_GRAY, g.BitDepth = 16;
    // The last sample is 44 * 1400 = 61600, which uses most of the 16-bit range without wrapping.
    for (int i = 0; i < 45; ++i) g.Samples.push_back(std::uint16_t(i * 1400));
    Write(dir, "grey16.png", fixtures::EncodePng(g));
    const fixtures::Picture turned = fixtures::StoredFor(6, card);
    // A PNG Exif chunk starts directly at the byte-order mark, so the block's leading header is
    // taken off.
    Write(dir, "exif6.png", fixtures::EncodePng(turned, fixtures::WithoutHeader(fixtures::ExifBlock(6))));
}

void WebpSeeds(const std::filesystem::path& dir) {
    Write(dir, "lossless.webp", fixtures::EncodeWebp(fixtures::Card(9, 5), true));
    Write(dir, "lossless_alpha.webp", fixtures::EncodeWebp(fixtures::Card(9, 5, 4), true));
    Write(dir, "lossy.webp", fixtures::EncodeWebp(fixtures::Blocks(16, 16), false, 50));
    // The lossy WebP bitstream has no alpha of its own; transparency travels in a separate chunk,
    // which gives the reader a second stream to decode.
    Write(dir, "lossy_alpha.webp", fixtures::EncodeWebp(fixtures::Card(16, 16, 4), false, 50));
    Write(dir, "exif8.webp", fixtures::EncodeWebp(fixtures::StoredFor(8, fixtures::Card(9, 5)), true, 90, fixtures::ExifBlock(8)));
}

void HeifSeeds(const std::filesystem::path& dir) {
    Write(dir, "colour.heic", fixtures::EncodeHeic(fixtures::Blocks(16, 16), 1, 50));
    Write(dir, "alpha.heic", fixtures::EncodeHeic(fixtures::Card(16, 16, 4), 1, 50));
    Write(dir, "rotated.heic", fixtures::EncodeHeic(fixtures::StoredFor(6, fixtures::Blocks(24, 16)), 6, 50));
    // Unlike the rotated seed, the picture is not rearranged first, so a reader that applies
    // orientation 2 gives the mirror image of these blocks.
    Write(dir, "mirrored.heic", fixtures::EncodeHeic(fixtures::Blocks(24, 16), 2, 50));
}

void TiffSeeds(const std::filesystem::path& dir) {
    const fixtures::Picture card = fixtures::Card(9, 5);
    fixtures::TiffSpec s = fixtures::TiffOf(card);
    Write(dir, "rgb.tif", fixtures::EncodeTiff(s));
    // TIFF tile sides must be multiples of 16, so the 9 by 5 picture occupies just part of a
    // single tile.
    s.TileSize = 16;
    s.Compression = COMPRESSION_LZW;
    Write(dir, "rgb_tiled_lzw.tif", fixtures::EncodeTiff(s));
    // Starting again from the card drops the tiling and LZW settings before the separate-planes
    // file is made.
    s = fixtures::TiffOf(card);
    s.Separate = true;
    s.Compression = COMPRESSION_ADOBE_DEFLATE;
    Write(dir, "rgb_planes_deflate.tif", fixtures::EncodeTiff(s));
    Write(dir, "rgba.tif", fixtures::EncodeTiff(fixtures::TiffOf(fixtures::Card(9, 5, 4))));
    Write(dir, "grey_alpha.tif", fixtures::EncodeTiff(fixtures::TiffOf(fixtures::Card(9, 5, 2))));
    Write(dir, "turned7.tif", fixtures::EncodeTiff(fixtures::TiffOf(fixtures::StoredFor(7, card), 7)));
    fixtures::TiffSpec p;
    p.Width = 9, p.Height = 5, p.SamplesPerPixel = 1, p.BitsPerSample = 4, p.Photometric = PHOTOMETRIC_PALETTE;
    // A TIFF colour map lists all reds, then all greens, then all blues, so the channel is the
    // outer loop. The mask wraps large values: channel 2, entry 15 gives 101485, stored as 35949.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) p.ColorMap.push_back(std::uint16_t((i * 4099 + c * 20000) & 0xFFFF));
    for (int i = 0; i < 45; ++i) p.Samples.push_back(std::uint16_t(i % 16));
    Write(dir, "palette4.tif", fixtures::EncodeTiff(p));
    fixtures::TiffSpec g;
    g.Width = 9, g.Height = 5, g.SamplesPerPixel = 1, g.BitsPerSample = 16, g.Photometric = PHOTOMETRIC_MINISWHITE;
    g.Compression = COMPRESSION_PACKBITS;
    for (int i = 0; i < 45; ++i) g.Samples.push_back(std::uint16_t(i * 1400));
    Write(dir, "grey16_miniswhite.tif", fixtures::EncodeTiff(g));
    fixtures::TiffSpec k;
    k.Width = 9, k.Height = 5, k.SamplesPerPixel = 4, k.Photometric = PHOTOMETRIC_SEPARATED;
    // 9 * 5 pixels with four inks each make 180 samples, and the remainder keeps each one within
    // eight bits.
    for (int i = 0; i < 180; ++i) k.Samples.push_back(std::uint16_t(i * 37 % 256));
    Write(dir, "cmyk.tif", fixtures::EncodeTiff(k));
}

// These are bare Exif blocks, not pictures: each orientation is written once with its header and
// once in the other byte order without it, 16 files in all.
void OrientationSeeds(const std::filesystem::path& dir) {
    for (int o = 1; o <= 8; ++o) {
        Write(dir, "exif" + std::to_string(o) + "_intel", fixtures::ExifBlock(o));
        Write(dir, "exif" + std::to_string(o) + "_motorola_bare", fixtures::WithoutHeader(fixtures::ExifBlock(o, true)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    BmpSeeds(root / "fuzz_bmp");
    JpegSeeds(root / "fuzz_jpeg");
    // Sits here because it needs the encoder that takes an Exif block; it adds an orientation case
    // to the JPEG folder.
    Write(root / "fuzz_jpeg", "exif6.jpg",
          fixtures::EncodeJpegWithExif(fixtures::StoredFor(6, fixtures::Blocks(16, 8)), fixtures::ExifBlock(6), 75));
    PngSeeds(root / "fuzz_png");
    WebpSeeds(root / "fuzz_webp");
    HeifSeeds(root / "fuzz_heif");
    TiffSeeds(root / "fuzz_tiff");
    OrientationSeeds(root / "fuzz_orientation");
    return 0;
}
