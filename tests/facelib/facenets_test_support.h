#pragma once
// Shared by the recognition and estimation library suites: demo faces from the reference
// fixture, picture descriptors over cv::Mat, work buffers, and a private copy of a library
// beside a models folder of the test's choosing (for missing/corrupt model cases).
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "FaceSDK_CommonDef.h"
#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Face_Detection.h"

namespace facenets_test {

struct DemoFace {
    __tag_rect rect;     // the reference box, rounded to whole pixels
    double age;          // reference age
    std::string gender;  // "male" / "female"
};

struct DemoPhoto {
    cv::Mat bgr;
    std::vector<DemoFace> faces;
};

inline bool modelsPresent() {
    return std::filesystem::exists(std::string(TAMBLET_MODEL_DIR) + "/face_recognition_model.bin");
}

// index: 0..5 for sample1..6.
inline DemoPhoto demoPhoto(int index) {
    std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
    const auto fx = nlohmann::json::parse(in);
    const auto& img = fx["images"][static_cast<std::size_t>(index)];
    DemoPhoto p;
    p.bgr = cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + img["file"].get<std::string>(),
                       cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    for (const auto& f : img["faces"]) {
        const auto& b = f["box"];
        const double x = b["x"], y = b["y"], w = b["w"], h = b["h"];
        p.faces.push_back({{int32_t(std::lround(x)), int32_t(std::lround(y)), int32_t(std::lround(x + w)), int32_t(std::lround(y + h))},
                           f["age"].get<double>(),
                           f["gender"].get<std::string>()});
    }
    return p;
}

inline OFFSCREEN offscreen(const cv::Mat& bgr) {
    OFFSCREEN o{};
    o.u32PixelArrayFormat = FACESDK_PAF_BGR24;
    o.i32Width = bgr.cols;
    o.i32Height = bgr.rows;
    o.ppu8Plane[0] = const_cast<uint8_t*>(bgr.ptr<uint8_t>());
    o.pi32Pitch[0] = static_cast<int32_t>(bgr.step[0]);
    return o;
}

// The picture turned so that a face upright in `bgr` has orientation code `foc`, with the
// rectangle mapped along (right/bottom exclusive).
inline std::pair<cv::Mat, __tag_rect> turnedFor(const cv::Mat& bgr, __tag_rect r, int foc) {
    const int W = bgr.cols, H = bgr.rows;
    cv::Mat out;
    switch (foc) {
    case FACESDK_FOC_90:  // face top points left
        cv::rotate(bgr, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return {out, {r.top, W - r.right, r.bottom, W - r.left}};
    case FACESDK_FOC_270:
        cv::rotate(bgr, out, cv::ROTATE_90_CLOCKWISE);
        return {out, {H - r.bottom, r.left, H - r.top, r.right}};
    case FACESDK_FOC_180:
        cv::rotate(bgr, out, cv::ROTATE_180);
        return {out, {W - r.right, H - r.bottom, W - r.left, H - r.top}};
    default:
        return {bgr, r};
    }
}

struct WorkBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(FACESDK_MIN_WORK_BUFFER_SIZE);
    void* data() { return bytes.data(); }
    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// A copy of lib<name>.so in a fresh folder whose models/ holds what prepare() puts there,
// opened with dlopen. The original library and models are untouched.
class PrivateLibrary {
public:
    explicit PrivateLibrary(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() /
               ("tamblet-facenets-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_ / "models");
        file_ = dir_ / ("lib" + name + ".so");
        std::filesystem::copy_file(std::string(TAMBLET_LIB_DIR) + "/lib" + name + ".so", file_);
    }
    ~PrivateLibrary() {
        if (handle_) dlclose(handle_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path models() const { return dir_ / "models"; }
    // A model's files: a weights manifest and its .bin, or a graph model's .json and its .bin.
    void copyModel(const std::string& model) {
        const std::string from = std::string(TAMBLET_MODEL_DIR) + "/" + model;
        const bool graph = !std::filesystem::exists(from + "-weights_manifest.json");
        for (const char* suffix : {graph ? ".json" : "-weights_manifest.json", ".bin"})
            std::filesystem::copy_file(from + suffix, models() / (model + suffix));
    }
    template <class F>
    F symbol(const char* name) {
        if (!handle_) handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return nullptr;
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_, file_;
    void* handle_ = nullptr;
};

}  // namespace facenets_test
