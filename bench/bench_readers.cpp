// Reading a 12-megapixel photo in each format, beside the JPEG: the first demo photo scaled to
// 4000 × 3000, saved once by each format's library into a temporary folder (removed at exit),
// then read file → upright bitmap through the engine set's readers, as the window and
// tamblet-cli read it (the file in the page cache). BM_Read/jpeg_exif6 is the same JPEG stored
// turned with an EXIF orientation: the cost of the orientation step. Counter "vs_jpeg": the
// format's mean read time over the plain JPEG's (the JPEG runs first). Counter "MB": file size.
// BM_ExifOrientation: libexif reading the orientation of a phone-sized EXIF block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QString>

#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"
#include "toolkit/Orientation.h"
#include "toolkit/format_fixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::Picture;

constexpr int kWidth = 4000, kHeight = 3000;

struct TFiles {
    std::filesystem::path Dir;
    std::map<std::string, std::filesystem::path> Path;
    std::map<std::string, double> Megabytes;
};

Picture TwelveMegapixelPhoto() {
    tk::TBitmap demo;
    TFaceSDK::ReadJpegFile(QStringLiteral(TAMBLET_DEMO_DIR "/sample1.jpg"), demo);
    if (demo.Empty() || demo.PixelFormat() != tk::pf24bit) return {};
    const cv::Mat small(demo.Height(), demo.Width(), CV_8UC3, demo.ScanLine(0), demo.StrideBytes());
    cv::Mat big;
    cv::resize(small, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    Picture p{kWidth, kHeight, 3, Bytes(std::size_t(kWidth) * kHeight * 3)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto& bgr = big.at<cv::Vec3b>(y, x);
            std::uint8_t* d = p.At(x, y);
            d[0] = bgr[2], d[1] = bgr[1], d[2] = bgr[0];
        }
    return p;
}

const TFiles& Files() {
    static TFiles* files = [] {
        auto* f = new TFiles;
        const Picture photo = TwelveMegapixelPhoto();
        if (photo.Pixels.empty()) return f;
        f->Dir = std::filesystem::temp_directory_path() / ("tamblet_bench_readers_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f->Dir);
        std::atexit([] { std::filesystem::remove_all(Files().Dir); });
        auto save = [&](const std::string& name, const std::string& file, const Bytes& bytes) {
            const auto path = f->Dir / file;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            f->Path[name] = path;
            f->Megabytes[name] = double(bytes.size()) / 1e6;
        };
        save("jpeg", "photo.jpg", fixtures::EncodeJpegWithExif(photo, {}, 90));
        save("jpeg_exif6", "turned.jpg", fixtures::EncodeJpegWithExif(fixtures::StoredFor(6, photo), fixtures::ExifBlock(6), 90));
        save("png", "photo.png", fixtures::EncodePng(photo));
        save("webp_lossless", "lossless.webp", fixtures::EncodeWebp(photo, true));
        save("webp_lossy", "lossy.webp", fixtures::EncodeWebp(photo, false, 90));
        save("heic", "photo.heic", fixtures::EncodeHeic(photo, 1, 90, "ultrafast"));
        fixtures::TiffSpec tiff = fixtures::TiffOf(photo);
        save("tiff", "photo.tif", fixtures::EncodeTiff(tiff));
        tiff.Compression = COMPRESSION_LZW;
        save("tiff_lzw", "lzw.tif", fixtures::EncodeTiff(tiff));
        tiff.Compression = COMPRESSION_NONE;
        tiff.TileSize = 256;
        save("tiff_tiled", "tiled.tif", fixtures::EncodeTiff(tiff));
        return f;
    }();
    return *files;
}

double g_jpegMs = 0;

void BM_Read(benchmark::State& state, const char* AName, bool (*ARead)(const QString&, tk::TBitmap&)) {
    const TFiles& files = Files();
    const auto it = files.Path.find(AName);
    if (it == files.Path.end()) {
        state.SkipWithError("demo photo missing: run scripts/fetch-models.sh");
        return;
    }
    const QString path = QString::fromStdString(it->second.string());
    tk::TBitmap warm;
    ARead(path, warm);  // the file into the page cache, the library initialised
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tk::TBitmap b;
        ARead(path, b);
        benchmark::DoNotOptimize(b.ScanLine(0));
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (b.Width() != kWidth || b.Height() != kHeight) {
            state.SkipWithError("the picture did not read back upright at 4000 x 3000");
            return;
        }
    }
    const double meanMs = totalMs / double(state.iterations());
    if (std::string(AName) == "jpeg") g_jpegMs = meanMs;
    if (g_jpegMs > 0) state.counters["vs_jpeg"] = meanMs / g_jpegMs;
    state.counters["MB"] = files.Megabytes.at(AName);
}

// libexif on an EXIF block with the orientation among a camera's usual tags and a 32 KB
// thumbnail, as a phone's APP1 segment holds them: what reading the orientation costs a JPEG.
void BM_ExifOrientation(benchmark::State& state) {
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    for (ExifTag tag : {EXIF_TAG_ORIENTATION, EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT,
                        EXIF_TAG_YCBCR_POSITIONING}) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, tag);
        exif_entry_unref(e);
    }
    exif_set_short(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)->data, EXIF_BYTE_ORDER_MOTOROLA, 6);
    for (ExifTag tag : {EXIF_TAG_EXPOSURE_TIME, EXIF_TAG_FNUMBER, EXIF_TAG_EXIF_VERSION, EXIF_TAG_COLOR_SPACE,
                        EXIF_TAG_PIXEL_X_DIMENSION, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_TAG_COMPONENTS_CONFIGURATION}) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], e);
        exif_entry_initialize(e, tag);
        exif_entry_unref(e);
    }
    data->data = static_cast<unsigned char*>(std::malloc(32 * 1024));  // the thumbnail, freed with the data
    data->size = 32 * 1024;
    std::memset(data->data, 0x5A, data->size);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &buffer, &size);
    const Bytes block(buffer, buffer + size);
    std::free(buffer);
    exif_data_unref(data);
    int orientation = 0;
    for (auto _ : state) benchmark::DoNotOptimize(orientation = tk::ExifOrientation(block.data(), block.size()));
    if (orientation != 6) state.SkipWithError("the block's orientation was not read");
    state.counters["KB"] = double(block.size()) / 1024;
}
BENCHMARK(BM_ExifOrientation)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Read, jpeg, "jpeg", TFaceSDK::ReadJpegFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, jpeg_exif6, "jpeg_exif6", TFaceSDK::ReadJpegFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, png, "png", TFaceSDK::ReadPngFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, webp_lossless, "webp_lossless", TFaceSDK::ReadWebpFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, webp_lossy, "webp_lossy", TFaceSDK::ReadWebpFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, heic, "heic", TFaceSDK::ReadHeifFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tiff, "tiff", TFaceSDK::ReadTiffFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tiff_lzw, "tiff_lzw", TFaceSDK::ReadTiffFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, tiff_tiled, "tiff_tiled", TFaceSDK::ReadTiffFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
