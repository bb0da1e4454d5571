// Face detection: the SSD's forward pass (one input, and four in a row), the tiny detector's
// orientation probe (four passes), the object net that gives a second opinion on faces, FaceDetector on pictures that take its different paths (goal: 70 ms per
// picture on 2 threads), each on 1 and 2 threads, warm; and the loading of the SSD and tiny
// models and the detection library's start. Read real time; "ssd_inputs" / "tiny_inputs"
// count the networks' inputs per picture.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceSDK_Face_Detection.h"
#include "engine/detect/FaceDetector.h"
#include "engine/input/CanvasInput.h"
#include "engine/nets/ObjectDetector.h"
#include "engine/nets/SsdDetector.h"
#include "engine/nets/TinyDetector.h"

namespace te = tamblet::engine;

namespace {

cv::Mat demo(int i) {
    return cv::imread(std::string(TAMBLET_DEMO_DIR) + "/sample" + std::to_string(i) + ".jpg", cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// The pictures FaceDetector is timed on, by path taken.
cv::Mat picture(int which) {
    switch (which) {
    case 0:  // upright group photo, the probe finds no turn: primary pass + probe
        return demo(1);
    case 1:  // upright group photo whose probe asks for one turned pass
        return demo(2);
    case 2: {  // the same photo turned: the SSD sees its faces sideways upright, the probe asks for the turn
        cv::Mat turned;
        cv::rotate(demo(1), turned, cv::ROTATE_90_CLOCKWISE);
        return turned;
    }
    case 3: {  // a 150 x 150 face crop
        const cv::Mat photo = demo(1);
        cv::Mat crop;
        cv::resize(photo(cv::Rect(380, 330, 250, 250)), crop, {150, 150}, 0, 0, cv::INTER_AREA);
        return crop;
    }
    default:  // no face at all
        return cv::Mat(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
    }
}

const char* const kPictureNames[] = {"group_upright", "group_probe_hesitates", "group_turned", "face_crop_150", "faceless"};

void BM_SsdForward(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const int inputs = static_cast<int>(state.range(1));
    te::SsdDetector ssd(TAMBLET_MODEL_DIR);
    const cv::Mat photo = demo(1);
    ssd.prepare(photo, te::SquareCanvas::padded(photo.cols, photo.rows));
    ssd.detect();  // warm
    for (auto _ : state)
        for (int i = 0; i < inputs; ++i) benchmark::DoNotOptimize(ssd.detect());
    state.counters["per_input"] = benchmark::Counter(inputs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SsdForward)->ArgNames({"threads", "inputs"})->Args({1, 1})->Args({2, 1})->Args({1, 4})->Args({2, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TinyProbe(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    te::TinyDetector tiny(TAMBLET_MODEL_DIR, 320);
    const cv::Mat photo = demo(1);
    tiny.prepare(photo, te::SquareCanvas::padded(photo.cols, photo.rows));
    tiny.detectPrepared();
    for (auto _ : state)
        for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(tiny.detectPrepared(0.3f));
}
BENCHMARK(BM_TinyProbe)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second opinion on faces found: the COCO object net on a demo photo, sampling included, at
// the detector's 320 and the model's own 512.
void BM_ObjectDetector(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    te::ObjectDetector objects(TAMBLET_MODEL_DIR, static_cast<int>(state.range(1)));
    const cv::Mat photo = demo(1);
    objects.detect(photo, 0.05f);  // warm
    for (auto _ : state) benchmark::DoNotOptimize(objects.detect(photo, 0.05f));
}
BENCHMARK(BM_ObjectDetector)->ArgNames({"threads", "input"})->Args({1, 320})->Args({2, 320})->Args({2, 512})->Unit(benchmark::kMillisecond)->UseRealTime();

// Sampling one 512 SSD input from a picture (the step before every net): demo photo 1 upright
// and quarter-turned (read across its rows), and the 150 px face crop (upsampled).
void BM_CanvasInput(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const int which = static_cast<int>(state.range(1));
    const cv::Mat bgr = picture(which == 2 ? 3 : 0);
    const int turns = which == 1 ? 1 : 0;
    state.SetLabel(which == 0 ? "photo" : which == 1 ? "photo_turned" : "face_crop_150");
    std::vector<float> input(3 * 512 * 512);
    for (auto _ : state) {
        te::fillCanvasInput(bgr, te::SquareCanvas::padded(bgr.cols, bgr.rows, turns), 512, te::SsdDetector::kNorm, input.data());
        benchmark::DoNotOptimize(input.data());
    }
}
BENCHMARK(BM_CanvasInput)->ArgNames({"threads", "picture"})->ArgsProduct({{1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaceDetector(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const int which = static_cast<int>(state.range(1));
    state.SetLabel(kPictureNames[which]);
    te::FaceDetector detector(TAMBLET_MODEL_DIR, te::DetectorSettings{});
    const cv::Mat bgr = picture(which);
    std::size_t faces = detector.detect(bgr).size();  // warm
    for (auto _ : state) faces = detector.detect(bgr).size();
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["ssd_inputs"] = detector.lastSsdInputs();
    state.counters["tiny_inputs"] = detector.lastTinyInputs();
}
BENCHMARK(BM_FaceDetector)
    ->ArgNames({"threads", "picture"})
    ->ArgsProduct({{1, 2}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// All six demo photos in turn: the mean per photo.
void BM_FaceDetectorDemoPhotos(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    te::FaceDetector detector(TAMBLET_MODEL_DIR, te::DetectorSettings{});
    std::vector<cv::Mat> photos;
    for (int i = 1; i <= 6; ++i) photos.push_back(demo(i));
    for (const auto& p : photos) detector.detect(p);
    for (auto _ : state)
        for (const auto& p : photos) benchmark::DoNotOptimize(detector.detect(p));
    state.counters["per_photo"] = benchmark::Counter(6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FaceDetectorDemoPhotos)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSsd(benchmark::State& state) {
    for (auto _ : state) {
        te::SsdDetector ssd(TAMBLET_MODEL_DIR);
        benchmark::DoNotOptimize(&ssd);
    }
}
BENCHMARK(BM_LoadSsd)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading plus the first forward pass (OpenCV finishes building a net on its first use).
void BM_LoadSsdAndFirstPass(benchmark::State& state) {
    const cv::Mat photo = demo(1);
    for (auto _ : state) {
        te::SsdDetector ssd(TAMBLET_MODEL_DIR);
        ssd.prepare(photo, te::SquareCanvas::padded(photo.cols, photo.rows));
        benchmark::DoNotOptimize(ssd.detect());
    }
}
BENCHMARK(BM_LoadSsdAndFirstPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTiny(benchmark::State& state) {
    for (auto _ : state) {
        te::TinyDetector tiny(TAMBLET_MODEL_DIR);
        benchmark::DoNotOptimize(&tiny);
    }
}
BENCHMARK(BM_LoadTiny)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectionLibraryStart(benchmark::State& state) {
    std::vector<unsigned char> buffer(FACESDK_MIN_WORK_BUFFER_SIZE);
    for (auto _ : state) {
        FACESDK_HANDLE engine = nullptr;
        if (FD_InitialFaceEngine(buffer.data(), static_cast<int32_t>(buffer.size()), &engine, FACESDK_OPF_0_HIGHER_EXT, 16, 10) != FACESDK_OK) {
            state.SkipWithError("start failed");
            break;
        }
        FD_UninitialFaceEngine(engine);
    }
}
BENCHMARK(BM_DetectionLibraryStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
