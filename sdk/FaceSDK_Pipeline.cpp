// The analysis pipeline: picture → faces (boxes, ages, genders) → features; and matching.
#include <cstring>

#include "FaceSDK.h"
#include "FaceSDK_Raster.h"
#include "FaceSDK_RasterConvert.h"
#include "toolkit/Bitmap.h"
#include "toolkit/FpuMask.h"
#include "toolkit/TrackedHeap.h"

namespace {

// Frees the raster buffer of one pipeline call on every way out.
class TRasterGuard {
public:
    // The guard keeps a reference to the descriptor, not a copy of the pointer, so it can be set
    // up before ReadBmp allocates and still frees the block stored later.
    explicit TRasterGuard(TImgDataInfo& AInfo) : FInfo(AInfo) {}
    ~TRasterGuard() { Release(); }
    TRasterGuard(const TRasterGuard&) = delete;
    TRasterGuard& operator=(const TRasterGuard&) = delete;
    void Release() {
        tk::HeapFree(FInfo.pImgData);
        // Without the null, the destructor would free the same block a second time after an
        // explicit Release().
        FInfo.pImgData = nullptr;
    }

private:
    TImgDataInfo& FInfo;
};

}  // namespace

// Runs detection, then age, gender and feature extraction on the same image. Results are appended:
// lists passed in with entries keep them. Once faces are found, a later failure only turns the
// result false and the remaining steps still run, so false can come with filled lists.
bool TFaceSDK::DRAGfromBmp(const tk::TBitmap& ABitmap, std::unique_ptr<TFaceBaseInfoList>& AFaceInfos,
                              std::unique_ptr<TFaceModels>& AFaceModels) {
    bool result = false;
    // Both lists are created before the first check, so the caller holds non-null lists even when
    // the call fails.
    if (!AFaceInfos) AFaceInfos = std::make_unique<TFaceBaseInfoList>();
    if (!AFaceModels) AFaceModels = std::make_unique<TFaceModels>();
    if (!FFaceDetectionEngine) return false;

    __tag_OFFSCREEN image{};
    image.u32PixelArrayFormat = FACESDK_PAF_BGR24;

    TImgDataInfo raster;
    raster.Init();
    // Set up before ReadBmp, because ReadBmp can return false with a block already allocated.
    TRasterGuard rasterGuard(raster);
    if (!ReadBmp(ABitmap, raster)) return false;

    // The engines read 24-bit rows only: any other depth is converted first (palette and
    // 16-bit layout come from the bitmap), so that no row the engines read lies outside a
    // buffer. A raster that cannot be converted ends the call like an unreadable one.
    TBgr24Raster converted;
    // The image only borrows its pixel pointer. Both raster (through the guard) and converted are
    // declared outside the branches, so the pixels outlive every engine call below.
    if (raster.BitCount == 24) {
        image.i32Width = raster.Width;
        image.i32Height = raster.Height;
        image.ppu8Plane[0] = static_cast<std::uint8_t*>(raster.pImgData);
        image.pi32Pitch[0] = raster.LineBytes;
    } else {
        TRasterSource source;
        source.Data = static_cast<const std::uint8_t*>(raster.pImgData);
        source.Width = raster.Width;
        source.Height = raster.Height;
        source.LineBytes = raster.LineBytes;
        source.BitCount = raster.BitCount;
        source.Palette = ABitmap.Palette();
        // Both 16-bit layouts arrive with BitCount 16, so only the bitmap's pixel format can tell
        // which one this is.
        source.Rgb555 = ABitmap.PixelFormat() == tk::pf15bit;
        converted = ConvertRasterToBgr24(source);
        rasterGuard.Release();  // the converted copy is all the engines read
        if (!converted.Data()) return false;
        image.i32Width = converted.Width();
        image.i32Height = converted.Height();
        image.ppu8Plane[0] = converted.Data();
        image.pi32Pitch[0] = converted.LineBytes();
    }

    FD_FACERES* faces = nullptr;
    // The engines report success as 0; any other code ends the call with nothing added to the
    // lists.
    if (FApi.FD_StillImageFaceDetection(FFaceDetectionEngine, &image, &faces) != 0) return false;
    result = true;

    TFaceRegionList regions;
    if (faces) ExtractFaceBoxs(*faces, &regions);
    const auto n = static_cast<std::int32_t>(regions.size());
    // A picture without faces is a success, and it returns here before the age, gender and
    // recognition engines are checked.
    if (n == 0) return result;

    // The estimators take boxes and orientations as two parallel arrays. Index i means the same
    // face in regions, rects, orients, ages and genders, so none of them may be reordered or
    // filtered alone. The input below points into these vectors, which must not be resized while
    // it is in use.
    std::vector<__tag_rect> rects(regions.size());
    std::vector<std::int32_t> orients(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        rects[i] = regions[i].rcFace;
        orients[i] = regions[i].lOrient;
    }
    ESTIMATION_FACEINPUT input{rects.data(), orients.data(), n};

    std::vector<std::int32_t> ages;
    // A missing or failing age engine leaves ages empty and the result false, but the faces are
    // still reported with age 0.
    if (!FFaceAgeEngine) {
        result = false;
    } else {
        AE_AGERESULT ageResult{nullptr, 0};
        if (FApi.AE_AgeEstimation_StaticImage(FFaceAgeEngine, &image, &input, &ageResult) == 0)
            ExtractFaceAges(ageResult, ages);
        else
            result = false;
    }

    std::vector<std::int32_t> genders;
    // Handled like age: without an estimate, the faces keep gender −1 from Init().
    if (!FFaceGenderEngine) {
        result = false;
    } else {
        GE_GENDERRESULT genderResult{nullptr, 0};
        if (FApi.GE_GenderEstimation_StaticImage(FFaceGenderEngine, &image, &input, &genderResult) == 0)
            ExtractFaceGenders(genderResult, genders);
        else
            result = false;
    }

    for (std::int32_t i = 0; i < n; ++i) {
        TFaceBaseInfo face;
        face.Init();
        face.FaceRect = rects[static_cast<std::size_t>(i)];
        face.FaceOrient = orients[static_cast<std::size_t>(i)];
        // An estimator may return fewer values than there are faces. With three faces and two
        // ages, the third face keeps the 0 set by Init().
        if (static_cast<std::int32_t>(ages.size()) > i) face.Age = ages[static_cast<std::size_t>(i)];
        if (static_cast<std::int32_t>(genders.size()) > i) face.Gender = genders[static_cast<std::size_t>(i)];
        AFaceInfos->Add(face);
    }

    // Extraction fails only without a recognition engine: the result needs no extraction.
    if (FExtractsFeatures ? !ExtractFaceFeatures(image, regions, AFaceModels) : !FFaceRecognitionEngine) result = false;
    return result;
}

// Copies each box and orientation out of the engine's result and appends it to the list; a count
// of zero or less adds nothing.
void TFaceSDK::ExtractFaceBoxs(const FD_FACERES& AFaces, TFaceRegionList* AFaceRegions) {
    if (!AFaceRegions) return;
    for (std::int32_t i = 0; i < AFaces.nFace; ++i) {
        FR_FACEINPUT region;
        region.rcFace = AFaces.rcFace[i];
        region.lOrient = AFaces.lfaceOrient[i];
        AFaceRegions->push_back(region);
    }
}

void TFaceSDK::ExtractFaceAges(AE_AGERESULT AFaceAgeResults, std::vector<std::int32_t>& AFaceAges) {
    // A negative count is taken as 0, which keeps the end pointer from lying before the start.
    // assign() replaces whatever the vector held.
    const std::int32_t n = AFaceAgeResults.lFaceNumber > 0 ? AFaceAgeResults.lFaceNumber : 0;
    AFaceAges.assign(AFaceAgeResults.pAgeResultArray, AFaceAgeResults.pAgeResultArray + n);
}

void TFaceSDK::ExtractFaceGenders(GE_GENDERRESULT AFaceGenderResults,
                                     std::vector<std::int32_t>& AFaceGenders) {
    // The same clamp as for the ages: a negative count gives an empty vector.
    const std::int32_t n = AFaceGenderResults.lFaceNumber > 0 ? AFaceGenderResults.lFaceNumber : 0;
    AFaceGenders.assign(AFaceGenderResults.pGenderResultArray, AFaceGenderResults.pGenderResultArray + n);
}

// After true, a non-null pbFeature is a block from the tracked heap that the caller must free or
// hand to AddModel(). After a failed engine call the model is empty.
bool TFaceSDK::ExtractFaceFeature(__tag_OFFSCREEN AFaceInput, FR_FACEINPUT AFaceRegion,
                                     FR_FACEMODEL& AFaceModel) {
    if (!FFaceRecognitionEngine) return false;
    AFaceModel = {nullptr, 0};

    FR_FACEMODEL engineModel{nullptr, 0};
    FACESDK_RESULT code;
    {
        // Only this call runs with invalid operations masked; the guard restores the saved
        // mask whether the call returns or raises.
        tk::FpuMaskGuard guard;
        // OR-ing adds one bit to the saved mask, so exceptions that were already masked stay
        // masked.
        tk::SetFpuExceptionMask(guard.saved() | tk::fpuInvalid);
        code = FApi.FR_ExtractFeature(FFaceRecognitionEngine, &AFaceInput, &AFaceRegion, &engineModel);
    }
    if (code != 0) return false;

    // The engine's bytes live only until its next call: copy them at once.
    if (engineModel.lFeatureSize > 0) {
        auto* block = static_cast<std::uint8_t*>(tk::HeapAlloc(static_cast<std::size_t>(engineModel.lFeatureSize)));
        std::memcpy(block, engineModel.pbFeature, static_cast<std::size_t>(engineModel.lFeatureSize));
        AFaceModel.pbFeature = block;
    }
    // A size of zero or less is passed on with a null pointer and still counts as success, so
    // users of a model must check the size before reading its bytes.
    AFaceModel.lFeatureSize = engineModel.lFeatureSize;
    return true;
}

bool TFaceSDK::ExtractFaceFeatures(__tag_OFFSCREEN AFaceInput, const TFaceRegionList& AFaceRegions,
                                      std::unique_ptr<TFaceModels>& AFaceModels) {
    if (!FFaceRecognitionEngine) return false;
    if (!AFaceModels) AFaceModels = std::make_unique<TFaceModels>();
    // A face whose extraction fails is skipped and the result stays true. Model indexes therefore
    // need not match face indexes: if the second of three faces fails, model 1 belongs to face 2.
    for (const FR_FACEINPUT& region : AFaceRegions) {
        TFaceFullInfo entry;
        // The entry has no destructor that frees its block, so the store becomes the only owner
        // once AddModel() takes it.
        if (ExtractFaceFeature(AFaceInput, region, entry.Model)) AFaceModels->AddModel(std::move(entry));
    }
    return true;
}

float TFaceSDK::MatchFace(const FR_FACEMODEL& AFaceModel1, const FR_FACEMODEL& AFaceModel2) {
    // This 0 is also what the caller gets without a recognition engine, so a score of 0 does not
    // prove that two faces were compared.
    float score = 0.0f;
    if (FFaceRecognitionEngine)
        FApi.FR_FacePairMatching(FFaceRecognitionEngine, &AFaceModel1, &AFaceModel2, &score);
    return score;
}
