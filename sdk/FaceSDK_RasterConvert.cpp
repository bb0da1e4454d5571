/*
 * Rewrites palette, 16-bit and 32-bit rasters as padded 24-bit rows. ConvertRasterToBgr24 checks
 * size, depth and row length first, then allocates the target, builds the colour table once and
 * passes each row to ConvertRow. ConvertRow does not repeat those checks, so it must not be called
 * without them. The target's block is held by a unique_ptr whose deleter returns it to the tracked
 * heap.
 */
#include "FaceSDK_RasterConvert.h"

#include <array>
#include <cstring>
#include <limits>

#include "toolkit/TrackedHeap.h"

void TBgr24Raster::Free::operator()(std::uint8_t* p) const { tk::HeapFree(p); }

// Rounds the row up to a multiple of 4: width 5 gives 15 + 3 = 18, 18 / 4 * 4 = 16 bytes. The sum
// is done in 32 bits, so AWidth * 3 + 3 must fit; ConvertRasterToBgr24 checks this beforehand in
// 64 bits.
TBgr24Raster::TBgr24Raster(std::int32_t AWidth, std::int32_t AHeight)
    : FWidth(AWidth), FHeight(AHeight), FLineBytes((AWidth * 3 + 3) / 4 * 4) {
    FData.reset(static_cast<std::uint8_t*>(
        tk::HeapAlloc(static_cast<std::size_t>(FLineBytes) * static_cast<std::size_t>(AHeight))));
}

namespace {

using Bgr = std::array<std::uint8_t, 3>;

// The palette as blue-green-red triples, padded with black to 256 entries so that every
// index of an 8-bit pixel has an entry.
std::array<Bgr, 256> PaletteTable(std::span<const std::uint32_t> palette) {
    std::array<Bgr, 256> table{};
    for (std::size_t i = 0; i < palette.size() && i < table.size(); ++i) {
        const std::uint32_t c = palette[i];
        // Blue is the lowest byte of an entry; the top byte is dropped.
        table[i] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                    static_cast<std::uint8_t>(c >> 16)};
    }
    return table;
}

// Repeating the high bits in the low ones spreads the values over the full range: 31 gives 248 | 7
// = 255, where a plain shift would stop at 248.
inline std::uint8_t Expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
// The same for six bits: 63 gives 252 | 3 = 255.
inline std::uint8_t Expand6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

void ConvertRow(const TRasterSource& s, const std::array<Bgr, 256>& pal, const std::uint8_t* in,
                std::uint8_t* out) {
    const std::int32_t w = s.Width;
    switch (s.BitCount) {
        case 1:
        case 4: {
            const int bits = s.BitCount;
            const int perByte = 8 / bits;
            const unsigned mask = (1u << bits) - 1u;
            for (std::int32_t x = 0; x < w; ++x) {
                // At 4 bits, pixel 3 lies in byte 3 / 2 = 1 with shift 8 − 4 * 2 = 0, the low
                // half. At 1 bit, pixel 32 lies in byte 4; when LineBytes is 4 that byte is
                // outside the row, so the index stays 0.
                const std::int32_t byte = x / perByte;
                unsigned index = 0;
                if (byte < s.LineBytes) {
                    const int shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
                    index = (in[byte] >> shift) & mask;
                }
                std::memcpy(out + 3 * x, pal[index].data(), 3);
            }
            break;
        }
        case 8:
            for (std::int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, pal[in[x]].data(), 3);
            break;
        case 16:
            for (std::int32_t x = 0; x < w; ++x) {
                // Putting the value together byte by byte, low byte first, depends on neither the
                // alignment of the row nor the byte order of the machine.
                const unsigned v = static_cast<unsigned>(in[2 * x]) | (static_cast<unsigned>(in[2 * x + 1]) << 8);
                std::uint8_t* o = out + 3 * x;
                o[0] = Expand5(v & 0x1F);
                if (s.Rgb555) {
                    o[1] = Expand5((v >> 5) & 0x1F);
                    o[2] = Expand5((v >> 10) & 0x1F);
                } else {
                    o[1] = Expand6((v >> 5) & 0x3F);
                    o[2] = Expand5((v >> 11) & 0x1F);
                }
            }
            break;
        default:  // 32: blue, green, red, fourth byte
            for (std::int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
            break;
    }
}

}  // namespace

TBgr24Raster ConvertRasterToBgr24(const TRasterSource& s) {
    // Widened to 64 bits so that the row sizes below cannot overflow while they are being checked.
    const std::int64_t w = s.Width, h = s.Height;
    if (!s.Data || w <= 0 || h <= 0 || s.LineBytes <= 0) return {};
    std::int64_t needed;  // bytes a row must hold
    switch (s.BitCount) {
        case 1:
        case 4: needed = 0; break;  // partial rows are read as far as they go
        case 8: needed = w; break;
        case 16: needed = 2 * w; break;
        case 32: needed = 4 * w; break;
        // A 24-bit source ends here too: DRAGfromBmp gives such rasters to the engines without
        // conversion.
        default: return {};
    }
    if (s.LineBytes < needed) return {};
    if ((3 * w + 3) / 4 * 4 > std::numeric_limits<std::int32_t>::max()) return {};

    TBgr24Raster out(s.Width, s.Height);
    const auto pal = PaletteTable(s.Palette);
    for (std::int32_t y = 0; y < s.Height; ++y) {
        std::uint8_t* row = out.Data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.LineBytes());
        ConvertRow(s, pal, s.Data + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.LineBytes), row);
        // The new block is uninitialised, so the padding is cleared here; at width 5 that is 16 −
        // 15 = 1 byte per row.
        std::memset(row + 3 * w, 0, static_cast<std::size_t>(out.LineBytes() - 3 * w));
    }
    return out;
}
