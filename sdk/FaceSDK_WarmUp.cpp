// Warming the engines up: every network of the started engines runs once on a synthetic
// picture, so that their one-time preparation is paid before the user's first analysis.
#include <cstdint>
#include <vector>

#include "FaceSDK.h"
#include "toolkit/FpuMask.h"

namespace {

// Large enough for the detector's every input path, small enough to cost little. No face is
// in it: detection then also runs its orientation probe and its tight-crop inputs.
constexpr std::int32_t kSide = 192;
// The region given to the estimators and the recogniser: they run on any pixels.
constexpr __tag_rect kRegion{48, 40, 144, 152};

std::vector<std::uint8_t> SyntheticPicture() {
    // A deterministic texture: flat pictures can take short cuts that real photos never take.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 3);
    std::uint32_t state = 0x2545F491u;
    for (std::uint8_t& p : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p = static_cast<std::uint8_t>(state >> 24);
    }
    return pixels;
}

}  // namespace

bool TFaceSDK::WarmUp() {
    std::vector<std::uint8_t> pixels = SyntheticPicture();
    __tag_OFFSCREEN image{};
    image.u32PixelArrayFormat = FACESDK_PAF_BGR24;
    image.i32Width = kSide;
    image.i32Height = kSide;
    image.ppu8Plane[0] = pixels.data();
    image.pi32Pitch[0] = kSide * 3;

    bool ran = true;
    if (FFaceDetectionEngine) {
        FD_FACERES* faces = nullptr;
        ran = FApi.FD_StillImageFaceDetection(FFaceDetectionEngine, &image, &faces) == 0 && ran;
    }
    __tag_rect rect = kRegion;
    std::int32_t orient = FACESDK_FOC_0;
    ESTIMATION_FACEINPUT input{&rect, &orient, 1};
    if (FFaceAgeEngine) {
        AE_AGERESULT ages{nullptr, 0};
        ran = FApi.AE_AgeEstimation_StaticImage(FFaceAgeEngine, &image, &input, &ages) == 0 && ran;
    }
    if (FFaceGenderEngine) {
        GE_GENDERRESULT genders{nullptr, 0};
        ran = FApi.GE_GenderEstimation_StaticImage(FFaceGenderEngine, &image, &input, &genders) == 0 && ran;
    }
    if (FFaceRecognitionEngine) {
        FR_FACEINPUT region{};
        region.rcFace = rect;
        region.lOrient = orient;
        FR_FACEMODEL model{nullptr, 0};
        // As for a real extraction (ExtractFaceFeature): invalid operations masked for the call.
        tk::FpuMaskGuard guard;
        tk::SetFpuExceptionMask(guard.saved() | tk::fpuInvalid);
        ran = FApi.FR_ExtractFeature(FFaceRecognitionEngine, &image, &region, &model) == 0 && ran;
    }
    return ran;
}
