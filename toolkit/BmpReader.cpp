/*
 * Turns the bytes of a BMP file into a TBitmap. ParseHeader reads and checks the headers first, so
 * the later steps can rely on a positive size and a matching pair of bit depth and compression.
 * LoadBmpFromMemory then picks the pixel format, reads the palette and either copies the rows or
 * has DecodeRle unpack them. It works on a picture of its own and hands it to the caller's bitmap
 * as the last step, so a load that throws leaves that bitmap unchanged.
 */
#include "toolkit/BmpReader.h"

#include <algorithm>
#include <cstring>

#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"

namespace tk {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
// The information header follows directly, so its fields are addressed from this offset.
constexpr std::size_t kFileHeaderSize = 14;

// Both helpers throw the same type and differ in the text alone. Being noreturn, they can end a
// branch that yields no value.
[[noreturn]] void Invalid() { throw EInvalidGraphic(kBmpInvalidText); }
[[noreturn]] void Truncated() { throw EInvalidGraphic(kBmpTruncatedText); }

// Little-endian fields, every read checked against the end of the data.
struct TBytes {
    const std::uint8_t* Data;
    std::size_t Size;

    void Need(std::size_t AOffset, std::size_t ACount) const {
        // Written as a subtraction because AOffset + ACount could wrap around for offsets taken
        // from the file.
        if (AOffset > Size || Size - AOffset < ACount) Truncated();
    }
    std::uint16_t U16(std::size_t AOffset) const {
        Need(AOffset, 2);
        return static_cast<std::uint16_t>(Data[AOffset] | Data[AOffset + 1] << 8);
    }
    std::uint32_t U32(std::size_t AOffset) const {
        Need(AOffset, 4);
        return std::uint32_t(Data[AOffset]) | std::uint32_t(Data[AOffset + 1]) << 8 |
               std::uint32_t(Data[AOffset + 2]) << 16 | std::uint32_t(Data[AOffset + 3]) << 24;
    }
    // Needed for the height, whose negative values mark a top-down picture.
    std::int32_t I32(std::size_t AOffset) const { return static_cast<std::int32_t>(U32(AOffset)); }
};

struct THeader {
    // 64-bit, so that negating the smallest 32-bit height does not overflow.
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // rows, always positive
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = kBiRgb;
    std::uint32_t ColorsUsed = 0;
    std::uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0;
    std::size_t PaletteStart = 0;  // end of the headers and masks
    std::size_t PaletteEntrySize = 4;
    std::size_t PixelOffset = 0;
};

THeader ParseHeader(const TBytes& ABytes) {
    // The size is tested here and not by Need, so that data too short for the signature counts as
    // invalid, not as truncated.
    if (ABytes.Size < 2 || ABytes.Data[0] != 'B' || ABytes.Data[1] != 'M') Invalid();
    THeader h;
    h.PixelOffset = ABytes.U32(10);
    const std::uint32_t infoSize = ABytes.U32(kFileHeaderSize);
    const std::size_t info = kFileHeaderSize;
    // The short header has unsigned 16-bit sizes and no compression field, so Compression keeps
    // its kBiRgb default; its palette entries are 3 bytes.
    if (infoSize == 12) {
        ABytes.Need(info, 12);
        h.Width = ABytes.U16(info + 4);
        h.Height = ABytes.U16(info + 6);
        h.BitCount = ABytes.U16(info + 10);
        h.PaletteEntrySize = 3;
    } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
        ABytes.Need(info, infoSize);
        h.Width = ABytes.I32(info + 4);
        h.Height = ABytes.I32(info + 8);
        h.BitCount = ABytes.U16(info + 14);
        h.Compression = ABytes.U32(info + 16);
        h.ColorsUsed = ABytes.U32(info + 32);
    } else {
        Invalid();
    }
    h.PaletteStart = info + infoSize;
    if (h.Compression == kBiBitfields) {
        // A 40-byte header is followed by the three masks; the longer ones contain them.
        h.RedMask = ABytes.U32(info + 40);
        h.GreenMask = ABytes.U32(info + 44);
        h.BlueMask = ABytes.U32(info + 48);
        if (infoSize == 40) h.PaletteStart += 12;
    }

    if (h.Width <= 0 || h.Height == 0) Invalid();
    if (h.Height < 0) {
        h.TopDown = true;
        h.Height = -h.Height;
    }
    switch (h.BitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: Invalid();
    }
    const bool compressionFits = h.Compression == kBiRgb ||
                                 (h.Compression == kBiRle8 && h.BitCount == 8) ||
                                 (h.Compression == kBiRle4 && h.BitCount == 4) ||
                                 (h.Compression == kBiBitfields && (h.BitCount == 16 || h.BitCount == 32));
    if (!compressionFits) Invalid();
    // RLE data is unpacked from the bottom row up, so a top-down picture cannot be combined with
    // it.
    if (h.TopDown && h.Compression != kBiRgb && h.Compression != kBiBitfields) Invalid();
    // Keeps PixelOffset - PaletteStart from wrapping when the palette's room is worked out later.
    if (h.PixelOffset < h.PaletteStart) Invalid();
    // Done while the sizes are still 64-bit, before the caller narrows them to int.
    CheckPictureSize(h.Width, h.Height);
    return h;
}

// Writes one palette index of a 4- or 8-bit row; pixels right of the picture are dropped.
struct TRleTarget {
    TBitmap& Picture;
    bool Rle4;
    std::int64_t Y = 0;  // counted from the bottom row, as RLE data runs
    // Row caches the scan line of RowY, so it is looked up once per row and not per pixel. The
    // start value -1 matches no row, which forces the first lookup.
    std::uint8_t* Row = nullptr;
    std::int64_t RowY = -1;

    void Put(std::int64_t X, unsigned AIndex) {
        // Y is tested too, since a delta can move it past the top row.
        if (X >= Picture.Width() || Y >= Picture.Height()) return;
        if (RowY != Y) {
            Row = Picture.ScanLine(static_cast<int>(Picture.Height() - 1 - Y));
            RowY = Y;
        }
        if (!Rle4) {
            Row[X] = static_cast<std::uint8_t>(AIndex);
        } else {
            std::uint8_t& b = Row[X >> 1];
            // Changes one nibble and keeps its neighbour: index 7 at X = 5 turns 0x30 into 0x37.
            b = (X & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (AIndex & 0x0F))
                        : static_cast<std::uint8_t>((b & 0x0F) | (AIndex & 0x0F) << 4);
        }
    }
};

// Reads pairs of bytes: a non-zero first byte is a run, a zero one introduces a command or an
// absolute run. Data that ends early is not an error; pixels not reached keep index 0 from
// NewPicture.
void DecodeRle(const std::uint8_t* AData, std::size_t ASize, bool ARle4, TBitmap& APicture) {
    TRleTarget out{APicture, ARle4};
    std::int64_t x = 0;
    std::size_t i = 0;
    while (i + 2 <= ASize && out.Y < APicture.Height()) {
        const unsigned count = AData[i], value = AData[i + 1];
        i += 2;
        if (count > 0) {
            // x may already lie past the right edge, hence the floor of 0. Clamping the loop
            // changes no pixels and saves pointless calls.
            const std::int64_t room = std::max<std::int64_t>(0, APicture.Width() - x);
            const unsigned n = static_cast<unsigned>(std::min<std::int64_t>(count, room));
            // In 4-bit data the two nibbles alternate, high one first: count 5 with 0x1A gives 1,
            // A, 1, A, 1.
            for (unsigned k = 0; k < n; ++k)
                out.Put(x + k, ARle4 ? ((k & 1) ? value & 0x0F : value >> 4) : value);
            // Advances by the full count, so what follows in the same line stays off the picture
            // too; a run does not wrap into the next row.
            x += count;
        } else if (value == 0) {  // end of line
            x = 0;
            ++out.Y;
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // delta
            if (i + 2 > ASize) break;
            // Moves right and up without writing, so skipped pixels keep their index. x is not
            // reset here.
            x += AData[i];
            out.Y += AData[i + 1];
            i += 2;
        } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
            // A 4-bit run of 5 pixels takes 3 bytes, and the padding makes it 4.
            const std::size_t bytes = ARle4 ? (value + 1) / 2 : value;
            const std::size_t available = std::min(bytes, ASize - i);
            const std::int64_t room = std::max<std::int64_t>(0, APicture.Width() - x);
            const unsigned n = static_cast<unsigned>(std::min<std::int64_t>(value, room));
            for (unsigned k = 0; k < n; ++k) {
                const std::size_t byte = ARle4 ? k / 2 : k;
                // Stops at the end of the data in the middle of a run, keeping the pixels read so
                // far.
                if (byte >= available) break;
                const unsigned v = AData[i + byte];
                out.Put(x + k, ARle4 ? ((k & 1) ? v & 0x0F : v >> 4) : v);
            }
            x += value;
            // Clamped so that i does not pass ASize, which would make the subtraction wrap.
            i += std::min(bytes + (bytes & 1), ASize - i);
        }
    }
}

}  // namespace

void LoadBmpFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap) {
    // A null pointer counts as empty data, which ParseHeader refuses.
    const TBytes bytes{AData, AData ? ASize : 0};
    const THeader h = ParseHeader(bytes);
    const int width = static_cast<int>(h.Width), height = static_cast<int>(h.Height);

    const bool rle = h.Compression == kBiRle8 || h.Compression == kBiRle4;
    // Rows in the file are padded to 4 bytes: 5 pixels of 8 bits give stride 8 and rowBytes 5, so
    // 3 rows need 2 × 8 + 5 = 21 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * h.BitCount + 31) / 32 * 4;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * h.BitCount + 7) / 8;
    // The rows must all be there (the last one may lack its padding); checked before
    // allocating, so that a short file costs no memory.
    if (!rle) bytes.Need(h.PixelOffset, stride * (height - 1) + rowBytes);

    TBitmap picture;
    switch (h.BitCount) {
        case 1: picture.NewPicture(pf1bit, width, height); break;
        case 4: picture.NewPicture(pf4bit, width, height); break;
        case 8: picture.NewPicture(pf8bit, width, height); break;
        case 24: picture.NewPicture(pf24bit, width, height); break;
        case 16:
        case 32: {
            std::uint32_t r = h.RedMask, g = h.GreenMask, b = h.BlueMask;
            // Pixels are 16 bits wide, so mask bits above that could not match anything yet would
            // enlarge the range a channel is scaled by.
            if (h.BitCount == 16) r &= 0xFFFF, g &= 0xFFFF, b &= 0xFFFF;
            TPixelFormat format = pfCustom;
            // Tested first, because uncompressed files carry no masks and r, g and b are 0. Masks
            // equal to a fixed format's layout select that format, which Qt can read in place;
            // others stay pfCustom.
            if (h.Compression == kBiRgb)
                format = h.BitCount == 16 ? pf15bit : pf32bit;
            else if (h.BitCount == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x001F)
                format = pf15bit;
            else if (h.BitCount == 16 && r == 0xF800 && g == 0x07E0 && b == 0x001F)
                format = pf16bit;
            else if (h.BitCount == 32 && r == 0xFF0000 && g == 0x00FF00 && b == 0x0000FF)
                format = pf32bit;
            if (format == pfCustom)
                picture.NewCustomPicture(TColorMasks{h.BitCount, r, g, b}, width, height);
            else
                picture.NewPicture(format, width, height);
            break;
        }
    }

    if (h.BitCount <= 8) {
        std::size_t count = h.ColorsUsed ? h.ColorsUsed : std::size_t(1) << h.BitCount;
        count = std::min(count, std::size_t(1) << h.BitCount);
        // The palette cannot reach into the pixels: with offset 118, start 54 and 4-byte entries,
        // 16 remain even if 256 are declared.
        count = std::min(count, (h.PixelOffset - h.PaletteStart) / h.PaletteEntrySize);
        bytes.Need(h.PaletteStart, count * h.PaletteEntrySize);
        std::vector<std::uint32_t> palette(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t* e = AData + h.PaletteStart + k * h.PaletteEntrySize;
            // Stored as blue, green, red; a fourth byte is ignored.
            palette[k] = std::uint32_t(e[2]) << 16 | std::uint32_t(e[1]) << 8 | e[0];
        }
        picture.SetPalette(std::move(palette));
    }

    if (rle) {
        // Must come before the subtraction in the next call. The earlier length check covers
        // uncompressed rows only.
        if (h.PixelOffset > bytes.Size) Truncated();
        DecodeRle(AData + h.PixelOffset, bytes.Size - h.PixelOffset, h.Compression == kBiRle4, picture);
    } else {
        for (int k = 0; k < height; ++k) {
            // k counts rows as the file has them, bottom row first unless TopDown.
            std::uint8_t* row = picture.ScanLine(h.TopDown ? k : height - 1 - k);
            std::memcpy(row, AData + h.PixelOffset + stride * k, rowBytes);
            // The file's fourth byte may hold anything, while the stored rows keep it at 0xFF for
            // Qt.
            if (picture.PixelFormat() == pf32bit)
                for (int x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
        }
    }
    // Moves the pixels in without copying; the canvas settings of ABitmap stay.
    ABitmap.Assign(std::move(picture));
}

void LoadBmpFile(const std::filesystem::path& AFileName, TBitmap& ABitmap) {
    const std::vector<std::uint8_t> data = ReadWholeFile(AFileName);
    // The pixels are copied out of data, so the buffer can go when this returns.
    LoadBmpFromMemory(data.data(), data.size(), ABitmap);
}

}  // namespace tk
