#include "toolkit/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "toolkit/Orientation.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/PictureType.h"

namespace tk {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return. It jumps back to
// the setjmp of the function that called into libjpeg; that function holds no object with a
// destructor, and the caller turns the failure into an exception once the jump is done.
struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    bool TooManyScans;
};

void ErrorExit(j_common_ptr AInfo) {
    std::longjmp(reinterpret_cast<TErrorManager*>(AInfo->err)->Jump, 1);
}

// Warnings are the decoder's business: the picture is decoded as far as it goes.
void SilentOutput(j_common_ptr) {}

void ScanLimit(j_common_ptr AInfo) {
    auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
    if (info->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<TErrorManager*>(AInfo->err);
        err->TooManyScans = true;
        std::longjmp(err->Jump, 1);
    }
}

// One libjpeg decoder object, destroyed with this object whatever state it is in.
class TDecoder {
public:
    TDecoder() {
        Info.err = jpeg_std_error(&Err.Pub);
        Err.Pub.error_exit = ErrorExit;
        Err.Pub.output_message = SilentOutput;
        Err.TooManyScans = false;
        Progress.progress_monitor = ScanLimit;
    }
    ~TDecoder() {
        if (Created) jpeg_destroy_decompress(&Info);
    }
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    [[noreturn]] void Raise() const {
        if (Err.TooManyScans) throw EJpegError(-1, "JPEG picture has too many scans");
        throw EJpegError(Err.Pub.msg_code);
    }

    jpeg_decompress_struct Info{};
    TErrorManager Err{};
    jpeg_progress_mgr Progress{};
    bool Created = false;
};

// Creates the decoder over the data and reads the header. False after a fatal error.
bool OpenAndReadHeader(TDecoder& ADecoder, const std::uint8_t* AData, std::size_t ASize) {
    if (setjmp(ADecoder.Err.Jump)) return false;
    jpeg_create_decompress(&ADecoder.Info);
    ADecoder.Created = true;
    ADecoder.Info.progress = &ADecoder.Progress;
    jpeg_mem_src(&ADecoder.Info, AData, static_cast<unsigned long>(ASize));
    // APP1 segments, for the EXIF block's orientation.
    jpeg_save_markers(&ADecoder.Info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&ADecoder.Info, TRUE);
    return true;
}

// The orientation of the first APP1 segment that holds an EXIF block; 1 without one.
int ExifOrientationOf(const jpeg_decompress_struct& AInfo) {
    for (jpeg_saved_marker_ptr m = AInfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return ExifOrientation(m->data, m->data_length);
    return kOrientationUpright;
}

std::vector<std::uint32_t> GrayPalette(const jpeg_decompress_struct& AInfo) {
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(AInfo.actual_number_of_colors));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint32_t g = AInfo.colormap[0][i];
        palette[i] = g << 16 | g << 8 | g;
    }
    return palette;
}

void CmykRowToBgrx(const JSAMPLE* ASource, std::uint8_t* ADest, int AWidth, bool AInverted) {
    for (int x = 0; x < AWidth; ++x, ASource += 4, ADest += 4) {
        unsigned c = ASource[0], m = ASource[1], y = ASource[2], k = ASource[3];
        if (!AInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        ADest[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        ADest[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        ADest[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        ADest[3] = 0xFF;
    }
}

// Decodes the whole picture into AOut. False after a fatal decoder error; C++ errors
// (size limit, memory) propagate as exceptions.
bool DecodeInto(TDecoder& ADecoder, const std::uint8_t* AData, std::size_t ASize, TBitmap& AOut) {
    if (!OpenAndReadHeader(ADecoder, AData, ASize)) return false;
    if (setjmp(ADecoder.Err.Jump)) return false;
    jpeg_decompress_struct& info = ADecoder.Info;
    CheckPictureSize(info.image_width, info.image_height);
    info.scale_num = 1;
    info.scale_denom = 1;
    info.do_fancy_upsampling = TRUE;
    info.dct_method = JDCT_ISLOW;
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (gray) {
        info.out_color_space = JCS_GRAYSCALE;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = kJpegGrayPaletteSize;
    } else if (cmyk) {
        info.out_color_space = JCS_CMYK;
    } else {
        info.out_color_space = JCS_EXT_BGR;  // anything else that cannot be made BGR fails here
    }
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    JSAMPARRAY cmykRow = nullptr;
    if (gray) {
        AOut.NewPicture(pf8bit, width, height);
        AOut.SetPalette(GrayPalette(info));
    } else if (cmyk) {
        AOut.NewPicture(pf32bit, width, height);
        cmykRow = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                            static_cast<JDIMENSION>(width) * 4, 1);
    } else {
        AOut.NewPicture(pf24bit, width, height);
    }
    while (info.output_scanline < info.output_height) {
        std::uint8_t* row = AOut.ScanLine(static_cast<int>(info.output_scanline));
        if (cmyk) {
            jpeg_read_scanlines(&info, cmykRow, 1);
            CmykRowToBgrx(cmykRow[0], row, width, info.saw_Adobe_marker);
        } else {
            JSAMPROW target = row;
            jpeg_read_scanlines(&info, &target, 1);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

void TJpegImage::LoadFromFile(const std::filesystem::path& AFileName) { LoadFromMemory(ReadWholeFile(AFileName)); }

void TJpegImage::LoadFromMemory(const std::uint8_t* AData, std::size_t ASize) {
    LoadFromMemory(std::vector<std::uint8_t>(AData, AData + ASize));
}

void TJpegImage::LoadFromMemory(std::vector<std::uint8_t> AData) {
    FLoaded = false;
    FOrientation = kOrientationUpright;
    FBitmap.reset();
    FData = std::move(AData);
    TDecoder decoder;
    if (!OpenAndReadHeader(decoder, FData.data(), FData.size())) {
        if (decoder.Err.TooManyScans) decoder.Raise();
        const int code = decoder.Err.Pub.msg_code;
        const std::string note = RealTypeNote(FData.data(), FData.size(), "JPEG");
        if (note.empty()) decoder.Raise();
        throw EJpegError(code, "JPEG error #" + std::to_string(code) + note);
    }
    FOrientation = ExifOrientationOf(decoder.Info);
    const bool swap = OrientationSwapsSides(FOrientation);
    FWidth = static_cast<int>(swap ? decoder.Info.image_height : decoder.Info.image_width);
    FHeight = static_cast<int>(swap ? decoder.Info.image_width : decoder.Info.image_height);
    FComponents = decoder.Info.num_components;
    CheckPictureSize(FWidth, FHeight);
    FLoaded = true;
}

TBitmap& TJpegImage::Bitmap() {
    if (!FLoaded) throw std::logic_error("No JPEG picture loaded");
    if (!FBitmap) {
        TDecoder decoder;
        TBitmap out;
        if (!DecodeInto(decoder, FData.data(), FData.size(), out)) decoder.Raise();
        OrientUpright(out, FOrientation);
        FBitmap.emplace(std::move(out));
    }
    return *FBitmap;
}

}  // namespace tk
