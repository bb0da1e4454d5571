/*
 * Decodes a PNG held in memory into a bitmap by driving libpng through a fixed series of steps:
 * header, size check, transformations, rows, trailing chunks. Each step that can fail inside
 * libpng sits in a small function that sets its own jump target and returns false, and the loader
 * turns that into an exception built from the shared input record. That record carries the read
 * position one way and the error text the other. Pixels go straight into the rows of a local
 * bitmap, which replaces the caller's one at the very end.
 */
#include "toolkit/PngReader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/Orientation.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/PictureType.h"
#include "toolkit/PixelRows.h"

namespace tk {
namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;

// libpng reports fatal errors through the error callback, which must not return: it jumps back
// to the setjmp of the function that called into libpng. Those functions hold nothing with a
// destructor; their callers turn a failure into an exception afterwards.
struct TPngInput {
    const std::uint8_t* Data;
    std::size_t Size;
    // Never exceeds Size, so Size - Pos in ReadData cannot wrap.
    std::size_t Pos;
    // Set just before the error is raised, so that Raise can tell data that ran out from data that
    // is broken.
    bool Truncated;
    char Message[200];
};

void ReadData(png_structp APng, png_bytep AOut, std::size_t ACount) {
    auto* in = static_cast<TPngInput*>(png_get_io_ptr(APng));
    // Comparing with what is left avoids an overflowing Pos + ACount. With Size 100 and Pos 90, a
    // request for 20 bytes fails because 20 > 10, and nothing is copied.
    if (ACount > in->Size - in->Pos) {
        in->Truncated = true;
        png_error(APng, "data ends early");
    }
    std::memcpy(AOut, in->Data + in->Pos, ACount);
    in->Pos += ACount;
}

void OnError(png_structp APng, png_const_charp AMessage) {
    auto* in = static_cast<TPngInput*>(png_get_error_ptr(APng));
    // The text is copied before the jump because the stack frames it may live in are abandoned by
    // it. Messages longer than 199 characters are cut.
    std::snprintf(in->Message, sizeof in->Message, "%s", AMessage);
    png_longjmp(APng, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The libpng read and info structures, destroyed with this object whatever state they are in.
class TPngDecoder {
public:
    // Keeps the address of AInput for both the read and the error callback, so the input has to
    // outlive the decoder.
    explicit TPngDecoder(TPngInput& AInput) {
        Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &AInput, OnError, OnWarning);
        if (!Png) throw std::bad_alloc();
        Info = png_create_info_struct(Png);
        if (!Info) {
            // A constructor that throws gets no destructor call, so the read structure is released
            // here by hand.
            png_destroy_read_struct(&Png, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_set_read_fn(Png, &AInput, ReadData);
        png_set_chunk_malloc_max(Png, kMaxChunkBytes);
    }
    ~TPngDecoder() { png_destroy_read_struct(&Png, &Info, nullptr); }
    TPngDecoder(const TPngDecoder&) = delete;
    TPngDecoder& operator=(const TPngDecoder&) = delete;

    png_structp Png = nullptr;
    png_infop Info = nullptr;
};

enum class TPngKind { Palette, Grey, Colour, Alpha };

struct TPngHeader {
    png_uint_32 Width, Height;
    int BitDepth, ColorType;
    TPngKind Kind;
};

struct TPngLayout {
    std::size_t RowBytes;
    int Channels, BitDepth;
    // Points into libpng's own storage and is valid while the decoder lives; the loader copies the
    // entries.
    png_colorp Palette;
    int PaletteSize;
};

bool ReadHeader(TPngDecoder& ADecoder, TPngHeader& AHeader) {
    // Each function that calls libpng sets the jump target anew, since a target left by a function
    // that has returned must not be jumped to.
    if (setjmp(png_jmpbuf(ADecoder.Png))) return false;
    png_read_info(ADecoder.Png, ADecoder.Info);
    int interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(ADecoder.Png, ADecoder.Info, &AHeader.Width, &AHeader.Height, &AHeader.BitDepth, &AHeader.ColorType,
                 &interlace, &compression, &filter);
    // Transparency is tested before the colour type, so a palette picture with a tRNS chunk
    // becomes Alpha and not Palette. The chunk is already known here, as png_read_info reads
    // everything up to the pixel data.
    const bool trns = png_get_valid(ADecoder.Png, ADecoder.Info, PNG_INFO_tRNS) != 0;
    if (trns || (AHeader.ColorType & PNG_COLOR_MASK_ALPHA))
        AHeader.Kind = TPngKind::Alpha;
    else if (AHeader.ColorType == PNG_COLOR_TYPE_PALETTE)
        AHeader.Kind = TPngKind::Palette;
    else if (AHeader.ColorType == PNG_COLOR_TYPE_GRAY)
        AHeader.Kind = TPngKind::Grey;
    else
        AHeader.Kind = TPngKind::Colour;
    return true;
}

// The eXIf chunk read so far (libpng keeps it until the decoder is destroyed or replaces it).
bool QueryExif(TPngDecoder& ADecoder, png_bytep& AExif, png_uint_32& ASize) {
    AExif = nullptr;
    ASize = 0;
    if (setjmp(png_jmpbuf(ADecoder.Png))) return false;
    if (png_get_valid(ADecoder.Png, ADecoder.Info, PNG_INFO_eXIf)) png_get_eXIf_1(ADecoder.Png, ADecoder.Info, &ASize, &AExif);
    return true;
}

// libpng's transformations to the bitmap's layout: one byte per palette index or grey value,
// BGR, or BGRA with straight alpha.
bool SetUpTransforms(TPngDecoder& ADecoder, const TPngHeader& AHeader, TPngLayout& ALayout) {
    if (setjmp(png_jmpbuf(ADecoder.Png))) return false;
    png_structp png = ADecoder.Png;
    switch (AHeader.Kind) {
        // Unpacks indexes to a byte each without changing their value: the 4-bit pair 0x2F becomes
        // 2 and 15. Grey values are scaled instead, so a 4-bit 15 becomes 255.
        case TPngKind::Palette: png_set_packing(png); break;
        case TPngKind::Grey:
            if (AHeader.BitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
            break;
        case TPngKind::Colour: png_set_bgr(png); break;
        case TPngKind::Alpha:
            png_set_expand(png);
            png_set_gray_to_rgb(png);
            // The filler is added where a pixel still has no alpha channel, so that it has four
            // bytes in either case.
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            png_set_bgr(png);
            break;
    }
    if (AHeader.BitDepth == 16) png_set_scale_16(png);
    png_set_interlace_handling(png);
    // Settles the transformations requested above, so they must all come before it, and the layout
    // queries after it, to describe the converted rows.
    png_read_update_info(png, ADecoder.Info);
    ALayout.RowBytes = png_get_rowbytes(png, ADecoder.Info);
    ALayout.Channels = png_get_channels(png, ADecoder.Info);
    ALayout.BitDepth = png_get_bit_depth(png, ADecoder.Info);
    ALayout.Palette = nullptr;
    ALayout.PaletteSize = 0;
    if (AHeader.Kind == TPngKind::Palette) png_get_PLTE(png, ADecoder.Info, &ALayout.Palette, &ALayout.PaletteSize);
    return true;
}

bool ReadRows(TPngDecoder& ADecoder, png_bytepp ARows) {
    if (setjmp(png_jmpbuf(ADecoder.Png))) return false;
    png_read_image(ADecoder.Png, ARows);
    return true;
}

// The chunks after the pixel data (an eXIf chunk may be there).
bool ReadEnd(TPngDecoder& ADecoder) {
    if (setjmp(png_jmpbuf(ADecoder.Png))) return false;
    png_read_end(ADecoder.Png, ADecoder.Info);
    return true;
}

[[noreturn]] void Raise(const TPngInput& AInput) {
    if (AInput.Truncated) throw EInvalidGraphic(kPngTruncatedText);
    throw EInvalidGraphic(std::string("PNG image is not valid: ") + AInput.Message);
}

int OrientationSoFar(TPngDecoder& ADecoder) {
    png_bytep exif = nullptr;
    png_uint_32 size = 0;
    // An error while looking for the chunk does not fail the picture; it is then taken as upright.
    if (!QueryExif(ADecoder, exif, size)) return kOrientationUpright;
    return ExifOrientation(exif, size);
}

}  // namespace

void LoadPngFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap) {
    if (!AData || ASize < 8 || png_sig_cmp(AData, 0, 8) != 0)
        throw EInvalidGraphic("PNG image is not valid: no PNG signature" + RealTypeNote(AData, ASize, "PNG"));
    // Declared before the decoder and therefore destroyed after it, as the decoder holds its
    // address.
    TPngInput input{AData, ASize, 0, false, {}};
    TPngDecoder decoder(input);
    TPngHeader header{};
    if (!ReadHeader(decoder, header)) Raise(input);
    // Must come before the casts to int and the allocation below, which rely on the size being
    // acceptable.
    CheckPictureSize(header.Width, header.Height);
    int orientation = OrientationSoFar(decoder);

    TPngLayout layout{};
    if (!SetUpTransforms(decoder, header, layout)) Raise(input);
    const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
    const TPixelFormat format = header.Kind == TPngKind::Alpha    ? pf32bit
                                : header.Kind == TPngKind::Colour ? pf24bit
                                                                  : pf8bit;
    const int channels = format == pf32bit ? 4 : format == pf24bit ? 3 : 1;
    // libpng writes RowBytes bytes through each row pointer, so a layout that differs from the
    // bitmap's would overrun its rows. A pf24bit picture 10 pixels wide must give exactly 30.
    if (layout.BitDepth != 8 || layout.Channels != channels || layout.RowBytes != std::size_t(width) * channels)
        throw EInvalidGraphic("PNG image is not valid: unexpected pixel layout");

    TBitmap out;
    out.NewPicture(format, width, height);
    if (header.Kind == TPngKind::Grey) out.SetPalette(GreyPalette());
    if (header.Kind == TPngKind::Palette) {
        std::vector<std::uint32_t> palette;
        // A file may define fewer than 256 colours, so the palette gets just the entries present,
        // packed as 0xRRGGBB.
        for (int i = 0; i < layout.PaletteSize; ++i)
            palette.push_back(std::uint32_t(layout.Palette[i].red) << 16 | std::uint32_t(layout.Palette[i].green) << 8 |
                              layout.Palette[i].blue);
        out.SetPalette(std::move(palette));
    }
    // The vector lives here and not in ReadRows, because a jump out of libpng would skip its
    // destructor.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = out.ScanLine(y);
    if (!ReadRows(decoder, rows.data())) Raise(input);
    // A file cut after its last pixel still gives the whole picture.
    if (ReadEnd(decoder)) orientation = OrientationSoFar(decoder);

    if (format == pf32bit)
        for (int y = 0; y < height; ++y) StraightOverWhite(out.ScanLine(y), static_cast<std::size_t>(width));
    OrientUpright(out, orientation);
    // Reached when nothing has thrown, which is what leaves the caller's bitmap unchanged on
    // errors.
    ABitmap.Assign(std::move(out));
}

void LoadPngFile(const std::filesystem::path& AFileName, TBitmap& ABitmap) {
    const std::vector<std::uint8_t> data = ReadWholeFile(AFileName);
    LoadPngFromMemory(data.data(), data.size(), ABitmap);
}

}  // namespace tk
