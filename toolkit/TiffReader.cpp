/*
 * Decodes the first page of a TIFF held in memory into a bitmap. The header and the strip or tile
 * offsets are checked against the data size first, then libtiff converts the picture to RGBA one
 * band of rows at a time. The photometric interpretation and alpha type select a target, which
 * fixes both the bitmap's format and how the row writer turns RGBA back into indexes, greys or
 * colour bytes. Callbacks serve libtiff from the caller's bytes and collect its first error
 * message, which the exceptions then quote. Orientation is applied once all rows are written, and
 * the caller's bitmap is replaced last.
 */
#include "toolkit/TiffReader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/Orientation.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/PictureType.h"
#include "toolkit/PixelRows.h"

namespace tk {
namespace {

constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(1) << 30;
// Rows decoded at a time (rounded up to whole strips or tiles).
constexpr std::uint32_t kBandRows = 256;
// More samples than any photo has; a directory that claims more only costs time.
constexpr std::uint16_t kMaxSamplesPerPixel = 8;

// The file's bytes as libtiff's client: read, seek and map over memory, writing refused.
struct TMemoryFile {
    // Borrowed from the caller, who must keep the bytes in place while the TIFF handle is open.
    const std::uint8_t* Data;
    toff_t Size;
    // May lie beyond Size after a seek; ReadProc then returns 0 bytes.
    toff_t Pos;
};

tmsize_t ReadProc(thandle_t AHandle, void* ABuffer, tmsize_t ACount) {
    auto* f = static_cast<TMemoryFile*>(AHandle);
    // The position test also keeps the unsigned subtraction below from wrapping. Near the end the
    // read is short: with Size 100 and Pos 90, a request for 20 bytes yields 10.
    if (ACount <= 0 || f->Pos >= f->Size) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(ACount), f->Size - f->Pos);
    std::memcpy(ABuffer, f->Data + f->Pos, n);
    f->Pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t AHandle, toff_t AOffset, int AWhence) {
    auto* f = static_cast<TMemoryFile*>(AHandle);
    toff_t base = 0;
    if (AWhence == SEEK_CUR) base = f->Pos;
    if (AWhence == SEEK_END) base = f->Size;
    // toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps
    // back to the intended place: from 100, an offset of -10 gives 90. SEEK_SET leaves the base at
    // 0.
    f->Pos = base + AOffset;
    return f->Pos;
}

// The bytes belong to the caller, so closing has nothing to release.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t AHandle) { return static_cast<TMemoryFile*>(AHandle)->Size; }

// Gives libtiff the caller's bytes directly, without a copy. The const is cast away because the
// callback's signature asks for a plain pointer, and UnmapProc has nothing to undo.
int MapProc(thandle_t AHandle, void** ABase, toff_t* ASize) {
    auto* f = static_cast<TMemoryFile*>(AHandle);
    *ABase = const_cast<std::uint8_t*>(f->Data);
    *ASize = f->Size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports for this file; warnings are dropped. Returning 1 keeps
// libtiff's process-wide handlers (standard error) out of it.
int OnError(TIFF*, void* AUserData, const char* AModule, const char* AFormat, va_list AArgs) {
    auto* text = static_cast<std::string*>(AUserData);
    if (text->empty()) {
        // Longer messages are cut to 299 characters; the module name is put in front afterwards
        // and does not count.
        char buffer[300];
        std::vsnprintf(buffer, sizeof buffer, AFormat, AArgs);
        *text = AModule ? std::string(AModule) + ": " + buffer : std::string(buffer);
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TOptionsFree {
    void operator()(TIFFOpenOptions* AOptions) const { TIFFOpenOptionsFree(AOptions); }
};
struct TTiffClose {
    void operator()(TIFF* ATiff) const { TIFFClose(ATiff); }
};

// libtiff's RGBA state, ended with this object.
class TRgbaImage {
public:
    TRgbaImage(TIFF* ATiff, std::string& AError) {
        char message[1024] = {};
        // The 1 is libtiff's stop-on-error flag: a strip or tile that fails to decode makes the
        // later TIFFRGBAImageGet fail instead of carrying on. The text caught by OnError is
        // preferred to libtiff's message buffer when there is one.
        if (!TIFFRGBAImageOK(ATiff, message) || !TIFFRGBAImageBegin(&Image, ATiff, 1, message))
            throw EInvalidGraphic(std::string("TIFF image is not valid: ") + (AError.empty() ? message : AError));
        Begun = true;
    }
    ~TRgbaImage() {
        if (Begun) TIFFRGBAImageEnd(&Image);
    }
    TRgbaImage(const TRgbaImage&) = delete;
    TRgbaImage& operator=(const TRgbaImage&) = delete;

    TIFFRGBAImage Image{};
    bool Begun = false;
};

// True when the directory's first offset, or a strip or tile, lies beyond the data.
bool FirstDirectoryBeyondEnd(const std::uint8_t* AData, std::size_t ASize) {
    if (ASize < 8) return true;
    const bool little = AData[0] == 'I';
    auto read = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(AData[at + (little ? i : bytes - 1 - i)]) << (8 * i);
        return v;
    };
    // Version 43 marks BigTIFF, whose first directory offset is 8 bytes at position 8; the classic
    // header has 4 bytes at position 4.
    const bool big = read(2, 2) == 43;
    // The size test must come first, since the read touches bytes 8 to 15.
    if (big) return ASize < 16 || read(8, 8) >= ASize;
    return read(4, 4) >= ASize;
}

bool PixelDataBeyondEnd(TIFF* ATiff, std::size_t ASize) {
    const std::uint32_t count = TIFFIsTiled(ATiff) ? TIFFNumberOfTiles(ATiff) : TIFFNumberOfStrips(ATiff);
    for (std::uint32_t i = 0; i < count; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(ATiff, i, &err);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(ATiff, i, &err);
        // The offset is compared first so that ASize - offset cannot wrap. With 1000 bytes of
        // data, a strip at 900 that claims 200 is beyond the end, because 200 > 100. Entries of
        // zero bytes are passed over.
        if (!err && bytes > 0 && (offset > ASize || bytes > ASize - offset)) return true;
    }
    return false;
}

// How the RGBA rows become the bitmap's pixels.
enum class TTarget { Palette, Grey, Colour, Opaque32, StraightAlpha, PremultipliedAlpha };

// Alpha is tested before everything else, so a palette or grey picture with an alpha sample is
// composited in 32 bits and loses its 8-bit form.
TTarget TargetOf(const TIFFRGBAImage& AImage) {
    const bool grey = AImage.photometric == PHOTOMETRIC_MINISBLACK || AImage.photometric == PHOTOMETRIC_MINISWHITE;
    if (AImage.alpha == EXTRASAMPLE_ASSOCALPHA || AImage.alpha == EXTRASAMPLE_UNASSALPHA)
        // libtiff multiplies unassociated colour alpha in itself, but leaves grey as stored.
        return grey && AImage.alpha == EXTRASAMPLE_UNASSALPHA ? TTarget::StraightAlpha : TTarget::PremultipliedAlpha;
    // An index has to fit the bitmap's single byte per pixel; palette pictures with deeper samples
    // fall through to Colour.
    if (AImage.photometric == PHOTOMETRIC_PALETTE && AImage.bitspersample <= 8) return TTarget::Palette;
    if (grey) return TTarget::Grey;
    if (AImage.photometric == PHOTOMETRIC_SEPARATED) return TTarget::Opaque32;
    return TTarget::Colour;
}

// The colour map as libtiff converts it (8-bit values once the RGBA state has begun).
std::vector<std::uint32_t> PaletteOf(const TIFFRGBAImage& AImage) {
    // One entry for each possible sample value: 4 bits give 16 entries, 8 bits give 256.
    std::vector<std::uint32_t> palette(std::size_t(1) << AImage.bitspersample);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = std::uint32_t(AImage.redcmap[i] & 0xFF) << 16 | std::uint32_t(AImage.greencmap[i] & 0xFF) << 8 |
                     (AImage.bluecmap[i] & 0xFF);
    return palette;
}

// RGBA rows (libtiff's packed ABGR) into the bitmap's rows [AFirst, AFirst + ARows).
class TRowWriter {
public:
    TRowWriter(TTarget ATarget, const std::vector<std::uint32_t>& APalette) : FTarget(ATarget) {
        // emplace keeps the first entry of a repeated colour. With black at 0 and 2, pixels stored
        // as 2 come out as 0, which shows the same colour. The cast holds because TargetOf admits
        // at most 256 entries.
        for (std::size_t i = 0; i < APalette.size(); ++i) FIndexOf.emplace(APalette[i], static_cast<std::uint8_t>(i));
    }

    // Converts one row. ARow must have room for AWidth pixels of the format the loader chose for
    // the same target: 1, 3 or 4 bytes each.
    void Write(const std::uint32_t* ARgba, int AWidth, std::uint8_t* ARow) {
        switch (FTarget) {
            case TTarget::Palette:
                for (int x = 0; x < AWidth; ++x) ARow[x] = IndexOf(Rgb(ARgba[x]));
                break;
            case TTarget::Grey:
                // Red, green and blue are equal in a grey picture's RGBA, so one of them is
                // enough.
                for (int x = 0; x < AWidth; ++x) ARow[x] = static_cast<std::uint8_t>(TIFFGetR(ARgba[x]));
                break;
            case TTarget::Colour:
                for (int x = 0; x < AWidth; ++x, ARow += 3) {
                    ARow[0] = static_cast<std::uint8_t>(TIFFGetB(ARgba[x]));
                    ARow[1] = static_cast<std::uint8_t>(TIFFGetG(ARgba[x]));
                    ARow[2] = static_cast<std::uint8_t>(TIFFGetR(ARgba[x]));
                }
                break;
            case TTarget::Opaque32:
            case TTarget::StraightAlpha:
            case TTarget::PremultipliedAlpha: {
                // A second pointer does the walking, because the compositing below needs ARow
                // still at the start of the row.
                std::uint8_t* row = ARow;
                for (int x = 0; x < AWidth; ++x, row += 4) {
                    row[0] = static_cast<std::uint8_t>(TIFFGetB(ARgba[x]));
                    row[1] = static_cast<std::uint8_t>(TIFFGetG(ARgba[x]));
                    row[2] = static_cast<std::uint8_t>(TIFFGetR(ARgba[x]));
                    row[3] = FTarget == TTarget::Opaque32 ? 0xFF : static_cast<std::uint8_t>(TIFFGetA(ARgba[x]));
                }
                if (FTarget == TTarget::StraightAlpha) StraightOverWhite(ARow, static_cast<std::size_t>(AWidth));
                if (FTarget == TTarget::PremultipliedAlpha) PremultipliedOverWhite(ARow, static_cast<std::size_t>(AWidth));
                break;
            }
        }
    }

private:
    // Reorders libtiff's packing, which has red in the lowest byte, into the palette's 0xRRGGBB
    // and drops alpha: 0xFF030201 becomes 0x010203. Without this the lookups would not match the
    // keys.
    static std::uint32_t Rgb(std::uint32_t AAbgr) {
        return std::uint32_t(TIFFGetR(AAbgr)) << 16 | std::uint32_t(TIFFGetG(AAbgr)) << 8 | TIFFGetB(AAbgr);
    }
    // Runs of one colour are the rule in palette pictures: the last answer is kept.
    std::uint8_t IndexOf(std::uint32_t ARgb) {
        if (ARgb != FLastRgb) {
            const auto it = FIndexOf.find(ARgb);
            // A colour that is not in the palette falls back to index 0.
            FLastIndex = it == FIndexOf.end() ? 0 : it->second;
            FLastRgb = ARgb;
        }
        return FLastIndex;
    }

    TTarget FTarget;
    std::unordered_map<std::uint32_t, std::uint8_t> FIndexOf;
    // Rgb leaves the top byte zero, so no pixel can equal this start value and the first one is
    // looked up.
    std::uint32_t FLastRgb = 0xFFFFFFFFu;
    std::uint8_t FLastIndex = 0;
};

// Picks how many rows to decode at once. AHeight must be at least 1, which the loader has checked
// by then.
std::uint32_t BandRows(TIFF* ATiff, std::uint32_t AHeight) {
    std::uint32_t unit = 0;
    if (TIFFIsTiled(ATiff))
        TIFFGetField(ATiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(ATiff, TIFFTAG_ROWSPERSTRIP, &unit);
    // A file without a rows-per-strip tag yields libtiff's huge default, which is cut to the
    // picture height here. The lower bound keeps a zero from reaching the division.
    unit = std::clamp<std::uint32_t>(unit, 1, AHeight);
    // Whole strips per band: libtiff decodes a strip from its start for every band it meets.
    const std::uint32_t rows = (kBandRows + unit - 1) / unit * unit;
    return std::min(rows, AHeight);
}

}  // namespace

void LoadTiffFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap) {
    const char* type = PictureTypeOf(AData, ASize);
    if (!type || std::strcmp(type, "TIFF") != 0)
        throw EInvalidGraphic("TIFF image is not valid: no TIFF header" + RealTypeNote(AData, ASize, "TIFF"));
    if (FirstDirectoryBeyondEnd(AData, ASize)) throw EInvalidGraphic(kTiffTruncatedText);

    // The error text, the options and the memory file are declared before the TIFF handle, so they
    // are destroyed after it; libtiff holds the addresses of the text and the file.
    std::string error;
    std::unique_ptr<TIFFOpenOptions, TOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, nullptr);
    TMemoryFile file{AData, static_cast<toff_t>(ASize), 0};
    std::unique_ptr<TIFF, TTiffClose> tiff(TIFFClientOpenExt("TIFF", "r", &file, ReadProc, WriteProc, SeekProc,
                                                             CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
    if (!tiff) throw EInvalidGraphic("TIFF image is not valid: " + error);

    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    if (width == 0 || height == 0) throw EInvalidGraphic("TIFF image is not valid: no picture size");
    CheckPictureSize(width, height);
    if (samples > kMaxSamplesPerPixel) throw EInvalidGraphic("TIFF image is not valid: too many samples per pixel");
    // Tested before decoding, so that cut data is reported as truncated and not with whatever
    // message the decoder would give.
    if (PixelDataBeyondEnd(tiff.get(), ASize)) throw EInvalidGraphic(kTiffTruncatedText);

    // Declared after the handle, so the RGBA state is ended before the file it refers to is
    // closed.
    TRgbaImage rgba(tiff.get(), error);
    TIFFRGBAImage& image = rgba.Image;
    // Rows as stored, top row first: the orientation is applied afterwards like any other.
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;

    const TTarget target = TargetOf(image);
    TBitmap out;
    switch (target) {
        case TTarget::Palette:
        case TTarget::Grey: out.NewPicture(pf8bit, int(width), int(height)); break;
        case TTarget::Colour: out.NewPicture(pf24bit, int(width), int(height)); break;
        default: out.NewPicture(pf32bit, int(width), int(height)); break;
    }
    const std::vector<std::uint32_t> palette = target == TTarget::Palette ? PaletteOf(image) : std::vector<std::uint32_t>();
    if (target == TTarget::Palette) out.SetPalette(palette);
    if (target == TTarget::Grey) out.SetPalette(GreyPalette());

    TRowWriter writer(target, palette);
    const std::uint32_t band = BandRows(tiff.get(), height);
    // One band's worth of pixels, reused for each band; the last band may fill just a part of it.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
    for (std::uint32_t first = 0; first < height; first += band) {
        const std::uint32_t rows = std::min(band, height - first);
        // Selects the stored row at which libtiff starts, so raster row r is picture row first +
        // r. A height of 700 with bands of 300 is read as 300, 300 and 100 rows.
        image.row_offset = static_cast<int>(first);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows))
            throw EInvalidGraphic("TIFF image is not valid: " + (error.empty() ? std::string("unreadable pixel data") : error));
        for (std::uint32_t r = 0; r < rows; ++r)
            writer.Write(raster.data() + static_cast<std::size_t>(r) * width, int(width), out.ScanLine(int(first + r)));
    }
    // Needs the complete picture, since turning it can move pixels between bands.
    OrientUpright(out, orientation);
    ABitmap.Assign(std::move(out));
}

void LoadTiffFile(const std::filesystem::path& AFileName, TBitmap& ABitmap) {
    const std::vector<std::uint8_t> data = ReadWholeFile(AFileName);
    LoadTiffFromMemory(data.data(), data.size(), ABitmap);
}

}  // namespace tk
