// The HEIF reader on pictures written here with libheif's HEVC encoder: colour, alpha, each of
// the eight orientations as rotation and mirror boxes, and broken or hostile files.
#include <gtest/gtest.h>

#include "toolkit/HeifCodedSize.h"
#include "toolkit/HeifReader.h"
#include "toolkit/PictureFile.h"
#include "toolkit/reader_support.h"

using fixtures::Bytes;
using fixtures::Picture;
using tk::TBitmap;

namespace {

// Does not catch a load error, so ErrorOf can collect it from a call to this helper.
TBitmap Decode(const Bytes& b) {
    TBitmap bmp;
    tk::LoadHeifFromMemory(b.data(), b.size(), bmp);
    return bmp;
}

::testing::AssertionResult Near(tk::TColor got, std::uint32_t rgb, int tolerance) {
    // The two colours have opposite byte orders: got holds red in its low byte, rgb holds it in
    // bits 16 to 23. The result is the largest difference of the three channels: got 0x0000F5
    // against rgb 0xFF0000 gives 255 - 245 = 10, which passes at tolerance 16.
    const int d = std::max({std::abs(int(got & 0xFF) - int(rgb >> 16)), std::abs(int(got >> 8 & 0xFF) - int(rgb >> 8 & 0xFF)),
                            std::abs(int(got >> 16 & 0xFF) - int(rgb & 0xFF))});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "0x" << got << " is " << std::dec << d << " off 0x" << std::hex << rgb;
}

// The centre of each quadrant of fixtures::Blocks and its black corner, in the upright frame.
void ExpectBlocks(const TBitmap& bmp, int tolerance) {
    // At 64 x 48 the points are (16, 18), (48, 12), (16, 36), (48, 36) and (2, 3). Red is read
    // below its quadrant's centre, further from the black corner. As the four quadrants differ in
    // colour, a wrong turn or mirror puts a wrong colour under at least one point.
    const int w = bmp.Width(), h = bmp.Height();
    EXPECT_TRUE(Near(bmp.Pixel(w / 4, h * 3 / 8), 0xFF0000, tolerance)) << "red, top left";
    EXPECT_TRUE(Near(bmp.Pixel(w * 3 / 4, h / 4), 0x00FF00, tolerance)) << "green, top right";
    EXPECT_TRUE(Near(bmp.Pixel(w / 4, h * 3 / 4), 0x0000FF, tolerance)) << "blue, bottom left";
    EXPECT_TRUE(Near(bmp.Pixel(w * 3 / 4, h * 3 / 4), 0xFFFFFF, tolerance)) << "white, bottom right";
    EXPECT_TRUE(Near(bmp.Pixel(w / 32, h / 16), 0x000000, tolerance)) << "black, top left corner";
}

TEST(HeifFormats, ColourGives24BitsAndAlphaGives32BitsOverWhite) {
    const Picture blocks = fixtures::Blocks(64, 48);
    TBitmap bmp = Decode(fixtures::EncodeHeic(blocks));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    EXPECT_EQ(bmp.Width(), 64);
    EXPECT_EQ(bmp.Height(), 48);
    ExpectBlocks(bmp, 16);

    Picture withAlpha{64, 48, 4, Bytes(64 * 48 * 4)};
    // Widens three bytes a pixel to four. i % 64 is the column, so columns 0 to 31 are opaque and
    // 32 to 63 clear. The clear half keeps its green and white colour bytes, so white at (48, 12)
    // has to come from laying the picture over white.
    for (int i = 0; i < 64 * 48; ++i) {
        std::memcpy(&withAlpha.Pixels[i * 4], &blocks.Pixels[i * 3], 3);
        withAlpha.Pixels[i * 4 + 3] = (i % 64) < 32 ? 255 : 0;  // right half clear
    }
    bmp = Decode(fixtures::EncodeHeic(withAlpha));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_TRUE(Near(bmp.Pixel(16, 36), 0x0000FF, 16)) << "opaque blue on the left";
    // Tighter than the 16 used for coded colours: at alpha 0 the coded green, with its compression
    // error, should not contribute.
    EXPECT_TRUE(Near(bmp.Pixel(48, 12), 0xFFFFFF, 2)) << "clear green on the right shows white";
    EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);
}

TEST(HeifOrientation, RotationAndMirrorBoxesTurnThePictureUpright) {
    const Picture upright = fixtures::Blocks(64, 48);
    // Orientations 5 to 8 swap the sides, so those pictures are stored as 48 x 64. The size checks
    // below therefore fail if the turn is left out, even before a colour is read.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const TBitmap bmp = Decode(fixtures::EncodeHeic(fixtures::StoredFor(o, upright), o));
        ASSERT_EQ(bmp.Width(), 64);
        ASSERT_EQ(bmp.Height(), 48);
        ExpectBlocks(bmp, 16);
    }
}

// Every 'ispe' box's sides: the primary image's (a grid for sizes the coder pads) and its tiles'.
Bytes WithIspe(Bytes file, std::uint32_t w, std::uint32_t h) {
    // FindBox gives the offset of a box's size field. Width follows after size, type and version
    // with flags, 4 bytes each, hence + 12, and height after that. Searching on from ispe + 8
    // steps past this box's type, so the same box is not found again.
    for (std::size_t ispe = fixtures::FindBox(file, "ispe"); ispe != std::string::npos; ispe = fixtures::FindBox(file, "ispe", ispe + 8)) {
        fixtures::PutBig32(file, ispe + 12, w);
        fixtures::PutBig32(file, ispe + 16, h);
    }
    return file;
}

// The grid description in 'idat' (libheif wraps a picture whose sides the coder pads in a grid):
// version, flags, rows − 1, columns − 1, then 16-bit output sides.
Bytes WithGridOutput(Bytes file, std::uint16_t w, std::uint16_t h) {
    const std::size_t idat = fixtures::FindBox(file, "idat");
    // 8 bytes of box header and 4 of version, flags, rows and columns come first. One big-endian
    // write sets both sides: 20000 and 10000 give 0x4E202710. The file must contain an idat box.
    fixtures::PutBig32(file, idat + 8 + 4, std::uint32_t(w) << 16 | h);
    return file;
}

TEST(HeifCodedSizes, TheCodedPictureAndTheGridAreKnownBeforeDecoding) {
    const Bytes file = fixtures::EncodeHeic(fixtures::Blocks(64, 48));
    ASSERT_NE(fixtures::FindBox(file, "idat"), std::string::npos) << "64 x 48 is written as a grid of one padded tile";
    using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(tk::HeifCodedSizes(file.data(), file.size()), (Sizes{{64, 64}, {64, 48}, {64, 64}}))
        << "the tile's parameter set, the grid's output, one column and row of tiles";
    const Bytes bomb = WithGridOutput(file, 20000, 10000);
    // Only the grid's output changes. The tile still says 64 x 64, or 4096 pixels, while the
    // output asks for 200 million, so the tile's size alone would not reveal the demand.
    EXPECT_EQ(tk::HeifCodedSizes(bomb.data(), bomb.size()), (Sizes{{64, 64}, {20000, 10000}, {64, 64}}));
    // A grid whose data starts at idat's last byte: libheif reads on into the boxes after it.
    Bytes beyond = file;
    const std::size_t iloc = fixtures::FindBox(beyond, "iloc");
    const std::size_t idat = fixtures::FindBox(beyond, "idat");
    // The offset worked out below holds only for this version's layout, so another one must stop
    // the test here.
    ASSERT_EQ(beyond[iloc + 8], 1) << "iloc version 1, as libheif writes it";
    // The grid item is the last entry: its one extent's offset is 8 bytes before the box's end.
    const std::size_t extentOffset = iloc + (std::size_t(beyond[iloc]) << 24 | std::size_t(beyond[iloc + 1]) << 16 |
                                             std::size_t(beyond[iloc + 2]) << 8 | beyond[iloc + 3]) - 8;
    // The grid description is 8 bytes long, so offset 7 is its last byte. Read from there, the
    // width and height fields at + 4 to + 7 fall in the box after idat, and the expected sides are
    // taken from those same bytes.
    fixtures::PutBig32(beyond, extentOffset, 7);
    const auto sizes = tk::HeifCodedSizes(beyond.data(), beyond.size());
    ASSERT_EQ(sizes.size(), 3u);
    const std::size_t after = idat + 8 + 7;  // the grid's bytes as libheif takes them
    EXPECT_EQ(sizes[1], (std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(beyond[after + 4]) << 8 | beyond[after + 5],
                                                                  std::uint32_t(beyond[after + 6]) << 8 | beyond[after + 7])));
    EXPECT_TRUE(tk::HeifCodedSizes(file.data(), 100).empty()) << "a cut file: nothing that cannot be read";
    EXPECT_TRUE(tk::HeifCodedSizes(nullptr, 0).empty());
}

TEST(HeifHostile, TruncatedLyingAndOversizedFilesGiveClearErrors) {
    const Bytes good = fixtures::EncodeHeic(fixtures::Blocks(64, 48));
    // Without an ispe box WithIspe would return the file unchanged, and its cases would load a
    // good picture.
    ASSERT_NE(fixtures::FindBox(good, "ispe"), std::string::npos);
    const std::size_t meta = fixtures::FindBox(good, "meta");
    const std::size_t mdat = fixtures::FindBox(good, "mdat");
    ASSERT_NE(meta, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    Bytes metaLies = good;
    // Overwrites the box's own length field, as FindBox points at the start of the box. The
    // contents stay intact, so only the claimed length is wrong.
    fixtures::PutBig32(metaLies, meta, 0x7FFFFFF0u);
    Bytes mdatLies = good;
    fixtures::PutBig32(mdatLies, mdat, 0x7FFFFFF0u);
    Bytes noPicture = good;
    // Starts after the 8-byte box header, leaving the structure readable so that the failure
    // arises in the coded data. The pattern is fixed, so each run sees the same bytes.
    for (std::size_t i = mdat + 8; i < noPicture.size(); ++i) noPicture[i] = std::uint8_t(i * 29);
    const Bytes webp = fixtures::EncodeWebp(fixtures::Card(4, 4), true);
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;  // "" for any text that starts "HEIF image is not valid"
    };
    // 20000 x 10000 keeps each side within the 32768 that libheif accepts, so "too large" must
    // come from the limit on pixels. The side of 134217744 exceeds libheif's own bound, and there
    // its text is expected instead.
    const Case cases[] = {
        {"cut in the file type box", Bytes(good.begin(), good.begin() + 12), tk::kHeifTruncatedText},
        {"cut in the pixel data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(mdat + 20)), tk::kHeifTruncatedText},
        {"cut in the meta box", Bytes(good.begin(), good.begin() + std::ptrdiff_t(meta + 40)), tk::kHeifTruncatedText},
        {"meta box longer than the file", metaLies, tk::kHeifTruncatedText},
        {"mdat box longer than the file", mdatLies, tk::kHeifTruncatedText},
        {"pixel data that is noise", noPicture, ""},
        {"ispe claiming 200 megapixels", WithIspe(good, 20000, 10000), "too large"},
        {"ispe claiming 108 megapixels in a small file", WithIspe(good, 12000, 9000), "too large"},
        {"grid description claiming 200 megapixels behind a small ispe", WithGridOutput(good, 20000, 10000), "too large"},
        {"ispe claiming a side beyond libheif's own limit", WithIspe(good, 134217744, 16),
         "HEIF image is not valid: Memory allocation error: Security limit exceeded: Image size 134217744x16 exceeds "
         "the maximum image size 32768x32768"},
        {"a WebP", webp, "HEIF image is not valid: no HEIF file type (the file is a WebP picture)"},
    };
    for (const Case& c : cases) {
        TBitmap bmp;
        // A small picture of known size stands in the target, so a load that fails after touching
        // the bitmap shows up in the width check below.
        bmp.NewPicture(tk::pf24bit, 3, 2);
        const std::string error = fixtures::ErrorOf([&] { tk::LoadHeifFromMemory(c.File.data(), c.File.size(), bmp); });
        if (c.Error.empty()) {
            // Where the decoder gives up on noise is not fixed, so a matching start is enough, or
            // the text for a cut file.
            EXPECT_TRUE(error.rfind("HEIF image is not valid", 0) == 0 || error == tk::kHeifTruncatedText)
                << c.Name << ": " << error;
        } else {
            EXPECT_EQ(error, c.Error) << c.Name;
        }
        EXPECT_EQ(bmp.Width(), 3) << c.Name << ": the bitmap must stay as it was";
    }
}

TEST(HeifHostile, ALoweredLimitRefusesAPictureBeforeDecoding) {
    const Bytes file = fixtures::EncodeHeic(fixtures::Blocks(64, 48));
    // The picture has 64 * 48 = 3072 pixels, so 3071 is the highest limit that must still refuse
    // it.
    fixtures::PixelLimit limit(64 * 48 - 1);
    EXPECT_EQ(fixtures::ErrorOf([&] { Decode(file); }), "too large");
}

TEST(HeifFiles, LoadHeifFileReadsAFile) {
    fixtures::TempDir dir;
    const auto path = dir.Write("blocks.heic", fixtures::EncodeHeic(fixtures::Blocks(64, 48)));
    TBitmap bmp;
    tk::LoadHeifFile(path, bmp);
    ExpectBlocks(bmp, 16);
    // A directory exists but cannot be read as a file: this must be an open error, not a complaint
    // about the HEIF data.
    EXPECT_THROW(tk::LoadHeifFile(dir.Path(), bmp), tk::EFOpenError);
}

}  // namespace
