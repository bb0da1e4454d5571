#pragma once
// Picture fixtures of the further formats, made inside the tests and the fuzz seed generator
// with the formats' own libraries: PNG (libpng), WebP (libwebp), TIFF (libtiff), HEIF (libheif
// with its x265 encoder), EXIF blocks (libexif), and pictures stored turned for each of the
// eight orientations.
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/picture_fixtures.h"

// libx265, the HEIC fixtures' encoder, keeps a few blocks for the process's life; the leak
// checker of the sanitizer builds is not to count them as ours.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace fixtures {

// Interleaved 8-bit samples, rows top to bottom, no padding.
struct Picture {
    int Width = 0;
    int Height = 0;
    int Channels = 3;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    Bytes Pixels;
    const std::uint8_t* At(int x, int y) const { return Pixels.data() + (std::size_t(y) * Width + x) * Channels; }
    std::uint8_t* At(int x, int y) { return Pixels.data() + (std::size_t(y) * Width + x) * Channels; }
};

// A card on which every pixel's colour tells its place: red grows to the right, green
// downwards, blue marks a checkerboard of 1-pixel cells.
inline Picture Card(int w, int h, int channels = 3) {
    Picture p{w, h, channels, Bytes(std::size_t(w) * h * channels)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p.At(x, y);
            const std::uint8_t r = std::uint8_t(w > 1 ? x * 255 / (w - 1) : 0);
            const std::uint8_t g = std::uint8_t(h > 1 ? y * 255 / (h - 1) : 0);
            const std::uint8_t b = std::uint8_t((x + y) % 2 ? 200 : 40);
            if (channels <= 2) {
                q[0] = std::uint8_t((r + g + b) / 3);
            } else {
                q[0] = r, q[1] = g, q[2] = b;
            }
            if (channels == 2 || channels == 4) q[channels - 1] = std::uint8_t(255 - (x * 37 + y * 11) % 256);
        }
    return p;
}

// Coarse blocks for lossy coders: four quadrants red, green, blue, white, each w/2 × h/2, with a
// black corner block that shows which way the picture stands.
inline Picture Blocks(int w, int h) {
    Picture p{w, h, 3, QuadrantsRgb(w, h)};
    for (int y = 0; y < h / 4; ++y)
        for (int x = 0; x < w / 8; ++x) std::memset(p.At(x, y), 0, 3);
    return p;
}

// Squares of `tile` × `tile` pixels, each of its own colour: a JPEG of it at high quality keeps
// every colour when the squares meet the coder's 8 × 8 blocks.
inline Picture Tiles(int w, int h, int tile = 8) {
    Picture p{w, h, 3, Bytes(std::size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int tx = x / tile, ty = y / tile;
            std::uint8_t* q = p.At(x, y);
            q[0] = std::uint8_t(tx * 53 % 256), q[1] = std::uint8_t(ty * 71 % 256), q[2] = std::uint8_t((tx + ty) % 2 ? 230 : 30);
        }
    return p;
}

// Where upright pixel (x, y) lies in the stored picture for EXIF orientation o.
inline std::pair<int, int> StoredPlace(int o, int x, int y, int storedW, int storedH) {
    switch (o) {
        case 2: return {storedW - 1 - x, y};
        case 3: return {storedW - 1 - x, storedH - 1 - y};
        case 4: return {x, storedH - 1 - y};
        case 5: return {y, x};
        case 6: return {y, storedH - 1 - x};
        case 7: return {storedW - 1 - y, storedH - 1 - x};
        case 8: return {storedW - 1 - y, x};
        default: return {x, y};
    }
}

// The picture a camera would store for orientation o so that a viewer shows `upright`.
inline Picture StoredFor(int o, const Picture& upright) {
    const bool swap = o >= 5 && o <= 8;
    Picture s{swap ? upright.Height : upright.Width, swap ? upright.Width : upright.Height, upright.Channels,
              Bytes(upright.Pixels.size())};
    for (int y = 0; y < upright.Height; ++y)
        for (int x = 0; x < upright.Width; ++x) {
            const auto [sx, sy] = StoredPlace(o, x, y, s.Width, s.Height);
            std::memcpy(s.At(sx, sy), upright.At(x, y), std::size_t(upright.Channels));
        }
    return s;
}

// An EXIF block ("Exif\0\0" and a TIFF structure) whose IFD0 holds Orientation o, written by
// libexif; Motorola byte order on request. WithoutHeader drops the "Exif\0\0" prefix, as PNG's
// eXIf and WebP's EXIF chunks store it.
inline Bytes ExifBlock(int o, bool motorola = false) {
    ExifData* data = exif_data_new();
    const ExifByteOrder order = motorola ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
    exif_data_set_byte_order(data, order);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, order, ExifShort(o));
    exif_entry_unref(entry);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &buffer, &size);
    Bytes block(buffer, buffer + size);
    std::free(buffer);
    exif_data_unref(data);
    return block;
}

inline Bytes WithoutHeader(const Bytes& exif) { return Bytes(exif.begin() + 6, exif.end()); }

// A JPEG of the picture with an APP1 segment holding `exif` (nothing when empty).
inline Bytes EncodeJpegWithExif(const Picture& p, const Bytes& exif, int quality = 95) {
    JpegSpec s;
    s.Width = p.Width;
    s.Height = p.Height;
    s.In = p.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    s.Quality = quality;
    s.FullChroma = true;
    s.Pixels = p.Pixels;
    s.App1 = exif;
    return EncodeJpeg(s);
}

// ---- PNG ----

struct PngSpec {
    int Width = 0;
    int Height = 0;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    std::vector<png_color> Palette;
    Bytes PaletteAlpha;                       // tRNS of a palette picture
    std::optional<png_color_16> Transparent;  // tRNS of a grey or RGB picture
    std::vector<std::uint16_t> Samples;       // one value per sample, rows top to bottom
    Bytes Exif;                               // eXIf chunk (TIFF structure), none when empty
    bool ExifAfterPixels = false;
};

inline int PngChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

inline Bytes EncodePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not write the fixture");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(s.Width), png_uint_32(s.Height), s.BitDepth, s.ColorType,
                 s.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.Palette.empty()) png_set_PLTE(png, info, s.Palette.data(), int(s.Palette.size()));
    if (!s.PaletteAlpha.empty())
        png_set_tRNS(png, info, s.PaletteAlpha.data(), int(s.PaletteAlpha.size()), nullptr);
    if (s.Transparent) png_set_tRNS(png, info, nullptr, 0, &*s.Transparent);
    if (!s.Exif.empty() && !s.ExifAfterPixels)
        png_set_eXIf_1(png, info, png_uint_32(s.Exif.size()), const_cast<png_bytep>(s.Exif.data()));
    png_write_info(png, info);
    const int channels = PngChannels(s.ColorType);
    const std::size_t rowBytes = (std::size_t(s.Width) * channels * s.BitDepth + 7) / 8;
    std::vector<Bytes> rows(s.Height, Bytes(rowBytes, 0));
    for (int y = 0; y < s.Height; ++y)
        for (int i = 0; i < s.Width * channels; ++i) {
            const std::uint16_t v = s.Samples[std::size_t(y) * s.Width * channels + i];
            if (s.BitDepth == 16) {
                rows[y][2 * i] = std::uint8_t(v >> 8);
                rows[y][2 * i + 1] = std::uint8_t(v);
            } else if (s.BitDepth == 8) {
                rows[y][i] = std::uint8_t(v);
            } else {
                const std::size_t bit = std::size_t(i) * s.BitDepth;
                rows[y][bit / 8] |= std::uint8_t(v << (8 - s.BitDepth - bit % 8));
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    if (!s.Exif.empty() && s.ExifAfterPixels)
        png_set_eXIf_1(png, info, png_uint_32(s.Exif.size()), const_cast<png_bytep>(s.Exif.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An 8-bit PNG of the picture (grey, grey+alpha, RGB or RGBA by its channels).
inline Bytes EncodePng(const Picture& p, const Bytes& exif = {}) {
    PngSpec s;
    s.Width = p.Width;
    s.Height = p.Height;
    s.ColorType = p.Channels == 1   ? PNG_COLOR_TYPE_GRAY
                  : p.Channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                  : p.Channels == 3 ? PNG_COLOR_TYPE_RGB
                                    : PNG_COLOR_TYPE_RGB_ALPHA;
    s.Samples.assign(p.Pixels.begin(), p.Pixels.end());
    s.Exif = exif;
    return EncodePng(s);
}

// The CRC of a PNG chunk (type and data), so that a fixture can change a chunk and stay valid.
inline void FixPngCrc(Bytes& png, std::size_t chunkStart) {
    const std::uint32_t length = std::uint32_t(png[chunkStart]) << 24 | std::uint32_t(png[chunkStart + 1]) << 16 |
                                 std::uint32_t(png[chunkStart + 2]) << 8 | png[chunkStart + 3];
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = chunkStart + 4; i < chunkStart + 8 + length; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    const std::size_t at = chunkStart + 8 + length;
    for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(crc >> (24 - 8 * i));
}

// Where the chunk of the given type starts (its length field); npos when absent.
inline std::size_t FindPngChunk(const Bytes& png, const char* type) {
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
                                     std::uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        at += 12 + std::size_t(length);
    }
    return std::string::npos;
}

// ---- WebP ----

// Lossy (quality) or lossless WebP of an RGB or RGBA picture, with an EXIF chunk when given.
inline Bytes EncodeWebp(const Picture& p, bool lossless, int quality = 90, const Bytes& exif = {}) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    const int stride = p.Width * p.Channels;
    if (p.Channels == 4)
        size = lossless ? WebPEncodeLosslessRGBA(p.Pixels.data(), p.Width, p.Height, stride, &out)
                        : WebPEncodeRGBA(p.Pixels.data(), p.Width, p.Height, stride, float(quality), &out);
    else
        size = lossless ? WebPEncodeLosslessRGB(p.Pixels.data(), p.Width, p.Height, stride, &out)
                        : WebPEncodeRGB(p.Pixels.data(), p.Width, p.Height, stride, float(quality), &out);
    if (size == 0) throw std::runtime_error("libwebp could not write the fixture");
    Bytes file(out, out + size);
    WebPFree(out);
    if (exif.empty()) return file;
    WebPData image{file.data(), file.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPData chunk{exif.data(), exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData assembled;
    WebPDataInit(&assembled);
    WebPMuxAssemble(mux, &assembled);
    Bytes withExif(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return withExif;
}

// ---- TIFF ----

struct TiffSpec {
    int Width = 0;
    int Height = 0;
    int SamplesPerPixel = 3;
    int BitsPerSample = 8;
    int Photometric = PHOTOMETRIC_RGB;
    int ExtraSample = -1;  // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA for the last sample
    int Compression = COMPRESSION_NONE;
    int Orientation = ORIENTATION_TOPLEFT;
    bool Separate = false;           // one plane per sample
    int TileSize = 0;                // tiles of TileSize × TileSize instead of strips
    int RowsPerStrip = 0;            // 0: libtiff's default
    std::vector<std::uint16_t> ColorMap;  // red, green, blue, 2^bits entries each (palette)
    std::vector<std::uint16_t> Samples;   // one value per sample, contiguous, rows top to bottom
    bool SecondPage = false;              // another (different) page after the first
};

namespace detail {
struct TiffBuffer {
    Bytes Data;
    toff_t Pos = 0;
};
inline tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    auto* b = static_cast<TiffBuffer*>(h);
    const toff_t avail = b->Pos < b->Data.size() ? b->Data.size() - b->Pos : 0;
    const toff_t k = std::min<toff_t>(avail, toff_t(n));
    std::memcpy(buf, b->Data.data() + b->Pos, k);
    b->Pos += k;
    return tmsize_t(k);
}
inline tmsize_t TiffWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* b = static_cast<TiffBuffer*>(h);
    if (b->Pos + toff_t(n) > b->Data.size()) b->Data.resize(b->Pos + toff_t(n));
    std::memcpy(b->Data.data() + b->Pos, buf, std::size_t(n));
    b->Pos += toff_t(n);
    return n;
}
inline toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* b = static_cast<TiffBuffer*>(h);
    b->Pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->Pos : b->Data.size()) + off;
    return b->Pos;
}
inline int TiffClose(thandle_t) { return 0; }
inline toff_t TiffSize(thandle_t h) { return static_cast<TiffBuffer*>(h)->Data.size(); }
inline int TiffMap(thandle_t, void**, toff_t*) { return 0; }
inline void TiffUnmap(thandle_t, void*, toff_t) {}

inline void WriteTiffPage(TIFF* t, const TiffSpec& s) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(s.Height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(s.SamplesPerPixel));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(s.BitsPerSample));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(s.Photometric));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(s.Compression));
    TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(s.Orientation));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(s.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    if (s.Photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (s.ExtraSample >= 0) {
        const std::uint16_t extra = std::uint16_t(s.ExtraSample);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!s.ColorMap.empty()) {
        const std::size_t n = s.ColorMap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.ColorMap.data(), s.ColorMap.data() + n, s.ColorMap.data() + 2 * n);
    }
    if (s.TileSize > 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(s.TileSize));
        TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(s.TileSize));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(s.RowsPerStrip > 0 ? s.RowsPerStrip : TIFFDefaultStripSize(t, 0)));
    }
    // One plane per sample when separate; each plane's rows packed to whole bytes.
    const int planes = s.Separate ? s.SamplesPerPixel : 1;
    const int perPixel = s.Separate ? 1 : s.SamplesPerPixel;
    const std::size_t rowBytes = (std::size_t(s.Width) * perPixel * s.BitsPerSample + 7) / 8;
    std::vector<Bytes> plane(planes, Bytes(rowBytes * s.Height, 0));
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x)
            for (int c = 0; c < s.SamplesPerPixel; ++c) {
                const std::uint16_t v = s.Samples[(std::size_t(y) * s.Width + x) * s.SamplesPerPixel + c];
                const int p = s.Separate ? c : 0;
                const std::size_t i = std::size_t(x) * perPixel + (s.Separate ? 0 : c);
                std::uint8_t* row = plane[p].data() + rowBytes * y;
                if (s.BitsPerSample == 16) {
                    std::memcpy(row + 2 * i, &v, 2);  // native order, as libtiff writes it
                } else if (s.BitsPerSample == 8) {
                    row[i] = std::uint8_t(v);
                } else {
                    const std::size_t bit = i * s.BitsPerSample;
                    row[bit / 8] |= std::uint8_t(v << (8 - s.BitsPerSample - bit % 8));
                }
            }
    if (s.TileSize > 0) {
        const tmsize_t tileBytes = TIFFTileSize(t);
        for (int p = 0; p < planes; ++p)
            for (int ty = 0; ty < s.Height; ty += s.TileSize)
                for (int tx = 0; tx < s.Width; tx += s.TileSize) {
                    Bytes tile(std::size_t(tileBytes), 0);
                    const std::size_t tileRow = std::size_t(tileBytes) / s.TileSize;
                    for (int y = 0; y < s.TileSize && ty + y < s.Height; ++y)
                        for (std::size_t b = 0; b < tileRow; ++b) {
                            // bytes of the tile's row from the plane row, for whole-byte samples
                            const std::size_t bytesPerPixel = std::size_t(perPixel) * s.BitsPerSample / 8;
                            const std::size_t from = std::size_t(tx) * bytesPerPixel + b;
                            if (from < rowBytes) tile[y * tileRow + b] = plane[p][rowBytes * (ty + y) + from];
                        }
                    TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(p));
                }
    } else {
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < s.Height; ++y)
                TIFFWriteScanline(t, plane[p].data() + rowBytes * y, std::uint32_t(y), std::uint16_t(p));
    }
    TIFFWriteDirectory(t);
}
}  // namespace detail

inline Bytes EncodeTiff(const TiffSpec& s) {
    detail::TiffBuffer buffer;
    TIFF* t = TIFFClientOpen("fixture", "w", &buffer, detail::TiffRead, detail::TiffWrite, detail::TiffSeek,
                             detail::TiffClose, detail::TiffSize, detail::TiffMap, detail::TiffUnmap);
    if (!t) throw std::runtime_error("libtiff could not write the fixture");
    detail::WriteTiffPage(t, s);
    if (s.SecondPage) {
        TiffSpec second = s;
        for (auto& v : second.Samples) v = std::uint16_t(~v & ((1u << s.BitsPerSample) - 1));
        detail::WriteTiffPage(t, second);
    }
    TIFFClose(t);
    return buffer.Data;
}

// An 8-bit TIFF of the picture (grey, grey+alpha, RGB or RGBA by its channels).
inline TiffSpec TiffOf(const Picture& p, int orientation = ORIENTATION_TOPLEFT) {
    TiffSpec s;
    s.Width = p.Width;
    s.Height = p.Height;
    s.SamplesPerPixel = p.Channels;
    s.Photometric = p.Channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    if (p.Channels == 2 || p.Channels == 4) s.ExtraSample = EXTRASAMPLE_UNASSALPHA;
    s.Orientation = orientation;
    s.Samples.assign(p.Pixels.begin(), p.Pixels.end());
    return s;
}

// ---- HEIF ----

// A HEIC (x265) of an RGB or RGBA picture stored as given, with irot/imir boxes for EXIF
// orientation o, so that a reader that applies them shows StoredFor's inverse. `preset`: x265's
// speed preset (libheif's default when null).
inline Bytes EncodeHeic(const Picture& p, int o = 1, int quality = 95, const char* preset = nullptr) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    auto check = [&](heif_error e) {
        if (e.code != heif_error_Ok) {
            if (encoder) heif_encoder_release(encoder);
            heif_context_free(ctx);
            throw std::runtime_error(std::string("libheif could not write the fixture: ") + e.message);
        }
    };
    check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder));
    check(heif_encoder_set_lossy_quality(encoder, quality));
    if (preset) check(heif_encoder_set_parameter_string(encoder, "preset", preset));
    heif_image* image = nullptr;
    const bool alpha = p.Channels == 4;
    check(heif_image_create(p.Width, p.Height, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image));
    check(heif_image_add_plane(image, heif_channel_interleaved, p.Width, p.Height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < p.Height; ++y)
        std::memcpy(plane + std::size_t(y) * stride, p.At(0, y), std::size_t(p.Width) * p.Channels);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(o);
    const heif_error encoded = heif_context_encode_image(ctx, image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_image_release(image);
    check(encoded);
    Bytes out;
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* user) {
                           auto* o = static_cast<Bytes*>(user);
                           o->insert(o->end(), static_cast<const std::uint8_t*>(data),
                                     static_cast<const std::uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    check(heif_context_write(ctx, &writer, &out));
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

// The offset of the first box of the given 4-character type, searched byte-wise; npos if none.
inline std::size_t FindBox(const Bytes& file, const char* type, std::size_t from = 0) {
    for (std::size_t i = from + 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], type, 4) == 0) return i - 4;
    return std::string::npos;
}

inline void PutBig32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

}  // namespace fixtures
