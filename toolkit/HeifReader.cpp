/*
 * Turns HEIF bytes into a TBitmap through libheif. LoadHeifFromMemory first checks the signature,
 * the top-level box sizes, the primary image's size and the coded sizes, and only then has libheif
 * decode. Check turns libheif's error results into exceptions, and unique_ptr deleters release its
 * objects on every exit. The pixels go row by row into a local bitmap that is handed to the
 * caller's as the last step, so a failure on the way leaves the caller's as it was.
 */
#include "toolkit/HeifReader.h"

#include <libheif/heif.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/HeifCodedSize.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/PictureType.h"
#include "toolkit/PixelRows.h"

namespace tk {
namespace {

// These deleters tie libheif's C objects to a scope. LoadHeifFromMemory declares context, handle,
// options and image in that order, so they are freed in reverse, the context last.
struct TContextFree {
    void operator()(heif_context* AContext) const { heif_context_free(AContext); }
};
struct THandleRelease {
    void operator()(heif_image_handle* AHandle) const { heif_image_handle_release(AHandle); }
};
struct TImageRelease {
    void operator()(heif_image* AImage) const { heif_image_release(AImage); }
};
struct TOptionsFree {
    void operator()(heif_decoding_options* AOptions) const { heif_decoding_options_free(AOptions); }
};

// The message is copied and loses its trailing white space before it is thrown; a null message
// becomes "unknown error".
void Check(const heif_error& AError) {
    if (AError.code == heif_error_Ok) return;
    if (AError.subcode == heif_suberror_End_of_data) throw EInvalidGraphic(kHeifTruncatedText);
    // Also a memory allocation error: libheif gives that code to a box whose claim passes its
    // own security limits (a side beyond 32768), which is the file's fault, not the machine's.
    std::string text = AError.message ? AError.message : "unknown error";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    throw EInvalidGraphic("HEIF image is not valid: " + text);
}

// Once per process: libheif registers its decoders (and is kept for the process's life).
void InitLibheif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// True when a top-level box claims more bytes than the file holds (a file cut short, or a box
// size that lies): libheif would report only what it then misses.
bool TopLevelBoxBeyondEnd(const std::uint8_t* AData, std::size_t ASize) {
    std::size_t at = 0;
    while (ASize - at >= 8) {
        std::uint64_t size = std::uint64_t(AData[at]) << 24 | std::uint64_t(AData[at + 1]) << 16 |
                             std::uint64_t(AData[at + 2]) << 8 | AData[at + 3];
        if (size == 0) return false;  // to the end of the file
        if (size == 1) {
            if (ASize - at < 16) return true;
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | AData[at + 8 + i];
        }
        if (size < 8) return false;  // not a box size: libheif's to judge
        // Compared in 64 bits before the cast below, so a huge claim cannot shrink to a small
        // step; the test also keeps at within ASize.
        if (size > ASize - at) return true;
        at += static_cast<std::size_t>(size);
    }
    // One to seven bytes left over cannot hold a box header and count as a cut: 30 bytes with a
    // single 24-byte box leave 6 and give true.
    return at != ASize;
}

// A null type counts as not HEIF; AVIF is let through as well.
bool LooksLikeHeif(const std::uint8_t* AData, std::size_t ASize) {
    const char* type = PictureTypeOf(AData, ASize);
    return type && (std::strcmp(type, "HEIF") == 0 || std::strcmp(type, "AVIF") == 0);
}

}  // namespace

void LoadHeifFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap) {
    if (!LooksLikeHeif(AData, ASize))
        throw EInvalidGraphic("HEIF image is not valid: no HEIF file type" + RealTypeNote(AData, ASize, "HEIF"));
    if (TopLevelBoxBeyondEnd(AData, ASize)) throw EInvalidGraphic(kHeifTruncatedText);
    InitLibheif();
    std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context) throw std::bad_alloc();
    // libheif reads AData in place, so the buffer must stay valid until the context is freed at
    // the end of this function.
    Check(heif_context_read_from_memory_without_copy(context.get(), AData, ASize, nullptr));
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, THandleRelease> handle(rawHandle);
    CheckPictureSize(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    // What the coder will decode to, which the image boxes need not say.
    for (const auto& [w, h] : HeifCodedSizes(AData, ASize)) CheckPictureSize(w, h);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, TOptionsFree> options(heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    std::unique_ptr<heif_image, TImageRelease> image(rawImage);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    const int bytes = alpha ? 4 : 3;
    // Rows may be padded, so stride can exceed width * bytes; with a smaller one the copy below
    // would run past its row.
    if (!plane || width <= 0 || height <= 0 || stride < width * bytes ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw EInvalidGraphic("HEIF image is not valid: unexpected decoded layout");
    // The decoded size is checked again before the bitmap is allocated, as it need not equal what
    // the handle announced.
    CheckPictureSize(width, height);

    TBitmap out;
    out.NewPicture(alpha ? pf32bit : pf24bit, width, height);
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.ScanLine(y);
        // Copies the pixels without the row's padding. y is widened first, so the offset of a late
        // row in a large picture is not computed in int.
        std::memcpy(row, plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * bytes);
        SwapRedBlue(row, static_cast<std::size_t>(width), bytes);
        // Premultiplied colours already carry the alpha factor and straight ones do not, so each
        // kind needs its own blend over white.
        if (premultiplied)
            PremultipliedOverWhite(row, static_cast<std::size_t>(width));
        else if (alpha)
            StraightOverWhite(row, static_cast<std::size_t>(width));
    }
    ABitmap.Assign(std::move(out));
}

void LoadHeifFile(const std::filesystem::path& AFileName, TBitmap& ABitmap) {
    const std::vector<std::uint8_t> data = ReadWholeFile(AFileName);
    LoadHeifFromMemory(data.data(), data.size(), ABitmap);
}

}  // namespace tk
