#include "facelib/common/LibraryCommon.h"

#include <dlfcn.h>

namespace tamblet::facelib {

std::filesystem::path ModelDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModelDirectory), &info) == 0 || !info.dli_fname)
        return std::filesystem::path("models");
    std::error_code ec;
    auto library = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) library = info.dli_fname;
    return library.parent_path() / "models";
}

FACESDK_RESULT CheckWorkBuffer(const void* workBuf, std::int32_t workBufSize) {
    if (!workBuf || workBufSize < FACESDK_MIN_WORK_BUFFER_SIZE) return FACESDK_E_BUFFER_TOO_SMALL;
    return FACESDK_OK;
}

FACESDK_RESULT CheckImage(const OFFSCREEN* image) {
    if (!image) return FACESDK_E_INVALID_PARAM;
    if (image->u32PixelArrayFormat != FACESDK_PAF_BGR24) return FACESDK_E_UNSUPPORTED_FORMAT;
    if (image->i32Width <= 0 || image->i32Height <= 0 || !image->ppu8Plane[0]) return FACESDK_E_INVALID_IMAGE;
    const std::int64_t rowBytes = std::int64_t{3} * image->i32Width;
    if (image->pi32Pitch[0] < rowBytes) return FACESDK_E_INVALID_IMAGE;
    // cv::Mat keeps its step in size_t and its size in int: both hold here, but refuse a
    // picture whose total byte count would not fit a signed 64-bit offset computation.
    if (std::int64_t{image->pi32Pitch[0]} * image->i32Height > (std::int64_t{1} << 40)) return FACESDK_E_INVALID_IMAGE;
    return FACESDK_OK;
}

cv::Mat ImageView(const OFFSCREEN& image) {
    return cv::Mat(image.i32Height, image.i32Width, CV_8UC3, image.ppu8Plane[0],
                   static_cast<std::size_t>(image.pi32Pitch[0]));
}

}  // namespace tamblet::facelib
