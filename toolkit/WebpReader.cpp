/*
 * Turns WebP bytes into an upright bitmap. Loading checks the signature, the header's picture size
 * and the claimed length, then picks one of two decoders by whether the picture is animated; both
 * fill a local bitmap in BGR or BGRA order. Alpha is then flattened over white, the EXIF
 * orientation is applied, and the result goes to the caller in the last step. Errors are thrown
 * before that step, so the caller's bitmap keeps its old content.
 */
#include "toolkit/WebpReader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Orientation.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/PictureType.h"
#include "toolkit/PixelRows.h"

namespace tk {
namespace {

[[noreturn]] void Raise(VP8StatusCode AStatus, const std::string& AReason) {
    // Truncated data has its own fixed text, so the reason is dropped here and a caller may pass
    // an empty one.
    if (AStatus == VP8_STATUS_NOT_ENOUGH_DATA) throw EInvalidGraphic(kWebpTruncatedText);
    throw EInvalidGraphic("WebP image is not valid: " + AReason);
}

const char* StatusText(VP8StatusCode AStatus) {
    switch (AStatus) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "broken bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        // Takes in the statuses without a text of their own, VP8_STATUS_NOT_ENOUGH_DATA among
        // them, whose text Raise does not use.
        default: return "cannot be decoded";
    }
}

struct TDemuxDelete {
    void operator()(WebPDemuxer* ADemux) const { WebPDemuxDelete(ADemux); }
};
struct TAnimDelete {
    void operator()(WebPAnimDecoder* ADecoder) const { WebPAnimDecoderDelete(ADecoder); }
};

// The EXIF chunk's orientation; 1 without one or when the container cannot be parsed.
int WebpOrientation(const std::uint8_t* AData, std::size_t ASize) {
    const WebPData data{AData, ASize};
    std::unique_ptr<WebPDemuxer, TDemuxDelete> demux(WebPDemux(&data));
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG)) return kOrientationUpright;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return kOrientationUpright;
    // The chunk's bytes are reached through the iterator, so they are read before it is released.
    const int orientation = ExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

// A still picture decoded straight into the bitmap's rows.
void DecodeStill(const std::uint8_t* AData, std::size_t ASize, const WebPBitstreamFeatures& AFeatures, TBitmap& AOut) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EInvalidGraphic("WebP image is not valid: decoder version mismatch");
    AOut.NewPicture(AFeatures.has_alpha ? pf32bit : pf24bit, AFeatures.width, AFeatures.height);
    config.output.colorspace = AFeatures.has_alpha ? MODE_BGRA : MODE_BGR;
    // libwebp writes into AOut's own rows instead of allocating, so NewPicture must come first,
    // and the stride and size below must describe that one block, starting at row 0.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = AOut.ScanLine(0);
    config.output.u.RGBA.stride = static_cast<int>(AOut.StrideBytes());
    config.output.u.RGBA.size = AOut.StrideBytes() * static_cast<std::size_t>(AFeatures.height);
    const VP8StatusCode status = WebPDecode(AData, ASize, &config);
    // Releases only what libwebp allocated itself; the external rows stay with AOut. It runs
    // before the status check so that a failed decode is cleaned up too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) Raise(status, StatusText(status));
}

// The first frame of an animation, on its canvas.
void DecodeFirstFrame(const std::uint8_t* AData, std::size_t ASize, const WebPBitstreamFeatures& AFeatures, TBitmap& AOut) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) throw EInvalidGraphic("WebP image is not valid: decoder version mismatch");
    options.color_mode = MODE_BGRA;
    const WebPData data{AData, ASize};
    std::unique_ptr<WebPAnimDecoder, TAnimDelete> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) Raise(VP8_STATUS_BITSTREAM_ERROR, "broken animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) Raise(VP8_STATUS_BITSTREAM_ERROR, "broken animation");
    CheckPictureSize(info.canvas_width, info.canvas_height);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame)
        Raise(VP8_STATUS_BITSTREAM_ERROR, "broken animation frame");
    const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
    AOut.NewPicture(AFeatures.has_alpha ? pf32bit : pf24bit, w, h);
    for (int y = 0; y < h; ++y) {
        // The canvas is packed at 4 bytes a pixel without row padding and belongs to the decoder,
        // so it is copied while the decoder lives. The cast comes first so that the product is
        // worked out in size_t.
        const std::uint8_t* s = frame + static_cast<std::size_t>(y) * w * 4;
        std::uint8_t* d = AOut.ScanLine(y);
        if (AFeatures.has_alpha) {
            std::memcpy(d, s, static_cast<std::size_t>(w) * 4);
        } else {
            // Drops each pixel's fourth byte, as pf24bit has no room for it.
            for (int x = 0; x < w; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
        }
    }
}

}  // namespace

void LoadWebpFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap) {
    // The null and length tests come first because the memcmp calls read up to byte 11.
    if (!AData || ASize < 12 || std::memcmp(AData, "RIFF", 4) != 0 || std::memcmp(AData + 8, "WEBP", 4) != 0)
        throw EInvalidGraphic("WebP image is not valid: no WebP signature" + RealTypeNote(AData, ASize, "WebP"));
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(AData, ASize, &features);
    if (status != VP8_STATUS_OK) Raise(status, StatusText(status));
    CheckPictureSize(features.width, features.height);
    // The RIFF header's size counts everything after its first 8 bytes.
    const std::size_t riffSize = std::size_t(AData[4]) | std::size_t(AData[5]) << 8 | std::size_t(AData[6]) << 16 |
                                 std::size_t(AData[7]) << 24;
    // A header size of 26 claims 34 bytes in all, so a 30-byte buffer is reported as truncated
    // before any pixel is decoded. Extra bytes after the claimed end are accepted.
    if (riffSize + 8 > ASize) Raise(VP8_STATUS_NOT_ENOUGH_DATA, "");

    TBitmap out;
    if (features.has_animation)
        DecodeFirstFrame(AData, ASize, features, out);
    else
        DecodeStill(AData, ASize, features, out);
    if (out.PixelFormat() == pf32bit)
        for (int y = 0; y < out.Height(); ++y) StraightOverWhite(out.ScanLine(y), static_cast<std::size_t>(out.Width()));
    OrientUpright(out, WebpOrientation(AData, ASize));
    ABitmap.Assign(std::move(out));
}

void LoadWebpFile(const std::filesystem::path& AFileName, TBitmap& ABitmap) {
    const std::vector<std::uint8_t> data = ReadWholeFile(AFileName);
    LoadWebpFromMemory(data.data(), data.size(), ABitmap);
}

}  // namespace tk
