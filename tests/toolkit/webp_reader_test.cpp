// The WebP reader on pictures written here with libwebp: lossy and lossless, with alpha, an
// animation, stored turned with an EXIF chunk, and broken or hostile files.
#include <gtest/gtest.h>

#include <webp/mux.h>

#include "toolkit/PictureFile.h"
#include "toolkit/WebpReader.h"
#include "toolkit/reader_support.h"

using fixtures::Bytes;
using fixtures::Picture;
using tk::TBitmap;

namespace {

// Nothing is caught here: an exception from the reader passes through to the caller, which the
// bomb test below relies on.
TBitmap Decode(const Bytes& b) {
    TBitmap bmp;
    tk::LoadWebpFromMemory(b.data(), b.size(), bmp);
    return bmp;
}

// The colour at the centre of each quadrant of fixtures::Blocks, within a lossy coder's reach.
void ExpectBlocks(const TBitmap& bmp, int tolerance) {
    const int w = bmp.Width(), h = bmp.Height();
    // Colours hold red in the low byte, green in the middle and blue in the high one. For a 64 by
    // 48 picture the probes fall at (16, 18), (48, 12), (16, 36), (48, 36) and (4, 6); the last
    // expects black within the quadrant that is otherwise red.
    const std::pair<std::pair<int, int>, std::uint32_t> probes[] = {
        {{w / 4, h * 3 / 8}, 0x0000FF}, {{w * 3 / 4, h / 4}, 0x00FF00}, {{w / 4, h * 3 / 4}, 0xFF0000},
        {{w * 3 / 4, h * 3 / 4}, 0xFFFFFF}, {{w / 16, h / 8}, 0x000000}};
    for (const auto& [at, colour] : probes) {
        const tk::TColor got = bmp.Pixel(at.first, at.second);
        // Each channel is compared by itself, since the tolerance holds per channel; a difference
        // of the packed values would count one step of blue as 65536.
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int(got >> shift & 0xFF), int(colour >> shift & 0xFF), tolerance) << at.first << "," << at.second;
    }
}

TEST(WebpFormats, LosslessAndLossyWithAndWithoutAlphaGiveTheExpectedBitCount) {
    const Picture card = fixtures::Card(21, 13), cardAlpha = fixtures::Card(21, 13, 4);
    TBitmap bmp = Decode(fixtures::EncodeWebp(card, true));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, card, 0));

    bmp = Decode(fixtures::EncodeWebp(cardAlpha, true));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, cardAlpha, 0)) << "alpha composited over white";
    // Byte 3 of the first pixel is its alpha. Once the picture has been laid over white, the
    // result must be marked opaque whatever alpha the file stored.
    EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);

    const Picture blocks = fixtures::Blocks(64, 48);
    bmp = Decode(fixtures::EncodeWebp(blocks, false, 90));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    ExpectBlocks(bmp, 12);

    Picture blocksAlpha{64, 48, 4, Bytes(64 * 48 * 4)};
    for (int i = 0; i < 64 * 48; ++i) {
        // The source steps by 3 bytes a pixel and the target by 4, which leaves byte 3 of each
        // target pixel for the alpha set next.
        std::memcpy(&blocksAlpha.Pixels[i * 4], &blocks.Pixels[i * 3], 3);
        blocksAlpha.Pixels[i * 4 + 3] = (i % 64) < 32 ? 255 : 0;  // right half clear
    }
    bmp = Decode(fixtures::EncodeWebp(blocksAlpha, false, 90));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_NEAR(int(bmp.Pixel(16, 36) >> 16 & 0xFF), 255, 12) << "opaque blue on the left";
    // No tolerance is needed here: at alpha 0 the coded colour drops out of the blend, so the
    // coder's losses cannot show.
    EXPECT_EQ(bmp.Pixel(48, 12), 0xFFFFFFu) << "clear green on the right shows white";
}

TEST(WebpFormats, AnAnimationGivesItsFirstFrame) {
    const Picture first = fixtures::Card(16, 12), second = fixtures::Blocks(16, 12);
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(16, 12, &options);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    // Lossless frames allow the comparison with tolerance 0 at the end.
    config.lossless = 1;
    int timestamp = 0;
    for (const Picture* p : {&first, &second}) {
        WebPPicture frame;
        ASSERT_TRUE(WebPPictureInit(&frame));
        // This must be set before the import: it makes libwebp keep the pixels as ARGB, while the
        // default YUV form would already lose colour detail.
        frame.use_argb = 1;
        frame.width = 16, frame.height = 12;
        ASSERT_TRUE(WebPPictureImportRGB(&frame, p->Pixels.data(), 16 * 3));
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &frame, timestamp, &config));
        WebPPictureFree(&frame);
        timestamp += 100;
    }
    // A null frame closes the animation. By now the timestamp is 200, so the second frame, which
    // began at 100, lasts 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    // The bytes are copied out first because WebPDataClear frees the assembled file.
    const Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    const TBitmap bmp = Decode(file);
    EXPECT_TRUE(fixtures::LooksLike(bmp, first, 0));
}

TEST(WebpOrientation, AnExifChunkTurnsThePictureUpright) {
    // The sides differ, so a quarter turn that failed to swap width and height would show.
    const Picture upright = fixtures::Card(9, 5);
    for (int o = 1; o <= 8; ++o)
        for (bool appHeader : {false, true}) {
            SCOPED_TRACE(std::to_string(o) + (appHeader ? " with Exif header" : ""));
            // The orientation must be found both with the leading Exif header and with the bare
            // block that follows it, so each of the eight values is tried in both forms.
            const Bytes exif = appHeader ? fixtures::ExifBlock(o) : fixtures::WithoutHeader(fixtures::ExifBlock(o));
            EXPECT_TRUE(fixtures::LooksLike(Decode(fixtures::EncodeWebp(fixtures::StoredFor(o, upright), true, 90, exif)),
                                            upright, 0));
        }
}

// The VP8L header's 14-bit sides (minus one) of a plain lossless file.
Bytes WithLosslessSize(Bytes file, std::uint32_t w, std::uint32_t h) {
    // The RIFF header takes 12 bytes, the chunk header 8 and the VP8L signature byte 1, which puts
    // the packed sides at offset 21, lowest byte first.
    std::uint32_t bits = std::uint32_t(file[21]) | std::uint32_t(file[22]) << 8 | std::uint32_t(file[23]) << 16 |
                         std::uint32_t(file[24]) << 24;
    // The mask keeps the top four bits and replaces both sides. Width and height must lie in 1 to
    // 16384: the values are not masked, so a larger width would spill into the height and a larger
    // height into the kept bits.
    bits = (bits & 0xF0000000u) | (w - 1) | (h - 1) << 14;
    fixtures::Put32(file, 21, bits);
    return file;
}

// The VP8X header's 24-bit canvas sides (minus one) and the lossy frame's 14-bit sides alike.
Bytes WithCanvasSize(Bytes file, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < 3; ++i) {
        // The lowest byte goes first: for a width of 16000 the stored 15999 is 0x3E7F, written as
        // 7F 3E 00.
        file[24 + i] = std::uint8_t((w - 1) >> (8 * i));
        file[27 + i] = std::uint8_t((h - 1) >> (8 * i));
    }
    const std::size_t vp8 = fixtures::FindBox(file, "VP8 ") + 4;  // the chunk's type, then size, then data
    // The frame's data starts 8 bytes after the chunk's type, and a 3-byte frame tag and a 3-byte
    // start code come before the sides. Unlike the canvas, the frame stores its sides without
    // subtracting one.
    fixtures::Put16(file, vp8 + 8 + 6, w);
    fixtures::Put16(file, vp8 + 8 + 8, h);
    return file;
}

TEST(WebpHostile, TruncatedLyingAndOversizedFilesGiveClearErrors) {
    const Bytes good = fixtures::EncodeWebp(fixtures::Card(40, 30), true);
    // The fixed offsets patched below hold only if the lossless chunk directly follows the RIFF
    // header; in an extended file they would hit other fields.
    ASSERT_EQ(std::string(good.begin() + 12, good.begin() + 16), "VP8L");
    const Bytes withExif = fixtures::EncodeWebp(fixtures::Card(40, 30), false, 80, fixtures::ExifBlock(6));
    ASSERT_EQ(std::string(withExif.begin() + 12, withExif.begin() + 16), "VP8X");
    Bytes riffLies = good;
    fixtures::Put32(riffLies, 4, std::uint32_t(good.size()) * 4);
    Bytes chunkLies = good;
    fixtures::Put32(chunkLies, 16, 0x7FFFFFF0u);
    Bytes brokenBits = good;
    // The headers and the stated size stay intact, so the failure has to come from decoding the
    // pixel data.
    for (std::size_t i = 26; i < brokenBits.size(); ++i) brokenBits[i] = std::uint8_t(0xFF ^ i);
    const Bytes png = fixtures::EncodePng(fixtures::Card(4, 4));
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // The cut at 10 bytes falls inside the WEBP mark at offsets 8 to 11, so not even the signature
    // is complete. The two oversized cases claim 14000 x 14000 = 196,000,000 and 16000 x 12500 =
    // 200,000,000 pixels.
    const Case cases[] = {
        {"cut in the header", Bytes(good.begin(), good.begin() + 10), "WebP image is not valid: no WebP signature"},
        {"cut in the pixel data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), tk::kWebpTruncatedText},
        {"RIFF size beyond the file", riffLies, tk::kWebpTruncatedText},
        {"chunk size beyond the RIFF size", chunkLies, "WebP image is not valid: broken bitstream"},
        {"broken bitstream", brokenBits, "WebP image is not valid: broken bitstream"},
        {"lossless header claiming 196 megapixels", WithLosslessSize(good, 14000, 14000), "too large"},
        {"canvas and frame claiming 200 megapixels", WithCanvasSize(withExif, 16000, 12500), "too large"},
        {"a PNG", png, "WebP image is not valid: no WebP signature (the file is a PNG picture)"},
    };
    for (const Case& c : cases) {
        TBitmap bmp;
        // The bitmap starts with a known 3 by 2 picture so that a failed load which had already
        // resized or emptied it would be noticed.
        bmp.NewPicture(tk::pf24bit, 3, 2);
        EXPECT_EQ(fixtures::ErrorOf([&] { tk::LoadWebpFromMemory(c.File.data(), c.File.size(), bmp); }), c.Error) << c.Name;
        EXPECT_EQ(bmp.Width(), 3) << c.Name << ": the bitmap must stay as it was";
    }
}

TEST(WebpHostile, ADecompressionBombIsRefusedByItsHeader) {
    const Picture black{2100, 2100, 3, Bytes(std::size_t(2100) * 2100 * 3, 0)};
    const Bytes bomb = fixtures::EncodeWebp(black, true);
    ASSERT_LT(bomb.size(), 10'000u) << "4.4 megapixels in a small file";
    // 2100 x 2100 is 4,410,000 pixels, just over this lowered limit, so the refusal can be tested
    // without a truly huge picture.
    fixtures::PixelLimit limit(4'000'000);
    EXPECT_EQ(fixtures::ErrorOf([&] { Decode(bomb); }), "too large");
}

TEST(WebpFiles, LoadWebpFileReadsAFile) {
    fixtures::TempDir dir;
    const auto path = dir.Write("card.webp", fixtures::EncodeWebp(fixtures::Card(6, 4), true));
    TBitmap bmp;
    tk::LoadWebpFile(path, bmp);
    EXPECT_TRUE(fixtures::LooksLike(bmp, fixtures::Card(6, 4), 0));
    // A file that cannot be opened has its own exception type, apart from the errors for bad
    // content.
    EXPECT_THROW(tk::LoadWebpFile(dir.Path() / "missing.webp", bmp), tk::EFOpenError);
}

}  // namespace
