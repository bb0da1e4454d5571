// ExifOrientation (Orientation.h): the Orientation tag of an EXIF block, through libexif.
#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/Orientation.h"

namespace tk {
namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct TExifDataFree {
    void operator()(ExifData* AData) const { exif_data_unref(AData); }
};

bool StartsWithTiffHeader(const std::uint8_t* ABlock, std::size_t ASize) {
    return ASize >= 4 && ((ABlock[0] == 'I' && ABlock[1] == 'I' && ABlock[2] == 42 && ABlock[3] == 0) ||
                          (ABlock[0] == 'M' && ABlock[1] == 'M' && ABlock[2] == 0 && ABlock[3] == 42));
}

}  // namespace

int ExifOrientation(const std::uint8_t* ABlock, std::size_t ASize) {
    if (!ABlock || ASize < 8) return kOrientationUpright;
    // libexif reads a block that starts with the APP1 header; a bare TIFF structure gets one.
    std::vector<std::uint8_t> withHeader;
    if (StartsWithTiffHeader(ABlock, ASize)) {
        withHeader.reserve(ASize + sizeof kExifHeader);
        withHeader.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
        withHeader.insert(withHeader.end(), ABlock, ABlock + ASize);
        ABlock = withHeader.data();
        ASize = withHeader.size();
    } else if (ASize < sizeof kExifHeader || std::memcmp(ABlock, kExifHeader, sizeof kExifHeader) != 0) {
        return kOrientationUpright;
    }
    if (ASize > 0xFFFFFFFFu) return kOrientationUpright;  // libexif takes a 32-bit size
    std::unique_ptr<ExifData, TExifDataFree> data(exif_data_new());
    if (!data) return kOrientationUpright;
    // Read only what the file holds: libexif would otherwise fill in default tags.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(data.get(), ABlock, static_cast<unsigned int>(ASize));
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return kOrientationUpright;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : kOrientationUpright;
}

}  // namespace tk
