/*
 * Keeps a picture as rows of packed pixels and converts it between its own pixel formats and Qt
 * images. A new picture goes through Allocate, which sets format, size, stride and rows together
 * and empties the palette, so a palette is set after it. SetPixelFormat takes the long way round:
 * DecodeToRgb32 unpacks the old rows to 32-bit colour, then FromQImage lets Qt reduce them to the
 * target format and packs them again. View and PaintView skip that and lay a QImage over the rows
 * where Qt has the same layout. FBits is null exactly when the width or height is 0, and the
 * methods test it for emptiness.
 */
#include "toolkit/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "toolkit/BmpReader.h"
#include "toolkit/PictureLimits.h"

namespace tk {
namespace {

// Bits one pixel takes in the stored rows. The 15-bit format still fills 16 bits, and a custom
// format takes its size from its masks, so AMasks matters for pfCustom only.
int FormatBits(TPixelFormat AFormat, const TColorMasks& AMasks) {
    switch (AFormat) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf32bit:
        case pfDevice: return 32;
        case pfCustom: return AMasks.BitCount;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// Gives 0 for formats without a palette, which makes SetPalette drop whatever it is handed.
std::size_t PaletteCapacity(TPixelFormat AFormat) {
    switch (AFormat) {
        case pf1bit: return 2;
        case pf4bit: return 16;
        case pf8bit: return 256;
        default: return 0;
    }
}

// Scales the bits of AValue under AMask to 0..255.
std::uint32_t MaskChannel(std::uint32_t AValue, std::uint32_t AMask) {
    // A zero mask would make max 0 and the division below divide by zero.
    if (AMask == 0) return 0;
    const int shift = std::countr_zero(AMask);
    // 64-bit, because v * 255 does not fit 32 bits for a wide mask.
    const std::uint64_t max = AMask >> shift;
    const std::uint64_t v = (AValue & AMask) >> shift;
    // Adding max / 2 rounds to nearest. With mask 0x03E0 the shift is 5 and max is 31; a channel
    // value of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
    return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
}

// Decoders from one pixel to 0x00RRGGBB (QRgb without alpha).
std::uint32_t Rgb555(std::uint16_t v) {
    const std::uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    // Repeating the top bits in the low ones stretches 0..31 to the full 0..255: 31 becomes 248 |
    // 7 = 255, and 16 becomes 128 | 4 = 132. A plain shift would leave white at 248.
    return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Green has six bits here, so it moves up by 2 and repeats its top two bits: 63 becomes 252 | 3 =
// 255.
std::uint32_t Rgb565(std::uint16_t v) {
    const std::uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// Both loaders build the value byte by byte, so the little-endian row layout holds on any
// processor and p needs no alignment.
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Load32(const std::uint8_t* p) {
    // Widened before shifting, as a byte promoted to int and shifted by 24 could reach the sign
    // bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The 16 colours of the classic 4-bit palette, 0x00RRGGBB.
constexpr std::uint32_t kStandard16[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

}  // namespace

TBitmap::TBitmap() : FCanvas(*this) {}

TBitmap::~TBitmap() = default;

// The canvas is built on this bitmap and not copied from AOther, since a canvas belongs to the
// bitmap it draws on. Its pen, brush and font are then carried over one by one.
TBitmap::TBitmap(const TBitmap& AOther) : FCanvas(*this) {
    Assign(AOther);
    FCanvas.Pen = AOther.FCanvas.Pen;
    FCanvas.Brush = AOther.FCanvas.Brush;
    FCanvas.Font = AOther.FCanvas.Font;
}

TBitmap::TBitmap(TBitmap&& AOther) noexcept : FCanvas(*this) {
    Assign(std::move(AOther));
    // AOther's canvas is still intact here: the move form of Assign empties the picture but does
    // not touch the canvas.
    FCanvas.Pen = AOther.FCanvas.Pen;
    FCanvas.Brush = AOther.FCanvas.Brush;
    FCanvas.Font = AOther.FCanvas.Font;
}

// Unlike the copy constructor, assignment leaves this canvas's pen, brush and font as they are.
TBitmap& TBitmap::operator=(const TBitmap& AOther) {
    Assign(AOther);
    return *this;
}

TBitmap& TBitmap::operator=(TBitmap&& AOther) noexcept {
    Assign(std::move(AOther));
    return *this;
}

int TBitmap::BitsPerPixel() const { return FormatBits(FFormat, FMasks); }

std::size_t TBitmap::RowPixelBytes() const {
    // Rounds up to whole bytes: 10 pixels of 1 bit take 2 bytes. Padding up to FStride is not
    // counted.
    return (static_cast<std::size_t>(FWidth) * BitsPerPixel() + 7) / 8;
}

std::uint8_t* TBitmap::ScanLine(int Y) {
    // The pointer returned stays valid until the rows are replaced, as by Allocate, Assign or
    // Clear.
    if (Y < 0 || Y >= FHeight || !FBits) throw std::out_of_range("Scan line index out of range");
    return FBits.get() + static_cast<std::size_t>(Y) * FStride;
}

const std::uint8_t* TBitmap::ScanLine(int Y) const {
    if (Y < 0 || Y >= FHeight || !FBits) throw std::out_of_range("Scan line index out of range");
    return FBits.get() + static_cast<std::size_t>(Y) * FStride;
}

void TBitmap::SetPalette(std::vector<std::uint32_t> APalette) {
    // The limit depends on the present format, so the format must be set before the palette.
    const std::size_t cap = PaletteCapacity(FFormat);
    if (APalette.size() > cap) APalette.resize(cap);
    // Clears the top byte, because the decoders OR their own alpha into the entry.
    for (auto& c : APalette) c &= 0xFFFFFF;
    FPalette = std::move(APalette);
}

// Works on locals until nothing can throw any more, so a refused size or a failed allocation
// leaves the old picture whole. AMasks may refer to this bitmap's own FMasks.
void TBitmap::Allocate(TPixelFormat AFormat, const TColorMasks& AMasks, int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0) throw std::invalid_argument("Bitmap size must not be negative");
    CheckPictureSize(AWidth, AHeight);
    // Rounds the row up to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, 16 bytes, of which 15 hold pixels.
    const std::size_t stride = (static_cast<std::size_t>(AWidth) * FormatBits(AFormat, AMasks) + 31) / 32 * 4;
    const std::size_t total = stride * static_cast<std::size_t>(AHeight);
    std::unique_ptr<std::uint8_t[]> bits;
    if (total > 0) bits = std::make_unique<std::uint8_t[]>(total);  // zero-filled
    if (bits && (AFormat == pf32bit || AFormat == pfDevice)) {
        // Qt reads these rows as 0xFFRRGGBB: keep the fourth byte opaque.
        for (std::size_t i = 3; i < total; i += 4) bits[i] = 0xFF;
    }
    FBits = std::move(bits);
    FFormat = AFormat;
    // Masks are kept for pfCustom only; other formats get the defaults, so stale masks do not
    // linger.
    FMasks = AFormat == pfCustom ? AMasks : TColorMasks{};
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = stride;
    FPalette.clear();
}

void TBitmap::NewPicture(TPixelFormat AFormat, int AWidth, int AHeight) {
    // Without masks each channel would decode to 0.
    if (AFormat == pfCustom) throw std::invalid_argument("A custom-mask bitmap needs its masks");
    Allocate(AFormat, TColorMasks{}, AWidth, AHeight);
}

void TBitmap::NewCustomPicture(const TColorMasks& AMasks, int AWidth, int AHeight) {
    if (AMasks.BitCount != 16 && AMasks.BitCount != 32)
        throw std::invalid_argument("Custom masks need 16 or 32 bits per pixel");
    Allocate(pfCustom, AMasks, AWidth, AHeight);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    // The new picture is built aside and moved in at the end, so an exception leaves the present
    // one unchanged.
    TBitmap fresh;
    fresh.Allocate(FFormat, FMasks, AWidth, AHeight);
    // Copied directly, as Allocate emptied it; the format is the same, so the palette already
    // fits.
    fresh.FPalette = FPalette;
    if (fresh.FBits) {
        // White for the new area; palette formats start at index 0 (already zero).
        std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        int whiteBytes = 0;
        switch (FFormat) {
            // Little-endian 0x7FFF: the unused top bit stays 0.
            case pf15bit: white[1] = 0x7F; whiteBytes = 2; break;
            case pf16bit: whiteBytes = 2; break;
            case pf24bit: whiteBytes = 3; break;
            case pf32bit:
            case pfDevice: whiteBytes = 4; break;
            case pfCustom: {
                // All mask bits set is full strength in each masked channel. Masks 0xF800, 0x07E0
                // and 0x001F join to 0xFFFF, and BitCount 16 uses the first two bytes of white.
                const std::uint32_t v = FMasks.Red | FMasks.Green | FMasks.Blue;
                for (int i = 0; i < 4; ++i) white[i] = static_cast<std::uint8_t>(v >> (8 * i));
                whiteBytes = FMasks.BitCount / 8;
                break;
            }
            default: break;
        }
        // Whole rows are painted white first and the common area is copied over them afterwards;
        // the other order would wipe the kept pixels.
        for (int y = 0; whiteBytes > 0 && y < AHeight; ++y) {
            std::uint8_t* row = fresh.ScanLine(y);
            for (int x = 0; x < AWidth; ++x) std::memcpy(row + x * whiteBytes, white, whiteBytes);
        }
        if (FBits) {
            const int rows = std::min(FHeight, AHeight);
            // Counts the narrower width only, so neither the old row is read nor the new one
            // written past its end.
            const std::size_t bytes = (static_cast<std::size_t>(std::min(FWidth, AWidth)) * BitsPerPixel() + 7) / 8;
            for (int y = 0; y < rows; ++y) std::memcpy(fresh.ScanLine(y), ScanLine(y), bytes);
        }
    }
    Assign(std::move(fresh));
}

void TBitmap::SetPixelFormat(TPixelFormat AFormat) {
    if (AFormat == FFormat) return;
    if (AFormat == pfCustom) throw std::invalid_argument("Cannot convert to a custom-mask format");
    // With no pixels to convert, only the format changes; a size such as 0 × 5 is kept.
    if (!FBits) {
        Allocate(AFormat, TColorMasks{}, FWidth, FHeight);
        return;
    }
    // The decoded image owns its memory, so FromQImage can replace the rows it was made from.
    FromQImage(DecodeToRgb32(), AFormat);
}

// Replaces this picture with AImage in AFormat. Qt does the colour reduction, and the Qt formats
// chosen match the stored row layout except for pf4bit, which is packed by hand. AImage must not
// lie over this bitmap's own rows, because Allocate releases them.
void TBitmap::FromQImage(const QImage& AImage, TPixelFormat AFormat) {
    QImage img;
    std::vector<std::uint32_t> palette;
    switch (AFormat) {
        case pfDevice:
        case pf32bit: img = AImage.convertToFormat(QImage::Format_RGB32); break;
        case pf24bit: img = AImage.convertToFormat(QImage::Format_BGR888); break;
        case pf16bit: img = AImage.convertToFormat(QImage::Format_RGB16); break;
        case pf15bit: img = AImage.convertToFormat(QImage::Format_RGB555); break;
        case pf8bit: img = AImage.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither); break;
        case pf4bit: {
            // Qt has no 4-bit format, so the image becomes 8-bit with a fixed table of 16 colours,
            // which keeps the indexes within 0..15. The table needs opaque alpha.
            QList<QRgb> table;
            for (auto c : kStandard16) table.push_back(0xFF000000u | c);
            img = AImage.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
            break;
        }
        case pf1bit: img = AImage.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither); break;
        case pfCustom: throw std::invalid_argument("Cannot convert to a custom-mask format");
    }
    // Qt reports a failed conversion by a null image instead of an exception.
    if (img.isNull()) throw std::bad_alloc();
    // Taken before Allocate but set after it, since Allocate empties the palette. Direct-colour
    // images have no table, which leaves the palette empty.
    for (QRgb c : img.colorTable()) palette.push_back(c & 0xFFFFFF);
    const int w = AImage.width(), h = AImage.height();
    Allocate(AFormat, TColorMasks{}, w, h);
    SetPalette(std::move(palette));
    for (int y = 0; y < h; ++y) {
        const uchar* src = img.constScanLine(y);
        std::uint8_t* dst = ScanLine(y);
        // Packs two indexes to a byte, the left pixel in the high nibble: 9 then 3 give 0x93. The
        // OR relies on the rows from Allocate being zero.
        if (AFormat == pf4bit) {
            for (int x = 0; x < w; ++x)
                dst[x >> 1] |= static_cast<std::uint8_t>((src[x] & 0x0F) << ((x & 1) ? 0 : 4));
        } else {
            // Copies the pixel bytes only, so the stride of Qt's rows does not have to equal
            // FStride.
            std::memcpy(dst, src, RowPixelBytes());
        }
    }
}

void TBitmap::Assign(const TBitmap& ASource) {
    // Nothing to do for itself, and the copy would only cost memory.
    if (&ASource == this) return;
    std::unique_ptr<std::uint8_t[]> bits;
    const std::size_t total = ASource.FStride * static_cast<std::size_t>(ASource.FHeight);
    if (ASource.FBits && total > 0) {
        // Not zeroed first, as the copy fills the whole block.
        bits = std::make_unique_for_overwrite<std::uint8_t[]>(total);
        std::memcpy(bits.get(), ASource.FBits.get(), total);
    }
    // The last step that can throw; the members change only after both copies exist, so a failure
    // leaves this bitmap as it was.
    auto palette = ASource.FPalette;
    FBits = std::move(bits);
    FPalette = std::move(palette);
    FFormat = ASource.FFormat;
    FMasks = ASource.FMasks;
    FWidth = ASource.FWidth;
    FHeight = ASource.FHeight;
    FStride = ASource.FStride;
}

void TBitmap::Assign(TBitmap&& ASource) {
    // Without this test the closing Clear would empty the very bitmap being assigned.
    if (&ASource == this) return;
    FBits = std::move(ASource.FBits);
    FPalette = std::move(ASource.FPalette);
    FFormat = ASource.FFormat;
    FMasks = ASource.FMasks;
    FWidth = ASource.FWidth;
    FHeight = ASource.FHeight;
    FStride = ASource.FStride;
    // Resets the size along with the rows that were taken, so the source does not claim pixels it
    // no longer has.
    ASource.Clear();
}

void TBitmap::Clear() {
    FBits.reset();
    FPalette.clear();
    FFormat = pfDevice;
    FMasks = TColorMasks{};
    FWidth = FHeight = 0;
    FStride = 0;
}

std::size_t TBitmap::CopyPixels(void* ADest, std::size_t AMaxBytes, int ALineBytes) const {
    if (!FBits || !ADest || ALineBytes <= 0) return 0;
    const std::size_t line = static_cast<std::size_t>(ALineBytes);
    const std::size_t rowBytes = std::min(RowPixelBytes(), line);
    auto* dest = static_cast<std::uint8_t*>(ADest);
    std::size_t copied = 0;
    for (int y = 0; y < FHeight; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * line;
        // Must come before the subtraction below, which would wrap around once offset exceeds
        // AMaxBytes.
        if (offset >= AMaxBytes) break;
        // With rows of 15 bytes, lines of 16 and room for 40, the rows go to 0, 16 and 32 and the
        // last is cut to 8 bytes: 38 are returned.
        const std::size_t n = std::min(rowBytes, AMaxBytes - offset);
        std::memcpy(dest + offset, ScanLine(y), n);
        copied += n;
    }
    return copied;
}

QImage TBitmap::DecodeToRgb32() const {
    if (!FBits || Empty()) return QImage();
    QImage out(FWidth, FHeight, QImage::Format_RGB32);
    if (out.isNull()) throw std::bad_alloc();
    std::uint32_t pal[256];
    // Filled to 256 entries with black after the palette's end, so any index a row can hold is
    // valid and the loops need no check.
    for (std::size_t i = 0; i < 256; ++i) pal[i] = 0xFF000000u | (i < FPalette.size() ? FPalette[i] : 0u);
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* s = ScanLine(y);
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        switch (FFormat) {
            case pf1bit:
                // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
                for (int x = 0; x < FWidth; ++x) d[x] = pal[(s[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case pf4bit:
                for (int x = 0; x < FWidth; ++x) d[x] = pal[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
                break;
            case pf8bit:
                for (int x = 0; x < FWidth; ++x) d[x] = pal[s[x]];
                break;
            case pf15bit:
                for (int x = 0; x < FWidth; ++x) d[x] = 0xFF000000u | Rgb555(Load16(s + 2 * x));
                break;
            case pf16bit:
                for (int x = 0; x < FWidth; ++x) d[x] = 0xFF000000u | Rgb565(Load16(s + 2 * x));
                break;
            case pf24bit:
                for (int x = 0; x < FWidth; ++x)
                    d[x] = 0xFF000000u | std::uint32_t(s[3 * x + 2]) << 16 | std::uint32_t(s[3 * x + 1]) << 8 | s[3 * x];
                break;
            case pf32bit:
            case pfDevice:
                for (int x = 0; x < FWidth; ++x) d[x] = 0xFF000000u | (Load32(s + 4 * x) & 0xFFFFFF);
                break;
            case pfCustom:
                for (int x = 0; x < FWidth; ++x) {
                    // The masks apply to the pixel as one little-endian number, so its width must
                    // follow BitCount.
                    const std::uint32_t v = FMasks.BitCount == 16 ? Load16(s + 2 * x) : Load32(s + 4 * x);
                    d[x] = 0xFF000000u | MaskChannel(v, FMasks.Red) << 16 | MaskChannel(v, FMasks.Green) << 8 |
                           MaskChannel(v, FMasks.Blue);
                }
                break;
        }
    }
    return out;
}

TColor TBitmap::Pixel(int X, int Y) const {
    if (X < 0 || X >= FWidth || Y < 0 || Y >= FHeight || !FBits) throw std::out_of_range("Pixel outside the bitmap");
    const std::uint8_t* s = ScanLine(Y);
    // Does the same as the filled table in DecodeToRgb32 for a single index: black beyond the
    // palette. The two decoders must stay in step.
    auto pal = [&](unsigned i) { return i < FPalette.size() ? FPalette[i] : 0u; };
    std::uint32_t rgb = 0;
    switch (FFormat) {
        case pf1bit: rgb = pal((s[X >> 3] >> (7 - (X & 7))) & 1); break;
        case pf4bit: rgb = pal((s[X >> 1] >> ((X & 1) ? 0 : 4)) & 0x0F); break;
        case pf8bit: rgb = pal(s[X]); break;
        case pf15bit: rgb = Rgb555(Load16(s + 2 * X)); break;
        case pf16bit: rgb = Rgb565(Load16(s + 2 * X)); break;
        case pf24bit: rgb = std::uint32_t(s[3 * X + 2]) << 16 | std::uint32_t(s[3 * X + 1]) << 8 | s[3 * X]; break;
        case pf32bit:
        case pfDevice: rgb = Load32(s + 4 * X) & 0xFFFFFF; break;
        case pfCustom: {
            const std::uint32_t v = FMasks.BitCount == 16 ? Load16(s + 2 * X) : Load32(s + 4 * X);
            rgb = MaskChannel(v, FMasks.Red) << 16 | MaskChannel(v, FMasks.Green) << 8 | MaskChannel(v, FMasks.Blue);
            break;
        }
    }
    // 0x00RRGGBB -> 0x00BBGGRR
    return (rgb & 0x00FF00) | (rgb >> 16 & 0xFF) | (rgb & 0xFF) << 16;
}

// True for the formats whose rows Qt can read and write in place. A format added here needs its
// case in QtFormat too.
bool TBitmap::QtPaintable() const {
    switch (FFormat) {
        case pfDevice:
        case pf15bit:
        case pf16bit:
        case pf24bit:
        case pf32bit: return true;
        default: return false;
    }
}

static QImage::Format QtFormat(TPixelFormat AFormat) {
    switch (AFormat) {
        case pf15bit: return QImage::Format_RGB555;
        case pf16bit: return QImage::Format_RGB16;
        case pf24bit: return QImage::Format_BGR888;
        // Serves pf32bit and pfDevice; palette and custom formats do not get here, since callers
        // ask QtPaintable first.
        default: return QImage::Format_RGB32;
    }
}

QImage TBitmap::View() const {
    if (!FBits || Empty()) return QImage();
    if (!QtPaintable()) return DecodeToRgb32();
    // The const pointer makes Qt treat the rows as read-only: changing the returned image makes it
    // copy them first. FStride is passed because it may exceed the pixel bytes.
    return QImage(static_cast<const uchar*>(FBits.get()), FWidth, FHeight, static_cast<qsizetype>(FStride),
                  QtFormat(FFormat));
}

QImage TBitmap::ToQImage() const {
    if (!QtPaintable()) return DecodeToRgb32();
    // View may lie over FBits; copy() gives the result its own memory, so it outlives changes to
    // this bitmap.
    QImage copy = View().copy();
    if (FBits && !Empty() && copy.isNull()) throw std::bad_alloc();
    return copy;
}

QImage TBitmap::PaintView() {
    if (!FBits || Empty() || !QtPaintable()) return QImage();
    // The non-const pointer lets painting on this image land in FBits. The image must be gone
    // before the rows are replaced.
    return QImage(static_cast<uchar*>(FBits.get()), FWidth, FHeight, static_cast<qsizetype>(FStride),
                  QtFormat(FFormat));
}

void TBitmap::LoadFromFile(const std::filesystem::path& AFileName) { LoadBmpFile(AFileName, *this); }

}  // namespace tk
