/*
 * Walks the boxes of a HEIF file in memory and collects the picture sizes they declare, without
 * decoding any pixels. Walk goes down through meta, iprp and ipco; hvcC boxes pass to ReadHvcc and
 * SpsSize, which parse the HEVC parameter sets bit by bit, while iinf, iloc and idat fill a TMeta
 * that ReadGrids resolves at the end of the level. The results gather in one TFound, from which
 * HeifCodedSizes builds its list. Failed reads travel as nullopt, so a broken part drops out and
 * what was found before it stays.
 */
#include "toolkit/HeifCodedSize.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace tk {
namespace {

using TSizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct TFound {
    TSizes Sps;                                           // coded pictures
    TSizes Grids;                                         // grid outputs
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Tiles;  // grid columns, rows
};

// Bits of a NAL unit's payload with the emulation prevention bytes (00 00 03) taken out.
class TBitReader {
public:
    // Copies the payload without its escape bytes, so that bit positions count real data only: 00
    // 00 03 01 becomes 00 00 01. FZeros is the current run of zeros and restarts after a dropped
    // 03, so the next escape needs two fresh zeros.
    TBitReader(const std::uint8_t* AData, std::size_t ASize) {
        for (std::size_t i = 0; i < ASize; ++i) {
            if (i >= 2 && AData[i] == 3 && AData[i - 1] == 0 && AData[i - 2] == 0 && FZeros >= 2) {
                FZeros = 0;
                continue;
            }
            FZeros = AData[i] == 0 ? FZeros + 1 : 0;
            FBytes.push_back(AData[i]);
        }
    }
    // Reads the most significant bit first. Bits(0) yields 0 and consumes nothing, which Ue relies
    // on for a code without leading zeros.
    std::optional<std::uint32_t> Bits(int ACount) {
        std::uint32_t v = 0;
        for (int i = 0; i < ACount; ++i) {
            if (FPos >= FBytes.size() * 8) return std::nullopt;
            v = v << 1 | ((FBytes[FPos / 8] >> (7 - FPos % 8)) & 1);
            ++FPos;
        }
        return v;
    }
    // The position moves even when it passes the end. A later read of one or more bits then fails,
    // so SpsSize can ignore the result of its first skip.
    bool Skip(std::size_t ACount) {
        FPos += ACount;
        return FPos <= FBytes.size() * 8;
    }
    // Exp-Golomb ue(v), at most 32 bits of value.
    std::optional<std::uint32_t> Ue() {
        // Counts the leading zeros, then reads as many bits after the 1: 00101 has two zeros and
        // the rest 01, giving 4 - 1 + 1 = 4. With at most 31 zeros the largest result is 2^32 - 2,
        // which still fits.
        int zeros = 0;
        for (;;) {
            const auto bit = Bits(1);
            if (!bit) return std::nullopt;
            if (*bit) break;
            if (++zeros > 31) return std::nullopt;
        }
        const auto rest = Bits(zeros);
        if (!rest) return std::nullopt;
        return static_cast<std::uint32_t>((std::uint64_t(1) << zeros) - 1 + *rest);
    }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FPos = 0;
    int FZeros = 0;
};

// pic_width_in_luma_samples and pic_height_in_luma_samples of an SPS NAL unit (header included).
std::optional<std::pair<std::uint32_t, std::uint32_t>> SpsSize(const std::uint8_t* ANal, std::size_t ASize) {
    // The NAL header takes two bytes, with the type in bits 1 to 6 of the first: 0x42 >> 1 is 33,
    // an SPS. Units of other types leave here.
    if (ASize < 3 || ((ANal[0] >> 1) & 0x3F) != 33) return std::nullopt;
    TBitReader r(ANal + 2, ASize - 2);
    r.Skip(4);  // sps_video_parameter_set_id
    const auto subLayers = r.Bits(3);
    if (!subLayers || !r.Skip(1)) return std::nullopt;
    // profile_tier_level: 88 bits of general profile, 8 of level, then the sub-layers'.
    if (!r.Skip(96)) return std::nullopt;
    bool profile[8] = {}, level[8] = {};
    for (std::uint32_t i = 0; i < *subLayers; ++i) {
        const auto p = r.Bits(1), l = r.Bits(1);
        if (!p || !l) return std::nullopt;
        profile[i] = *p, level[i] = *l;
    }
    // Padding stands in for the absent sub-layers, so the flags fill 16 bits: 3 sub-layers give 6
    // flag bits and 10 of padding. With no sub-layers there is no padding either.
    if (*subLayers > 0 && !r.Skip(2 * (8 - *subLayers))) return std::nullopt;
    for (std::uint32_t i = 0; i < *subLayers; ++i)
        if (!r.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0))) return std::nullopt;
    if (!r.Ue()) return std::nullopt;  // sps_seq_parameter_set_id
    const auto chroma = r.Ue();
    // Chroma format 3 (4:4:4) has one more flag bit before the width; without this skip both sizes
    // would be read one bit off.
    if (!chroma || (*chroma == 3 && !r.Skip(1))) return std::nullopt;
    const auto w = r.Ue(), h = r.Ue();
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

std::uint32_t Big32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

// The SPS sizes of one 'hvcC' box's payload.
void ReadHvcc(const std::uint8_t* AData, std::size_t ASize, TFound& AOut) {
    if (ASize < 23) return;
    std::size_t at = 23;
    const unsigned arrays = AData[22];
    for (unsigned a = 0; a < arrays && at + 3 <= ASize; ++a) {
        const unsigned count = unsigned(AData[at + 1]) << 8 | AData[at + 2];
        at += 3;
        for (unsigned n = 0; n < count && at + 2 <= ASize; ++n) {
            const std::size_t length = std::size_t(AData[at]) << 8 | AData[at + 1];
            at += 2;
            // at is no larger than ASize here, so the subtraction cannot wrap. A length past the
            // end stops the box but keeps the sizes already found.
            if (length > ASize - at) return;
            if (const auto size = SpsSize(AData + at, length)) AOut.Sps.push_back(*size);
            at += length;
        }
    }
}

// Big-endian fields of a box's body, bounds-checked.
class TFields {
public:
    TFields(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
    // FPos never passes FSize, so the remainder cannot wrap. A failed read moves nothing, and
    // Read(0) succeeds with 0, which ReadIloc needs for fields whose declared width is zero.
    std::optional<std::uint64_t> Read(int ABytes) {
        if (ABytes < 0 || ABytes > 8 || std::size_t(ABytes) > FSize - FPos) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < ABytes; ++i) v = v << 8 | FData[FPos++];
        return v;
    }
    std::size_t Pos() const { return FPos; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

struct TExtent {
    int Construction;  // 0: in the file, 1: in idat
    std::uint64_t Offset;
};

struct TMeta {
    std::set<std::uint32_t> GridItems;
    std::map<std::uint32_t, TExtent> FirstExtent;
    const std::uint8_t* Idat = nullptr;
    std::size_t IdatSize = 0;
};

// A box at AData: its type, body and whole size; nullopt when it does not fit.
struct TBox {
    const char* Type;
    const std::uint8_t* Body;
    std::size_t BodySize, Size;
};

std::optional<TBox> BoxAt(const std::uint8_t* AData, std::size_t ASize) {
    if (ASize < 8) return std::nullopt;
    std::uint64_t size = Big32(AData);
    std::size_t header = 8;
    // Size 1 means that the real size follows in 64 bits, for a header of 16 bytes; size 0 means
    // that the box runs to the end of the given range.
    if (size == 1) {
        if (ASize < 16) return std::nullopt;
        size = std::uint64_t(Big32(AData + 8)) << 32 | Big32(AData + 12);
        header = 16;
    } else if (size == 0) {
        size = ASize;
    }
    // The lower bound keeps the body size from wrapping and makes loops that step by Size move
    // forward; the upper bound keeps their position within the range.
    if (size < header || size > ASize) return std::nullopt;
    return TBox{reinterpret_cast<const char*>(AData + 4), AData + header, static_cast<std::size_t>(size) - header,
                static_cast<std::size_t>(size)};
}

// The 'grid' items of an iinf box (entries 'infe' of version 2 or 3).
void ReadIinf(const std::uint8_t* ABody, std::size_t ASize, TMeta& AMeta) {
    TFields f(ABody, ASize);
    const auto version = f.Read(1);
    if (!version || !f.Read(3) || !f.Read(*version == 0 ? 2 : 4)) return;
    std::size_t at = f.Pos();
    while (const auto box = BoxAt(ABody + at, ASize - at)) {
        if (std::memcmp(box->Type, "infe", 4) == 0) {
            TFields e(box->Body, box->BodySize);
            const auto v = e.Read(1);
            if (v && *v >= 2 && e.Read(3)) {
                // The id and a 16-bit field come before the item type: in version 2 that is 1 + 3
                // + 2 + 2 bytes, so the type starts at byte 8 of the body.
                const auto id = e.Read(*v == 2 ? 2 : 4);
                if (id && e.Read(2) && box->BodySize >= e.Pos() + 4 &&
                    std::memcmp(box->Body + e.Pos(), "grid", 4) == 0)
                    AMeta.GridItems.insert(static_cast<std::uint32_t>(*id));
            }
        }
        at += box->Size;
    }
}

// Where each item's data starts (its first extent), from an iloc box.
void ReadIloc(const std::uint8_t* ABody, std::size_t ASize, TMeta& AMeta) {
    TFields f(ABody, ASize);
    const auto version = f.Read(1);
    if (!version || *version > 2 || !f.Read(3)) return;
    const auto sizes1 = f.Read(1), sizes2 = f.Read(1);
    if (!sizes1 || !sizes2) return;
    // Each half byte is a field width in bytes: 0x44 means 4-byte offsets and 4-byte lengths. Read
    // refuses widths above 8.
    const int offsetSize = int(*sizes1 >> 4), lengthSize = int(*sizes1 & 15), baseSize = int(*sizes2 >> 4);
    const int indexSize = *version >= 1 ? int(*sizes2 & 15) : 0;
    const auto count = f.Read(*version < 2 ? 2 : 4);
    if (!count) return;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto id = f.Read(*version < 2 ? 2 : 4);
        std::optional<std::uint64_t> method = 0;
        if (*version >= 1) method = f.Read(2);
        const auto reference = f.Read(2), base = f.Read(baseSize), extents = f.Read(2);
        if (!id || !method || !reference || !base || !extents) return;
        // All extents are read although only the first is kept, because the next item's entry
        // starts after the last of them.
        for (std::uint64_t e = 0; e < *extents; ++e) {
            if (indexSize > 0 && !f.Read(indexSize)) return;
            const auto offset = f.Read(offsetSize), length = f.Read(lengthSize);
            if (!offset || !length) return;
            if (e == 0) AMeta.FirstExtent[static_cast<std::uint32_t>(*id)] = {int(*method & 15), *base + *offset};
        }
    }
}

// The output size of each grid item: version, flags, rows − 1, columns − 1, then width and
// height in 16 bits (32 when flags bit 0 is set).
void ReadGrids(const std::uint8_t* AFile, std::size_t AFileSize, const TMeta& AMeta, TFound& AOut) {
    for (const std::uint32_t id : AMeta.GridItems) {
        const auto it = AMeta.FirstExtent.find(id);
        if (it == AMeta.FirstExtent.end()) continue;
        // libheif reads idat data without stopping at the box's end: so do we, up to the file's.
        const std::uint8_t* base = it->second.Construction == 1 ? AMeta.Idat : it->second.Construction == 0 ? AFile : nullptr;
        const std::size_t size = it->second.Construction == 1 && AMeta.Idat
                                     ? static_cast<std::size_t>(AFile + AFileSize - AMeta.Idat)
                                     : AFileSize;
        // Construction methods other than 0 and 1 have no base and are passed over. The offset
        // test also keeps the subtraction below from wrapping.
        if (!base || it->second.Offset >= size) continue;
        TFields g(base + it->second.Offset, size - static_cast<std::size_t>(it->second.Offset));
        const auto version = g.Read(1), flags = g.Read(1), rows = g.Read(1), columns = g.Read(1);
        if (!version || !flags || !rows || !columns) continue;
        const int bytes = (*flags & 1) ? 4 : 2;
        const auto w = g.Read(bytes), h = g.Read(bytes);
        if (w && h) AOut.Grids.emplace_back(static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h));
        // Recorded even when the width or height is cut off. Bytes 00 00 01 02 mean 2 rows and 3
        // columns, stored as {3, 2}.
        AOut.Tiles.emplace_back(static_cast<std::uint32_t>(*columns + 1), static_cast<std::uint32_t>(*rows + 1));
    }
}

// The boxes of [AData, AData + ASize): into meta (a full box) for its item boxes, and through
// iprp and ipco down to hvcC.
void Walk(const std::uint8_t* AFile, std::size_t AFileSize, const std::uint8_t* AData, std::size_t ASize, int ADepth,
          TFound& AOut) {
    std::size_t at = 0;
    TMeta meta;
    bool isMeta = false;
    // The path to hvcC is top level, meta, iprp, ipco, at depths 0 to 3. The limit also bounds the
    // recursion when boxes are nested deeper.
    while (ADepth < 4) {
        const auto box = BoxAt(AData + at, ASize - at);
        if (!box) break;
        if (std::memcmp(box->Type, "meta", 4) == 0 && box->BodySize >= 4) {
            Walk(AFile, AFileSize, box->Body + 4, box->BodySize - 4, ADepth + 1, AOut);
        } else if (std::memcmp(box->Type, "iprp", 4) == 0 || std::memcmp(box->Type, "ipco", 4) == 0) {
            Walk(AFile, AFileSize, box->Body, box->BodySize, ADepth + 1, AOut);
        } else if (std::memcmp(box->Type, "hvcC", 4) == 0) {
            ReadHvcc(box->Body, box->BodySize, AOut);
        } else if (std::memcmp(box->Type, "iinf", 4) == 0) {
            ReadIinf(box->Body, box->BodySize, meta);
            isMeta = true;
        } else if (std::memcmp(box->Type, "iloc", 4) == 0) {
            ReadIloc(box->Body, box->BodySize, meta);
            isMeta = true;
        } else if (std::memcmp(box->Type, "idat", 4) == 0) {
            meta.Idat = box->Body;
            meta.IdatSize = box->BodySize;
        }
        at += box->Size;
    }
    // A grid needs iinf, iloc and perhaps idat, which may stand in any order, so grids are
    // resolved only after the whole level has been read.
    if (isMeta) ReadGrids(AFile, AFileSize, meta, AOut);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> HeifCodedSizes(const std::uint8_t* AData, std::size_t ASize) {
    TFound found;
    if (AData) Walk(AData, ASize, AData, ASize, 0, found);
    TSizes sizes = found.Sps;
    sizes.insert(sizes.end(), found.Grids.begin(), found.Grids.end());
    // Every tile of a grid is decoded whole: columns × rows of the largest coded picture.
    std::uint64_t tileW = 0, tileH = 0;
    // The largest width and the largest height are taken separately and may come from different
    // parameter sets; without any, the tiles count as 0 × 0.
    for (const auto& [w, h] : found.Sps) tileW = std::max<std::uint64_t>(tileW, w), tileH = std::max<std::uint64_t>(tileH, h);
    // A grid of 3 columns and 2 rows with a largest picture of 512 × 512 adds 1536 × 1024. The
    // product is formed in 64 bits and capped, since a plain cast could wrap a huge claim into a
    // small one.
    for (const auto& [columns, rows] : found.Tiles)
        sizes.emplace_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(columns * tileW, 0xFFFFFFFFu)),
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(rows * tileH, 0xFFFFFFFFu)));
    return sizes;
}

}  // namespace tk
