/*
 * Decodes one picture, runs the SDK analysis on it and renders the outcome as JSON. AnalysePicture
 * fills a TPictureAnalysis that owns the face list and feature store; AnalysisJson reads it back,
 * pairing faces with features through FeatureOfFace. The extraction log is state shared outside
 * these functions, so no other extraction may run between its reset and the loop that reads it.
 */
#include "PictureAnalysis.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <QByteArray>
#include <QFileInfo>

#include "ExtractionLog.h"
#include "sdk/FaceSDK_Raster.h"
#include "sdk/PictureByExtension.h"
#include "toolkit/Bitmap.h"

namespace {

// Rounds to whole microseconds: 12.34567 ms becomes 12346 / 1000 = 12.346.
double MsSince(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
    return std::round(d.count() * 1000.0) / 1000.0;
}

}  // namespace

// The pointer leads into this object, so it must not be used after the analysis is destroyed or
// moved.
const FR_FACEMODEL* TPictureAnalysis::FirstFeature() const {
    if (!Models || Models->Count() == 0) return nullptr;
    return &FirstModel;
}

TPictureAnalysis AnalysePicture(TFaceSDK& ASdk, const std::string& AFile, const std::string& APath) {
    TPictureAnalysis a;
    a.File = AFile;
    const QString path = QString::fromStdString(APath);
    try {
        if (!QFileInfo(path).isFile()) {
            a.Error = "file not found";
            return a;
        }
        tk::TBitmap bitmap;
        auto start = std::chrono::steady_clock::now();
        if (!ReadPictureByExtension(path, bitmap)) {
            a.Error = "no reader for this extension";
            return a;
        }
        a.ReadMs = MsSince(start);
        a.Width = bitmap.Width();
        a.Height = bitmap.Height();
        a.BitCount = RasterBitCount(bitmap.PixelFormat());

        // Log entries are matched to faces by position from 0, so codes left by an earlier picture
        // would shift the pairing.
        ResetExtractionLog();
        start = std::chrono::steady_clock::now();
        a.Result = ASdk.DRAGfromBmp(bitmap, a.Faces, a.Models);
        a.AnalyzeMs = MsSince(start);

        // Extractions ran in face order; each success appended the next store entry.
        const auto& codes = ExtractionLog();
        // Codes {0, 5, 0} for three faces give {0, -1, 1}: only a success uses up a store index. A
        // face beyond the end of the log counts as failed.
        int next = 0;
        for (int i = 0; i < a.Faces->Count(); ++i)
            a.FeatureOfFace.push_back(i < static_cast<int>(codes.size()) && codes[i] == 0 ? next++ : -1);
        if (a.Models->Count() > 0) a.FirstModel = a.Models->Items(0).Model;
    } catch (const std::exception& e) {
        // FirstModel needs no reset, being assigned last in the try block. Sizes and times may
        // stay set, but AnalysisJson stops at the error.
        a.Error = e.what();
        a.Faces.reset();
        a.Models.reset();
        a.FeatureOfFace.clear();
    }
    return a;
}

nlohmann::ordered_json AnalysisJson(const TPictureAnalysis& A, bool AWithFeatures) {
    nlohmann::ordered_json j;
    j["file"] = A.File;
    if (A.Failed()) {
        j["error"] = A.Error;
        return j;
    }
    j["width"] = A.Width;
    j["height"] = A.Height;
    j["bitcount"] = A.BitCount;
    j["result"] = A.Result;
    j["ms"] = {{"read", A.ReadMs}, {"analyze", A.AnalyzeMs}};
    nlohmann::ordered_json faces = nlohmann::ordered_json::array();
    for (int i = 0; A.Faces && i < A.Faces->Count(); ++i) {
        const TFaceBaseInfo f = A.Faces->Items(i);
        nlohmann::ordered_json face;
        face["rect"] = {f.FaceRect.left, f.FaceRect.top, f.FaceRect.right, f.FaceRect.bottom};
        face["orient"] = f.FaceOrient;
        face["age"] = f.Age;
        face["gender"] = f.Gender;
        if (AWithFeatures) {
            const int k = i < static_cast<int>(A.FeatureOfFace.size()) ? A.FeatureOfFace[i] : -1;
            if (k < 0) {
                // An explicit null tells a failed extraction from features that were not asked
                // for, where the key is absent.
                face["feature"] = nullptr;
            } else {
                const FR_FACEMODEL m = A.Models->Items(k).Model;
                const QByteArray bytes(reinterpret_cast<const char*>(m.pbFeature), m.pbFeature ? m.lFeatureSize : 0);
                face["feature"] = bytes.toBase64().toStdString();
            }
        }
        faces.push_back(std::move(face));
    }
    j["faces"] = std::move(faces);
    return j;
}

std::string ScoreText(float AScore) {
    char buf[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same float,
    // which fits easily in 32 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, AScore);
    return std::string(buf, r.ptr);
}

nlohmann::ordered_json ScoreJson(float AScore) {
    // Through the shortest text, so that 0.8f is written 0.8 and not 0.800000011920929.
    const std::string text = ScoreText(AScore);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}
