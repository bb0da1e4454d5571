// Per-face networks: landmarks + descriptor per face (goal 12 ms), age + gender per face
// (goal 5 ms), on 1 and 2 threads, warm; and the starts of the recognition, age and gender
// libraries (goal: all five starts within 1 s). Faces: the 22 reference boxes of the six demo photos.
// Read the "per_face" counter (seconds per face) and real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ArcFaceSDK_Age_Estimation.h"
#include "ArcFaceSDK_Face_Detection.h"
#include "ArcFaceSDK_Face_Recognition.h"
#include "ArcFaceSDK_Gender_Estimation.h"
#include "engine/FaceEstimator.h"
#include "engine/FaceRecognizer.h"

namespace te = tamblet::engine;

namespace {

struct Photo {
    cv::Mat bgr;
    std::vector<te::FaceRegion> faces;
};

const std::vector<Photo>& photos() {
    static const std::vector<Photo> all = [] {
        std::vector<Photo> out;
        std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
        const auto fx = nlohmann::json::parse(in);
        for (const auto& img : fx["images"]) {
            Photo p;
            p.bgr = cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + img["file"].get<std::string>(),
                               cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
            for (const auto& f : img["faces"]) {
                const auto& b = f["box"];
                const cv::Rect r(int(b["x"].get<double>()), int(b["y"].get<double>()), int(b["w"].get<double>()),
                                 int(b["h"].get<double>()));
                p.faces.push_back({r, te::Orientation::Up});
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

void perFace(benchmark::State& state, std::int64_t faces) {
    state.counters["per_face"] = benchmark::Counter(double(faces), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LandmarksAndDescriptor(benchmark::State& state, te::Alignment alignment) {
    cv::setNumThreads(int(state.range(0)));
    te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR, alignment);
    recognizer.extract(photos()[0].bgr, photos()[0].faces[0]);  // warm
    std::int64_t faces = 0;
    for (auto _ : state) {
        for (const auto& p : photos())
            for (const auto& f : p.faces) {
                benchmark::DoNotOptimize(recognizer.extract(p.bgr, f));
                ++faces;
            }
    }
    perFace(state, faces);
}

// The age and gender libraries each run landmarks + the age/gender net on all faces of a
// picture in one batch; this is one library's call. Both libraries together cost twice this.
void BM_AgeGenderPerCall(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
    estimator.estimate(photos()[0].bgr, photos()[0].faces);
    std::int64_t faces = 0;
    for (auto _ : state) {
        for (const auto& p : photos()) {
            benchmark::DoNotOptimize(estimator.estimate(p.bgr, p.faces));
            faces += std::int64_t(p.faces.size());
        }
    }
    perFace(state, faces);
}

// The nets alone, one face at a time (what batching saves shows against the calls above).
void BM_AgeGenderNetOnly(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    te::AgeGenderNet net(te::WeightSet::load(TAMBLET_MODEL_DIR, te::AgeGenderNet::kModelName));
    const auto& p = photos()[0];
    const cv::Rect crop = p.faces[0].rect;
    net.estimate(p.bgr, crop);
    for (auto _ : state) benchmark::DoNotOptimize(net.estimate(p.bgr, crop));
    perFace(state, state.iterations());
}

void BM_LandmarksOnly(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    te::LandmarkNet net(te::WeightSet::load(TAMBLET_MODEL_DIR, te::LandmarkNet::kModelName));
    const auto& p = photos()[0];
    const cv::Rect crop = p.faces[0].rect;
    net.detect(p.bgr, crop, te::LandmarkDecode::Exact);
    for (auto _ : state) benchmark::DoNotOptimize(net.detect(p.bgr, crop, te::LandmarkDecode::Exact));
    perFace(state, state.iterations());
}

// The three library starts as the program makes them (models read and nets built), then
// their stops; and the same with each engine's first call, which pays OpenCV's lazy set-up.
void BM_StartLibraries(benchmark::State& state) {
    cv::setNumThreads(2);
    const bool firstCall = state.range(0) != 0;
    const auto& p = photos()[0];
    ASVL_OFFSCREEN image{};
    image.u32PixelArrayFormat = FSDK_PAF_BGR24;
    image.i32Width = p.bgr.cols;
    image.i32Height = p.bgr.rows;
    image.ppu8Plane[0] = const_cast<uint8_t*>(p.bgr.ptr<uint8_t>());
    image.pi32Pitch[0] = static_cast<int32_t>(p.bgr.step[0]);
    const cv::Rect r = p.faces[0].rect;
    __tag_rect rect{r.x, r.y, r.x + r.width, r.y + r.height};
    int32_t orient = FSDK_FOC_0;
    std::vector<uint8_t> buf(FSDK_MIN_WORK_BUFFER_SIZE);
    for (auto _ : state) {
        FSDK_HANDLE rec = nullptr, age = nullptr, gender = nullptr;
        if (AFR_FSDK_InitialEngine(buf.data(), int32_t(buf.size()), &rec) != FSDK_OK ||
            ASAE_FSDK_InitAgeEngine(buf.data(), int32_t(buf.size()), &age) != FSDK_OK ||
            ASGE_FSDK_InitGenderEngine(buf.data(), int32_t(buf.size()), &gender) != FSDK_OK) {
            state.SkipWithError("a start failed");
            break;
        }
        if (firstCall) {
            AFR_FSDK_FACEINPUT in{rect, orient};
            AFR_FSDK_FACEMODEL model{};
            ESTIMATION_FACEINPUT faces{&rect, &orient, 1};
            ASAE_FSDK_AGERESULT ages{};
            ASGE_FSDK_GENDERRESULT genders{};
            AFR_FSDK_ExtractFRFeature(rec, &image, &in, &model);
            ASAE_FSDK_AgeEstimation_StaticImage(age, &image, &faces, &ages);
            ASGE_FSDK_GenderEstimation_StaticImage(gender, &image, &faces, &genders);
        }
        state.PauseTiming();
        AFR_FSDK_UninitialEngine(rec);
        ASAE_FSDK_UninitAgeEngine(age);
        ASGE_FSDK_UninitGenderEngine(gender);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_StartLibraries)->ArgName("first_call")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LandmarksAndDescriptor, similarity, te::Alignment::Similarity)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LandmarksAndDescriptor, reference_square, te::Alignment::ReferenceSquare)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeGenderPerCall)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeGenderNetOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LandmarksOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
