#pragma once
// TFaceSDK, the engine set: the one class through which the system uses the five face
// libraries. It starts the five engines (detection, recognition, tracking, age, gender) in
// its constructor, each with a work buffer of its own from the tracked heap, and stops them
// in its destructor; an engine that fails to start stays absent (null handle) and every
// operation that needs it checks the handle first. No vendor result code leaves the class:
// starts and stops return it, everything else returns a Boolean, a score or nothing.
//
// Operations that need no engine are static: the picture readers, the three result
// extractors and the two annotation painters.
//
// Test seam: the constructor taking a TFaceVendorApi makes the engine set call that table
// instead of the real libraries (see FaceSDK_VendorApi.h); the default constructor uses
// the real ones. One thread only; nothing is locked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "FaceSDK_Records.h"
#include "FaceSDK_VendorApi.h"
#include "toolkit/Canvas.h"

namespace tk {
class TBitmap;
}  // namespace tk
struct TImgDataInfo;

// The log event: one read-only text.
using TOnLogEvent = std::function<void(const std::u16string& Msg)>;

// The region list of one pipeline call: one entry per detected face, in detection order.
using TFaceRegionList = std::vector<FR_FACEINPUT>;

class TFaceSDK {
public:
    // Starts the five engines with the default settings through the real libraries. An
    // out-of-memory error while allocating a work buffer stops what was started, frees its
    // buffers and leaves the constructor.
    TFaceSDK();
    // The same through the given function table (tests).
    explicit TFaceSDK(const TFaceVendorApi& AApi);
    // Stops the engines (detection, tracking, recognition, age, gender) and frees every
    // work buffer still held.
    virtual ~TFaceSDK();
    TFaceSDK(const TFaceSDK&) = delete;
    TFaceSDK& operator=(const TFaceSDK&) = delete;

    // --- settings: writing only stores the value; it applies at an engine's next start ---
    std::int32_t Scale() const { return FScale; }
    void SetScale(std::int32_t AValue) { FScale = AValue; }
    std::int32_t MaxFace() const { return FMaxFace; }
    void SetMaxFace(std::int32_t AValue) { FMaxFace = AValue; }
    // Byte counts; used as 32-bit values (1 … 2,147,483,647 are meaningful).
    std::int64_t WorkKBufferSize() const { return FWorkKBufferSize; }
    void SetWorkKBufferSize(std::int64_t AValue) { FWorkKBufferSize = AValue; }
    std::int64_t EstimationBufferSize() const { return FEstimationBufferSize; }
    void SetEstimationBufferSize(std::int64_t AValue) { FEstimationBufferSize = AValue; }
    // False: DRAGfromBmp extracts no feature (the store stays empty); its result is the same.
    bool ExtractsFeatures() const { return FExtractsFeatures; }
    void SetExtractsFeatures(bool AValue) { FExtractsFeatures = AValue; }
    const TOnLogEvent& OnLog() const { return FOnLog; }
    void SetOnLog(TOnLogEvent AValue) { FOnLog = std::move(AValue); }

    // --- engine start and stop: 0, or the vendor's code ---
    // Start: a running engine returns 0 at once unless Deinitial is true, in which case it
    // is stopped first (a failed stop's code is returned without a start) and started anew
    // with the current settings and a fresh buffer. A refused start frees its buffer.
    std::int32_t InitialFaceDetectionEngine(bool Deinitial);
    std::int32_t InitialFaceRecognitionEngine(bool Deinitial);
    std::int32_t InitialFaceTrackingEngine(bool Deinitial);
    std::int32_t InitialFaceAgeEngine(bool Deinitial);
    std::int32_t InitialFaceGenderEngine(bool Deinitial);
    // Stop: 0 for an absent engine. A failed stop keeps the handle and the buffer.
    std::int32_t UnInitialFaceDetectionEngine();
    std::int32_t UnInitialFaceRecognitionEngine();
    std::int32_t UnInitialFaceTrackingEngine();
    std::int32_t UnInitialFaceAgeEngine();
    std::int32_t UnInitialFaceGenderEngine();

    // --- picture input (FaceSDK_PictureInput.cpp) ---
    // Raster of the bitmap's pixels in its own format; the caller frees pImgData
    // (tk::HeapFree), also when the result is false.
    static bool ReadBmp(const tk::TBitmap& ABitmap, TImgDataInfo& AImgDataInfo);
    // False when no file exists at the path (bitmap untouched); reader errors propagate.
    static bool ReadBmpFile(const QString& AFileName, tk::TBitmap& ABitmap);
    static bool ReadJpegFile(const QString& AFileName, tk::TBitmap& ABitmap);
    // The same for the further formats (toolkit/PngReader.h, WebpReader.h, HeifReader.h,
    // TiffReader.h): each gives the picture upright, as its file's orientation says.
    static bool ReadPngFile(const QString& AFileName, tk::TBitmap& ABitmap);
    static bool ReadWebpFile(const QString& AFileName, tk::TBitmap& ABitmap);
    static bool ReadHeifFile(const QString& AFileName, tk::TBitmap& ABitmap);
    static bool ReadTiffFile(const QString& AFileName, tk::TBitmap& ABitmap);

    // --- analysis pipeline and matching ---
    // Finds the faces of ABitmap and appends one TFaceBaseInfo per face to *AFaceInfos and
    // one TFaceFullInfo per extracted feature to *AFaceModels (creating either when the
    // variable is null, on every call). Never clears them. False when detection could not
    // run or failed, when an estimation engine is missing or failed, or when the recognition
    // engine is missing; true otherwise (also with no face). Without ExtractsFeatures() no
    // feature is extracted, and the result is what it would have been. Rasters other than 24-bit are
    // converted to 24-bit blue-green-red first. Per-call storage is freed on every path.
    bool DRAGfromBmp(const tk::TBitmap& ABitmap, std::unique_ptr<TFaceBaseInfoList>& AFaceInfos,
                     std::unique_ptr<TFaceModels>& AFaceModels);
    // Appends one region per detected face to *AFaceRegions; a null list does nothing.
    static void ExtractFaceBoxs(const FD_FACERES& AFaces, TFaceRegionList* AFaceRegions);
    // AFaceAges gets exactly lFaceNumber values.
    static void ExtractFaceAges(AE_AGERESULT AFaceAgeResults, std::vector<std::int32_t>& AFaceAges);
    static void ExtractFaceGenders(GE_GENDERRESULT AFaceGenderResults,
                                   std::vector<std::int32_t>& AFaceGenders);
    // One feature into AFaceModel, a fresh tk::HeapAlloc block that the caller owns (null
    // when the engine reports size 0). False without a recognition engine (AFaceModel
    // untouched) or when the engine refuses (AFaceModel empty). The vendor call runs with
    // floating-point invalid operations masked; the mask is restored on every path.
    bool ExtractFaceFeature(__tag_OFFSCREEN AFaceInput, FR_FACEINPUT AFaceRegion,
                            FR_FACEMODEL& AFaceModel);
    // One store entry per region whose feature was extracted. False only without a
    // recognition engine (a null store then stays null).
    bool ExtractFaceFeatures(__tag_OFFSCREEN AFaceInput, const TFaceRegionList& AFaceRegions,
                             std::unique_ptr<TFaceModels>& AFaceModels);
    // Similarity in [0, 1]; 0.0 without a recognition engine or when the engine writes none.
    float MatchFace(const FR_FACEMODEL& AFaceModel1, const FR_FACEMODEL& AFaceModel2);

    // --- warm-up (FaceSDK_WarmUp.cpp) ---
    // Runs every started engine once (detection, age, gender, feature) on a small synthetic
    // picture and discards the results, so that the networks' one-time preparation is done
    // before the first real analysis. Touches no store, list or tracked-heap block. True when
    // every call succeeded. May run on another thread than the other operations, but never
    // at the same time as any of them.
    bool WarmUp();

    // --- annotation drawing: a dashed box and a label band on top of it ---
    // Label: [number " "] gender word " " age "岁" (AgeGenderLabel). ATextSize 0: (bottom − top)
    // / 15, rounded.
    static void DrawFaceRectAgeGender(tk::TCanvas& ACanvas, std::int32_t AFaceIdx, TFaceBaseInfo AFaceInfo,
                                      tk::TColor AColor, std::int32_t AWidth, bool ADrawIndex,
                                      std::int32_t ATextSize);
    // The label text of DrawFaceRectAgeGender. Gender words and the age's form come from the
    // application's translation ("FaceSDK" context); without one they are the Chinese originals.
    static std::u16string AgeGenderLabel(std::int32_t AFaceIdx, const TFaceBaseInfo& AFaceInfo, bool ADrawIndex);
    // Label: AText, or the number when AText is empty; no label band when both are empty.
    static void DrawFaceRectCompare(tk::TCanvas& ACanvas, std::int32_t AFaceIdx, const std::u16string& AText,
                                    TFaceBaseInfo AFaceInfo, tk::TColor AColor, std::int32_t AWidth,
                                    bool ADrawIndex, std::int32_t ATextSize);

private:
    // One engine: its handle, its buffer and how it is started and stopped.
    enum class TEngineKind { Detection, Recognition, Tracking, Age, Gender };
    struct TEngineSlot {
        void** Handle;
        std::uint8_t** Buffer;
        bool Estimation;  // buffer size EstimationBufferSize, else WorkKBufferSize
    };
    TEngineSlot Slot(TEngineKind AKind);
    std::int32_t InitialEngine(TEngineKind AKind, bool Deinitial);
    std::int32_t UnInitialEngine(TEngineKind AKind);
    std::int32_t VendorStart(TEngineKind AKind, std::uint8_t* ABuffer, std::int32_t ASize, void** AHandle);
    std::int32_t VendorStop(TEngineKind AKind, void* AHandle);
    void StopAllAndRelease() noexcept;

    std::uint8_t* FpFaceRecognitionBuf = nullptr;
    std::uint8_t* FpFaceTrackingBuf = nullptr;
    std::uint8_t* FpFaceDetectionBuf = nullptr;
    std::uint8_t* FpFaceAgeBuf = nullptr;
    std::uint8_t* FpFaceGenderBuf = nullptr;
    std::int32_t FScale = 0;
    std::int32_t FMaxFace = 0;
    std::int64_t FWorkKBufferSize = 0;
    std::int64_t FEstimationBufferSize = 0;
    std::uint8_t FOrientPriority = 0;
    bool FExtractsFeatures = true;
    TOnLogEvent FOnLog;
    TFaceVendorApi FApi;

protected:
    void* FFaceDetectionEngine = nullptr;
    void* FFaceRecognitionEngine = nullptr;
    void* FFaceTrackingEngine = nullptr;
    void* FFaceAgeEngine = nullptr;
    void* FFaceGenderEngine = nullptr;
};
