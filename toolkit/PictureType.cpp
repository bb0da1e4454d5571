/*
 * Recognises a picture format by comparing the first bytes with known signatures, and turns the
 * result into a note for error texts.
 */
#include "toolkit/PictureType.h"

#include <cstring>

namespace tk {
namespace {

bool Has(const std::uint8_t* AData, std::size_t ASize, std::size_t AAt, const char* ABytes, std::size_t ACount) {
    // The length test comes first, so memcmp() never reads past the data. The count is explicit
    // because some signatures contain zero bytes, where a string function would stop.
    return ASize >= AAt + ACount && std::memcmp(AData + AAt, ABytes, ACount) == 0;
}

}  // namespace

const char* PictureTypeOf(const std::uint8_t* AData, std::size_t ASize) {
    if (!AData) return nullptr;
    if (Has(AData, ASize, 0, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (Has(AData, ASize, 0, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (Has(AData, ASize, 0, "GIF87a", 6) || Has(AData, ASize, 0, "GIF89a", 6)) return "GIF";
    // RIFF is a general container, so the form name at byte 8 has to match too; the size field
    // between them is skipped.
    if (Has(AData, ASize, 0, "RIFF", 4) && Has(AData, ASize, 8, "WEBP", 4)) return "WebP";
    if (Has(AData, ASize, 0, "II*\0", 4) || Has(AData, ASize, 0, "MM\0*", 4) || Has(AData, ASize, 0, "II+\0", 4) ||
        Has(AData, ASize, 0, "MM\0+", 4))
        return "TIFF";
    // The brand at byte 8 separates AVIF from HEIF; other "ftyp" files, such as videos, match
    // neither.
    if (Has(AData, ASize, 4, "ftyp", 4)) {
        if (Has(AData, ASize, 8, "avif", 4) || Has(AData, ASize, 8, "avis", 4)) return "AVIF";
        for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (Has(AData, ASize, 8, brand, 4)) return "HEIF";
    }
    if (Has(AData, ASize, 0, "BM", 2)) return "BMP";
    return nullptr;
}

std::string RealTypeNote(const std::uint8_t* AData, std::size_t ASize, const char* AExpected) {
    const char* type = PictureTypeOf(AData, ASize);
    // With a null AExpected any recognised type produces the note.
    if (!type || (AExpected && std::strcmp(type, AExpected) == 0)) return std::string();
    return std::string(" (the file is a ") + type + " picture)";
}

}  // namespace tk
