// Picture input of the engine set: ReadBmp's raster (bit counts, row length, layout, result,
// ownership) and the two file readers on files written here and on the demo photos.
#include <gtest/gtest.h>

#include <QString>
#include <cstring>
#include <filesystem>

#include "sdk/FaceSDK.h"
#include "sdk/FaceSDK_Raster.h"
#include "toolkit/Bitmap.h"
#include "toolkit/BmpReader.h"
#include "toolkit/JpegImage.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/TrackedHeap.h"
#include "sdk/PictureByExtension.h"
#include "toolkit/reader_support.h"

#include <sys/stat.h>

#include <jerror.h>

using fixtures::Bytes;
using tk::TBitmap;

namespace {

// Checks how picture files become a TBitmap and how a TBitmap becomes the raw raster handed to the
// engines. The ReadBmp tests build bitmaps in memory and compare size, bit count, row length,
// bytes and live heap blocks. The PictureFiles tests write small files into a temporary folder,
// read them into a prepared bitmap, and check that a refused file leaves that bitmap as it was. A
// raster that ReadBmp returns belongs to the caller, so tests free it through a guard or by hand.
// The last test runs both steps on the demo photos and is skipped when they are absent.
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Frees the raster block at the end of a test, whatever happened.
struct RasterGuard {
    // A reference, so the destructor frees whatever pImgData holds when the scope ends, not what
    // it held when the guard was made. For a refused bitmap that is null.
    TImgDataInfo& Info;
    ~RasterGuard() { tk::HeapFree(Info.pImgData); }
};

// A bitmap whose pixel bytes count up, so that every copied byte can be checked.
TBitmap Counting(tk::TPixelFormat format, int w, int h) {
    TBitmap bmp;
    bmp.NewPicture(format, w, h);
    // The leading 1 keeps the first byte of row 0 different from zero padding, and the step of 31
    // makes neighbouring rows differ, so a shifted or swapped row shows. Values wrap at 256: in
    // row 0, byte 255 is 0 again.
    for (int y = 0; y < h; ++y)
        for (std::size_t i = 0; i < bmp.RowPixelBytes(); ++i) bmp.ScanLine(y)[i] = std::uint8_t(1 + y * 31 + i);
    return bmp;
}

TEST(ReadBmp, LineBytesBitCountAllocationAndResultFollowTheTable) {
    struct Case {
        tk::TPixelFormat Format;
        int Width;
        std::int32_t BitCount, LineBytes;
    };
    // LineBytes is the number of whole bytes in width × bits, rounded up to a multiple of 4. 641
    // pixels of 24 bits are 1923 bytes, so 1924. Ten 4-bit pixels are 5 bytes, so 8. Nine are 36
    // bits, counted as 4 bytes, so 4. Seven 1-bit pixels hold no whole byte, which gives 0 and a
    // refusal. 15-bit pictures report 16 bits.
    const Case cases[] = {
        {tk::pf24bit, 641, 24, 1924}, {tk::pf24bit, 640, 24, 1920}, {tk::pf24bit, 1, 24, 4},
        {tk::pf24bit, 4, 24, 12},     {tk::pf8bit, 10, 8, 12},      {tk::pf16bit, 3, 16, 8},
        {tk::pf15bit, 3, 16, 8},      {tk::pf32bit, 5, 32, 20},     {tk::pf1bit, 7, 1, 0},
        {tk::pf4bit, 1, 4, 0},        {tk::pf1bit, 33, 1, 4},       {tk::pf1bit, 64, 1, 8},
        {tk::pf4bit, 9, 4, 4},        {tk::pf4bit, 10, 4, 8},       {tk::pf8bit, 1, 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.Format) + " width " + std::to_string(c.Width));
        const int height = 3;
        const TBitmap bmp = Counting(c.Format, c.Width, height);
        // Counted after the bitmap exists, so a difference later can come only from ReadBmp.
        const auto blocks = tk::LiveBlockCount();
        TImgDataInfo info;
        const bool ok = TFaceSDK::ReadBmp(bmp, info);
        // Set up before the first ASSERT, because a failing ASSERT returns from the test at once
        // and would otherwise leave the raster allocated.
        RasterGuard guard{info};
        EXPECT_EQ(info.Width, c.Width);
        EXPECT_EQ(info.Height, height);
        EXPECT_EQ(info.BitCount, c.BitCount);
        EXPECT_EQ(info.LineBytes, c.LineBytes);
        EXPECT_EQ(info.LineBytes % 4, 0);
        // A row length of 0 is a refusal, yet width, height and bit count above are still filled
        // in. Only the pixel block is missing.
        if (c.LineBytes == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(info.pImgData, nullptr);
            EXPECT_EQ(tk::LiveBlockCount(), blocks);
            continue;
        }
        EXPECT_TRUE(ok);
        ASSERT_NE(info.pImgData, nullptr);
        // The newest live block must be the raster and have exactly rows × LineBytes bytes, for
        // example 3 × 1924 = 5772.
        EXPECT_EQ(tk::LiveBlockSizes().back(), std::size_t(c.LineBytes) * height);
        // Each row: the bitmap's bytes (cut to LineBytes), then zeros.
        const std::size_t copied = std::min<std::size_t>(bmp.RowPixelBytes(), c.LineBytes);
        // Both directions of the cut are covered: at 641 pixels of 24 bits, byte 1923 is padding
        // and must be 0, while at 33 pixels of 1 bit the last pixel would need a fifth byte and is
        // dropped.
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < c.LineBytes; ++i)
                ASSERT_EQ(info.pImgData[y * c.LineBytes + i], std::size_t(i) < copied ? bmp.ScanLine(y)[i] : 0)
                    << "row " << y << " byte " << i;
    }
}

TEST(ReadBmp, UnusableLayoutsGiveBitCountZeroAndAllocateNothing) {
    TBitmap empty;
    TBitmap device;
    // Only a size is set and no pixel format is chosen, unlike the bitmaps made with NewPicture.
    device.SetSize(5, 4);
    TBitmap custom;
    // The depth of 32 bits is not the obstacle, since pf32bit is accepted in the table above. The
    // explicit channel masks are what lead to bit count 0.
    custom.NewCustomPicture({32, 0xFF, 0xFF00, 0xFF0000}, 6, 2);
    struct Case {
        const char* Name;
        // A reference, so copying a Case in the loop copies no bitmap, and the three bitmaps must
        // outlive the list.
        const TBitmap& Bitmap;
        int W, H;
    };
    for (const Case c : {Case{"empty", empty, 0, 0}, Case{"device", device, 5, 4}, Case{"custom masks", custom, 6, 2}}) {
        SCOPED_TRACE(c.Name);
        const auto blocks = tk::LiveBlockCount();
        // The stale pointer is not a heap block, so ReadBmp has to overwrite it without freeing
        // it. A caller who reuses an info must therefore free the old raster first.
        TImgDataInfo info{reinterpret_cast<std::uint8_t*>(&info), 9, 9, 9, 9};  // stale values
        EXPECT_FALSE(TFaceSDK::ReadBmp(c.Bitmap, info));
        EXPECT_EQ(info.pImgData, nullptr);
        EXPECT_EQ(info.BitCount, 0);
        EXPECT_EQ(info.LineBytes, 0);
        // The size is reported even for a refused bitmap, so callers must judge by the result or
        // the pointer and not by Width and Height.
        EXPECT_EQ(info.Width, c.W);
        EXPECT_EQ(info.Height, c.H);
        EXPECT_EQ(tk::LiveBlockCount(), blocks);
    }
}

TEST(ReadBmp, TopRowComesFirstInBlueGreenRedOrder) {
    fixtures::BmpSpec s;  // bottom-up file: the reader and the raster both put the top row first
    s.Width = 3;
    s.Height = 2;
    // Each blue value tells its own position: 10 + x + 10 × y gives 10, 11, 12 in the top row and
    // 20, 21, 22 in the second. Green and red are constant, so a wrong channel order shows as
    // well.
    s.Rows = fixtures::MakeRows(3, 2, 3, [](int x, int y, std::uint8_t* p) {
        p[0] = std::uint8_t(10 + x + 10 * y);  // blue
        p[1] = 100;
        p[2] = 200;
    });
    const Bytes file = fixtures::MakeBmp(s);
    TBitmap bmp;
    tk::LoadBmpFromMemory(file.data(), file.size(), bmp);
    TImgDataInfo info;
    ASSERT_TRUE(TFaceSDK::ReadBmp(bmp, info));
    RasterGuard guard{info};
    EXPECT_EQ(info.pImgData[0], 10);  // blue of the top-left pixel
    EXPECT_EQ(info.pImgData[1], 100);
    EXPECT_EQ(info.pImgData[2], 200);
    // Pixel 2 of the top row starts at byte 6, and its blue is 10 + 2 = 12.
    EXPECT_EQ(info.pImgData[3 * 2], 12);
    // Rows are LineBytes apart, not 3 × width: 9 pixel bytes are padded to 12, so the second row
    // starts at byte 12.
    EXPECT_EQ(info.pImgData[info.LineBytes], 20);  // second row
}

TEST(ReadBmp, InitClearsEveryFieldAndCopiesShareThePixels) {
    // A byte on the stack stands for the raster. Init may only forget the pointer, since this one
    // could not be freed.
    std::uint8_t pixel = 0;
    TImgDataInfo info{&pixel, 1, 2, 4, 24};
    // The copy holds the same pointer, so of all copies of an info just one may free the raster.
    const TImgDataInfo copy = info;
    EXPECT_EQ(copy.pImgData, &pixel);
    info.Init();
    EXPECT_EQ(info.pImgData, nullptr);
    // The OR of the four values is 0 only when each of them is 0.
    EXPECT_EQ(info.Width | info.Height | info.LineBytes | info.BitCount, 0);
}

// Gives each file test its own temporary folder and a bitmap with known contents. Tests read into
// Target and call ExpectTargetUntouched after each refusal, so one Target can serve several
// failing reads in a row.
class PictureFiles : public ::testing::Test {
protected:
    fixtures::TempDir Dir;
    TBitmap Target;

    void SetUp() override {
        Target.NewPicture(tk::pf8bit, 2, 2);
        Target.SetPalette({0x123456});
        // A single marked pixel: a reader that cleared or reallocated the bitmap before failing
        // would lose the 7.
        Target.ScanLine(1)[1] = 7;
    }
    // Compares format, width, palette size and the marked pixel with what SetUp stored. Call it
    // only while no read into Target has succeeded.
    void ExpectTargetUntouched() {
        EXPECT_EQ(Target.PixelFormat(), tk::pf8bit);
        EXPECT_EQ(Target.Width(), 2);
        EXPECT_EQ(Target.Palette().size(), 1u);
        EXPECT_EQ(Target.ScanLine(1)[1], 7);
    }
    std::filesystem::path ColourJpeg(const std::string& name, int w, int h) {
        fixtures::JpegSpec s;
        s.Width = w;
        s.Height = h;
        s.Pixels = fixtures::QuadrantsRgb(w, h);
        return Dir.Write(name, fixtures::EncodeJpeg(s));
    }
    // Returns the message so that tests can compare its full text. An exception of an unrelated
    // type is not caught here and fails the calling test. The read goes into Target, so callers
    // can check afterwards that it was left alone.
    std::string JpegErrorText(const std::filesystem::path& path) {
        try {
            TFaceSDK::ReadJpegFile(Q(path), Target);
        } catch (const tk::EJpegError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(PictureFiles, PathsWithoutAFileGiveFalseAndLeaveTheBitmap) {
    std::filesystem::create_directory(Dir.Path() / "dir.jpg");
    // The link itself exists but its target does not, so the reader has to judge what the link
    // leads to.
    std::filesystem::create_symlink(Dir.Path() / "nothing.bmp", Dir.Path() / "dangling.bmp");
    for (const auto& name : {"missing.bmp", "missing.jpg", "dir.jpg", "dangling.bmp"}) {
        SCOPED_TRACE(name);
        // Both readers get every name, whatever its extension: a path that leads to no regular
        // file is an ordinary false, not an exception.
        EXPECT_FALSE(TFaceSDK::ReadBmpFile(Q(Dir.Path() / name), Target));
        EXPECT_FALSE(TFaceSDK::ReadJpegFile(Q(Dir.Path() / name), Target));
        ExpectTargetUntouched();
    }
}

TEST_F(PictureFiles, BmpFilesAreReadAlsoThroughSymbolicLinks) {
    fixtures::BmpSpec s;
    s.Width = 5;
    s.Height = 3;
    s.BitCount = 4;
    s.Palette = {0x000000, 0xFF8000};
    // Index 1 lies where x + y is odd, so pixel (1, 0) has the second palette colour.
    s.Rows = fixtures::PackIndexRows(5, 3, 4, [](int x, int y) { return unsigned(x + y) & 1; });
    const auto path = Dir.Write("pic.bmp", fixtures::MakeBmp(s));
    std::filesystem::create_symlink(path, Dir.Path() / "link.bmp");
    EXPECT_TRUE(TFaceSDK::ReadBmpFile(Q(Dir.Path() / "link.bmp"), Target));
    EXPECT_EQ(Target.PixelFormat(), tk::pf4bit);
    EXPECT_EQ(Target.Width(), 5);
    // The file's palette entry is written as red, green, blue (0xFF8000), while Pixel returns red
    // in the lowest byte, so the same orange reads 0x0080FF.
    EXPECT_EQ(Target.Pixel(1, 0), 0x0080FFu);
    TImgDataInfo info;
    EXPECT_TRUE(TFaceSDK::ReadBmp(Target, info));
    RasterGuard guard{info};
    EXPECT_EQ(info.BitCount, 4);
    EXPECT_EQ(info.LineBytes, 4);
}

TEST_F(PictureFiles, BrokenBmpFilesRaiseAndLeaveTheBitmap) {
    // The bytes begin with a GIF signature and go on with zeros, so the file is not empty and
    // fails on its content.
    const auto notBmp = Dir.Write("x.bmp", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    try {
        TFaceSDK::ReadBmpFile(Q(notBmp), Target);
        // Reached only when the read did not raise. The try block is used in place of EXPECT_THROW
        // because the message is compared too.
        ADD_FAILURE() << "no error";
    } catch (const tk::EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    }
    ExpectTargetUntouched();
    fixtures::BmpSpec s;
    s.Width = 4;
    s.Height = 4;
    // Only the header claims the large size, while the rows stay 4 × 4. The limit has its own
    // exception type, so the size must be judged from the header and not be reported as missing
    // pixel data.
    s.HeaderWidth = 20000;
    s.HeaderHeight = 10000;  // 200 megapixels claimed by a tiny file
    s.Rows = fixtures::MakeRows(4, 4, 3, [](int, int, std::uint8_t*) {});
    EXPECT_THROW(TFaceSDK::ReadBmpFile(Q(Dir.Write("huge.bmp", fixtures::MakeBmp(s))), Target), tk::EPictureTooLarge);
    ExpectTargetUntouched();
}

TEST_F(PictureFiles, ColourJpegGives24BitRasterGrayscale8Bit) {
    ASSERT_TRUE(TFaceSDK::ReadJpegFile(Q(ColourJpeg("c.jpg", 41, 10)), Target));
    TImgDataInfo info;
    ASSERT_TRUE(TFaceSDK::ReadBmp(Target, info));
    RasterGuard guard{info};
    EXPECT_EQ(info.BitCount, 24);
    EXPECT_EQ(info.LineBytes, 124);  // smallest multiple of 4 not below 3 × 41
    // JPEG is lossy, so the pure red of the corner is checked with bounds and not with exact
    // values.
    EXPECT_LT(info.pImgData[0], 10);  // top-left red: blue byte low, red byte high
    EXPECT_GT(info.pImgData[2], 245);

    fixtures::JpegSpec g;
    g.Width = 16;
    g.Height = 16;
    g.In = JCS_GRAYSCALE;
    g.Pixels = fixtures::GrayRamp(16, 16);
    TBitmap gray;
    ASSERT_TRUE(TFaceSDK::ReadJpegFile(Q(Dir.Write("g.jpeg", fixtures::EncodeJpeg(g))), gray));
    TImgDataInfo grayInfo;
    ASSERT_TRUE(TFaceSDK::ReadBmp(gray, grayInfo));
    RasterGuard grayGuard{grayInfo};
    EXPECT_EQ(grayInfo.BitCount, 8);
    EXPECT_EQ(grayInfo.LineBytes, 16);
    // The palette of a grayscale JPEG has 236 entries here, not one for each of the 256 byte
    // values.
    EXPECT_EQ(gray.Palette().size(), 236u);
}

TEST_F(PictureFiles, FilesThatAreNoJpegRaiseTheJpegErrorAndLeaveTheBitmap) {
    // Built from libjpeg's own constant, because the numbering of its messages depends on how the
    // library was configured.
    const std::string kNotJpeg = "JPEG error #" + std::to_string(JERR_NO_SOI);
    fixtures::BmpSpec s;
    s.Width = 2;
    s.Height = 2;
    s.Rows = fixtures::MakeRows(2, 2, 3, [](int, int, std::uint8_t*) {});
    EXPECT_EQ(JpegErrorText(Dir.Write("bmp.jpg", fixtures::MakeBmp(s))), kNotJpeg + " (the file is a BMP picture)");
    ExpectTargetUntouched();
    // One byte is too little to recognise a file type, even though 0x42 is the first letter of a
    // BMP signature, so the message has no addition in brackets.
    EXPECT_EQ(JpegErrorText(Dir.Write("one.jpg", Bytes{0x42})), kNotJpeg);
    ExpectTargetUntouched();
    const std::filesystem::path webp = std::filesystem::path(TAMBLET_SHARED_DIR) / "faces-dev" / "img47.jpg";
    // The sample is optional. Without it this part is passed over and the test can still succeed.
    if (std::filesystem::exists(webp)) {
        EXPECT_EQ(JpegErrorText(webp), kNotJpeg + " (the file is a WebP picture)");
        ExpectTargetUntouched();
    }
}

TEST_F(PictureFiles, JpegHeaderBeyondTheLimitIsRefusedAndACutJpegGivesAPicture) {
    fixtures::JpegSpec s;
    s.Width = 64;
    s.Height = 64;
    s.Pixels = fixtures::QuadrantsRgb(64, 64);
    const Bytes file = fixtures::EncodeJpeg(s);
    EXPECT_THROW(TFaceSDK::ReadJpegFile(Q(Dir.Write("huge.jpg", fixtures::WithJpegSize(file, 20000, 10000))), Target),
                 tk::EPictureTooLarge);
    ExpectTargetUntouched();
    // Finds the start-of-scan marker FF DA, where the headers end and the compressed picture
    // begins. The search has no end check and relies on the encoder having written a scan.
    std::size_t sos = 0;
    while (!(file[sos] == 0xFF && file[sos + 1] == 0xDA)) ++sos;
    // Keeps all headers and tables and about half of what follows. With the marker at 600 in a
    // file of 1000 bytes, 800 bytes remain.
    const Bytes cut(file.begin(), file.begin() + sos + (file.size() - sos) / 2);
    // A scan that ends early still counts as a picture, so this read succeeds and replaces Target.
    // ExpectTargetUntouched no longer applies after it.
    EXPECT_TRUE(TFaceSDK::ReadJpegFile(Q(Dir.Write("cut.jpg", cut)), Target));
    EXPECT_EQ(Target.Width(), 64);
    EXPECT_EQ(Target.PixelFormat(), tk::pf24bit);
}

// The further formats through the engine set's readers: a file of each is read upright with its
// bit count; a missing file, a folder or a pipe gives false at once and leaves the bitmap; a file
// of another type raises the reader's error, naming what the file is.
TEST_F(PictureFiles, TheFurtherReadersFollowTheJpegReadersRules) {
    using Reader = bool (*)(const QString&, TBitmap&);
    const fixtures::Picture upright = fixtures::Card(6, 4), withAlpha = fixtures::Card(6, 4, 4);
    struct Case {
        const char* Name;
        Reader Read;
        std::string Extension;
        Bytes File;                 // a picture stored turned (orientation 6), upright 6 × 4
        tk::TPixelFormat Format;
        Bytes Alpha;                // the same with alpha: 32 bits
        std::string WrongTypeError;  // for a BMP file given to the reader
    };
    fixtures::PngSpec png;
    const fixtures::Picture turned = fixtures::StoredFor(6, upright);
    // Width and height come from the stored picture, not the upright one: orientation 6 is a
    // quarter turn, so 6 × 4 is stored as 4 × 6.
    png.Width = turned.Width, png.Height = turned.Height, png.Samples.assign(turned.Pixels.begin(), turned.Pixels.end());
    // A PNG holds the Exif data without its leading header, so that is cut off here, while the
    // WebP case passes the block whole.
    png.Exif = fixtures::WithoutHeader(fixtures::ExifBlock(6));
    fixtures::BmpSpec bmpSpec;
    bmpSpec.Width = 2, bmpSpec.Height = 2, bmpSpec.Rows = fixtures::MakeRows(2, 2, 3, [](int, int, std::uint8_t*) {});
    const Bytes bmp = fixtures::MakeBmp(bmpSpec);
    const Case cases[] = {
        {"PNG", TFaceSDK::ReadPngFile, ".png", fixtures::EncodePng(png), tk::pf24bit, fixtures::EncodePng(withAlpha),
         "PNG image is not valid: no PNG signature (the file is a BMP picture)"},
        {"WebP", TFaceSDK::ReadWebpFile, ".webp",
         fixtures::EncodeWebp(turned, true, 90, fixtures::ExifBlock(6)), tk::pf24bit, fixtures::EncodeWebp(withAlpha, true),
         "WebP image is not valid: no WebP signature (the file is a BMP picture)"},
        {"TIFF", TFaceSDK::ReadTiffFile, ".tif", fixtures::EncodeTiff(fixtures::TiffOf(turned, 6)), tk::pf24bit,
         fixtures::EncodeTiff(fixtures::TiffOf(withAlpha)), "TIFF image is not valid: no TIFF header (the file is a BMP picture)"},
    };
    std::filesystem::create_directory(Dir.Path() / "folder.png");
    // Nobody writes to this pipe, so opening it for reading in the usual way would wait forever.
    // The readers must look at the file type first.
    ASSERT_EQ(mkfifo((Dir.Path() / "pipe.tif").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap bmpOut;
        ASSERT_TRUE(c.Read(Q(Dir.Write(std::string("turned") + c.Extension, c.File)), bmpOut));
        EXPECT_EQ(bmpOut.PixelFormat(), c.Format);
        EXPECT_TRUE(fixtures::LooksLike(bmpOut, upright, 0));
        // The same bitmap is read into again, so a success must replace the earlier 24-bit picture
        // completely.
        ASSERT_TRUE(c.Read(Q(Dir.Write(std::string("alpha") + c.Extension, c.Alpha)), bmpOut));
        EXPECT_EQ(bmpOut.PixelFormat(), tk::pf32bit);
        TImgDataInfo info;
        ASSERT_TRUE(TFaceSDK::ReadBmp(bmpOut, info));
        RasterGuard guard{info};
        EXPECT_EQ(info.BitCount, 32);

        // Each reader gets all three names, so a matching extension makes no difference to a
        // folder or a pipe.
        for (const char* name : {"missing", "folder.png", "pipe.tif"}) {
            EXPECT_FALSE(c.Read(Q(Dir.Path() / name), Target)) << name;
            ExpectTargetUntouched();
        }
        try {
            c.Read(Q(Dir.Write(std::string("bmp") + c.Extension, bmp)), Target);
            ADD_FAILURE() << "no error";
        } catch (const tk::EInvalidGraphic& e) {
            // This compares text and not addresses, because WrongTypeError is a std::string.
            EXPECT_EQ(e.what(), c.WrongTypeError);
        }
        ExpectTargetUntouched();
    }
}

TEST_F(PictureFiles, HeifFilesAreReadUprightAndTheExtensionChoosesTheReader) {
    const fixtures::Picture upright = fixtures::Blocks(64, 48);
    // Orientation 8 is also a quarter turn, so the file is stored 48 × 64 and must come out 64 ×
    // 48. The capital letters in the name check that the extension is matched regardless of case.
    const auto heic = Dir.Write("phone.HEIC", fixtures::EncodeHeic(fixtures::StoredFor(8, upright), 8));
    TBitmap bmp;
    ASSERT_TRUE(ReadPictureByExtension(Q(heic), bmp));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    EXPECT_EQ(bmp.Width(), 64);
    EXPECT_EQ(bmp.Height(), 48);
    EXPECT_FALSE(TFaceSDK::ReadHeifFile(Q(Dir.Path() / "missing.heic"), Target));
    ExpectTargetUntouched();
    // The extension decides, not the content: a HEIC named .png meets the PNG reader.
    const auto misnamed = Dir.Write("phone.png", fixtures::EncodeHeic(upright));
    try {
        ReadPictureByExtension(Q(misnamed), Target);
        ADD_FAILURE() << "no error";
    } catch (const tk::EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "PNG image is not valid: no PNG signature (the file is a HEIF picture)");
    }
    ExpectTargetUntouched();
    // The file exists, but no reader is chosen for .gif, so the answer is false and not an
    // exception.
    EXPECT_FALSE(ReadPictureByExtension(Q(Dir.Write("anim.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'})), Target));
    ExpectTargetUntouched();
}

TEST(PictureDemo, DemoPhotosGiveFull24BitRasters) {
    const std::filesystem::path dir = TAMBLET_DEMO_DIR;
    // Only the first photo is looked for. Once it is there, the other five must be too, or the
    // test fails.
    if (!std::filesystem::exists(dir / "sample1.jpg")) GTEST_SKIP() << "demo photos not fetched into " << dir;
    const auto blocks = tk::LiveBlockCount();
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        TBitmap bmp;
        ASSERT_TRUE(TFaceSDK::ReadJpegFile(Q(dir / ("sample" + std::to_string(i) + ".jpg")), bmp));
        TImgDataInfo info;
        ASSERT_TRUE(TFaceSDK::ReadBmp(bmp, info));
        EXPECT_EQ(info.BitCount, 24);
        EXPECT_EQ(info.LineBytes, (3 * bmp.Width() + 3) / 4 * 4);
        // The last row is compared because an error in the row distance adds up towards it. The
        // cast makes the offset a std::size_t product, so it cannot overflow int on a large photo.
        EXPECT_EQ(0, std::memcmp(info.pImgData + std::size_t(info.LineBytes) * (info.Height - 1),
                                 bmp.ScanLine(bmp.Height() - 1), bmp.RowPixelBytes()));
        // Freed in every round, so that the count after the loop shows whether a bitmap or a
        // raster was left behind.
        tk::HeapFree(info.pImgData);
    }
    EXPECT_EQ(tk::LiveBlockCount(), blocks);
}

}  // namespace
