// The weights loader: the five shipped models load with the shapes the nets need; broken
// copies (built in a temporary folder) fail with the right ModelError kind, in the load and in
// the check alike; dequantisation follows tfjs (q * scale + min in double, rounded to float).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/graph/Weights.h"

namespace fs = std::filesystem;
using namespace tamblet::engine;

namespace {

const char* kModels[] = {"ssd_mobilenetv1_model", "tiny_face_detector_model", "face_landmark_68_model",
                         "face_recognition_model", "age_gender_model"};

class TempDir {
public:
    TempDir() {
        // Parameterised names hold a slash, so the folder can be nested and create_directories
        // makes its parent as well. Clearing it first keeps the files of an interrupted run out of
        // this one.
        path_ = fs::temp_directory_path() / ("tamblet-weights-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Replaces the whole file. The stream is a temporary and closes with the statement, so a load on
// the next line sees all the bytes.
void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The kind of ModelError that reading throws, or -1 when it reads.
template <class Read>
int errorKind(Read read) {
    // Another exception type is not caught and fails the test, so a stray JSON or filesystem error
    // cannot pass for a corrupt or missing model.
    try {
        read();
    } catch (const ModelError& e) {
        return e.kind();
    }
    return -1;
}

int loadError(const fs::path& dir, const std::string& model) {
    return errorKind([&] { WeightSet::load(dir, model); });
}

// The same for WeightSet::check.
int checkError(const fs::path& dir, const std::string& model) {
    return errorKind([&] { WeightSet::check(dir, model); });
}

}  // namespace

TEST(Weights, AllFiveModelsLoadWithConsistentSizes) {
    for (const char* model : kModels) {
        SCOPED_TRACE(model);
        const WeightSet set = WeightSet::load(TAMBLET_MODEL_DIR, model);
        // Without this an empty set would pass the loop below untested. The product starts at 1
        // because a scalar has an empty shape and one element.
        ASSERT_FALSE(set.tensors().empty());
        std::size_t stored = 0;
        for (const auto& t : set.tensors()) {
            std::size_t n = 1;
            for (int d : t.shape) n *= static_cast<std::size_t>(d);
            ASSERT_EQ(n, t.elementCount()) << t.name;
            for (float v : t.data) ASSERT_TRUE(std::isfinite(v)) << t.name;
            stored += n;
        }
        EXPECT_GT(stored, 1000u);
    }
}

TEST(Weights, DetectorTensorsHaveTheShapesTheNetsUse) {
    const WeightSet ssd = WeightSet::load(TAMBLET_MODEL_DIR, "ssd_mobilenetv1_model");
    EXPECT_EQ(ssd.get("Output/extra_dim").shape, (std::vector<int>{1, 5118, 4}));
    EXPECT_EQ(ssd.get("MobilenetV1/Conv2d_13_pointwise/weights").shape, (std::vector<int>{1, 1, 1024, 1024}));
    // Anchors are unquantised float32, normalised to the 512 square, ymin < ymax.
    const auto& a = ssd.get("Output/extra_dim").data;
    for (std::size_t i = 0; i < a.size(); i += 4) ASSERT_LT(a[i], a[i + 2]);
    const WeightSet tiny = WeightSet::load(TAMBLET_MODEL_DIR, "tiny_face_detector_model");
    EXPECT_EQ(tiny.get("conv8/filters").shape, (std::vector<int>{1, 1, 512, 25}));
    EXPECT_THROW(tiny.get("no/such/tensor"), ModelError);
}

// Broken copies of the SSD model. Each case edits the manifest text or the .bin bytes.
struct Breakage {
    // A plain function pointer, so the lambdas below cannot capture: whatever they need comes from
    // the two paths, which point at copies in the temporary folder and never at the shipped files.
    const char* name;
    int kind;
    void (*apply)(const fs::path& manifest, const fs::path& bin);
};
// Named in test listings and failure messages instead of a byte dump.
void PrintTo(const Breakage& c, std::ostream* os) { *os << c.name; }

class WeightsBroken : public ::testing::TestWithParam<Breakage> {};

TEST_P(WeightsBroken, FailsWithItsKind) {
    const std::string model = "ssd_mobilenetv1_model";
    TempDir dir;
    const fs::path manifest = dir.path() / (model + "-weights_manifest.json"), bin = dir.path() / (model + ".bin");
    fs::copy_file(fs::path(TAMBLET_MODEL_DIR) / manifest.filename(), manifest);
    fs::copy_file(fs::path(TAMBLET_MODEL_DIR) / bin.filename(), bin);
    // The control for the case: with the copy known to load and to pass the check, the failure
    // after apply can come only from the change it made.
    ASSERT_EQ(loadError(dir.path(), model), -1) << "the untouched copy must load";
    ASSERT_EQ(checkError(dir.path(), model), -1) << "the untouched copy must pass the check";
    GetParam().apply(manifest, bin);
    EXPECT_EQ(loadError(dir.path(), model), GetParam().kind);
    EXPECT_EQ(checkError(dir.path(), model), GetParam().kind) << "the check finds what the load finds";
}

// The manifest's sizes and the .bin must agree exactly: 4 bytes too many are as corrupt as 100 too
// few or none at all. A file that is absent is Missing, while one that is present but unreadable
// as a model is Corrupt.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeightsBroken,
    ::testing::Values(
        Breakage{"MissingManifest", ModelError::Missing, [](const fs::path& m, const fs::path&) { fs::remove(m); }},
        Breakage{"MissingBin", ModelError::Missing, [](const fs::path&, const fs::path& b) { fs::remove(b); }},
        Breakage{"TruncatedBin", ModelError::Corrupt,
                 [](const fs::path&, const fs::path& b) { fs::resize_file(b, fs::file_size(b) - 100); }},
        Breakage{"EmptyBin", ModelError::Corrupt, [](const fs::path&, const fs::path& b) { fs::resize_file(b, 0); }},
        Breakage{"BinWithExtraBytes", ModelError::Corrupt,
                 [](const fs::path&, const fs::path& b) { fs::resize_file(b, fs::file_size(b) + 4); }},
        Breakage{"ManifestCutInHalf", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path&) {
                     const auto s = readBytes(m);
                     // Cutting the text leaves its brackets open, so this fails in parsing, unlike
                     // the wrong structure below, which is valid JSON.
                     writeBytes(m, s.substr(0, s.size() / 2));
                 }},
        Breakage{"ManifestNotJson", ModelError::Corrupt, [](const fs::path& m, const fs::path&) { writeBytes(m, "<html>"); }},
        Breakage{"ManifestWrongStructure", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path&) { writeBytes(m, R"([{"paths": 3, "weights": []}])"); }},
        Breakage{"ShapeDoesNotMatchBytes", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path&) {
                     auto j = nlohmann::json::parse(readBytes(m));
                     j[0]["weights"][0]["shape"][3] = 10;  // 9 -> 10 class channels: sizes no longer add up
                     writeBytes(m, j.dump());
                 }},
        Breakage{"NegativeDimension", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path&) {
                     auto j = nlohmann::json::parse(readBytes(m));
                     j[0]["weights"][0]["shape"][0] = -1;
                     writeBytes(m, j.dump());
                 }},
        Breakage{"UnknownDtype", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path&) {
                     auto j = nlohmann::json::parse(readBytes(m));
                     // As a tensor's own dtype float16 is refused; it is accepted as a
                     // quantisation dtype, which another test below covers.
                     j[0]["weights"][0]["dtype"] = "float16";
                     writeBytes(m, j.dump());
                 }},
        Breakage{"NonFiniteFloat", ModelError::Corrupt,
                 [](const fs::path& m, const fs::path& b) {
                     // Output/extra_dim is unquantised float32: find its offset and write a NaN there.
                     auto j = nlohmann::json::parse(readBytes(m));
                     // Tensors lie back to back in manifest order, so the offset is the sum of the
                     // sizes before the wanted one. A quantised element takes one byte here and a
                     // plain one four: a 2 x 3 tensor adds 6 or 24. The loop stops before adding
                     // the tensor's own size.
                     std::size_t offset = 0;
                     for (const auto& w : j[0]["weights"]) {
                         std::size_t n = 1;
                         for (const auto& d : w["shape"]) n *= d.get<std::size_t>();
                         if (w["name"] == "Output/extra_dim") break;
                         offset += w.contains("quantization") ? n : 4 * n;
                     }
                     std::string bytes = readBytes(b);
                     // A quiet NaN, 0x7FC00000, in little-endian order. Four bytes replace four,
                     // so the file keeps its length and the value itself is what has to be
                     // refused.
                     const unsigned char nan[4] = {0x00, 0x00, 0xC0, 0x7F};
                     bytes.replace(offset, 4, reinterpret_cast<const char*>(nan), 4);
                     writeBytes(b, bytes);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Weights, DequantisesLikeTfjs) {
    TempDir dir;
    // Three tensors share one file with no padding: q takes 4 single bytes, f takes 8 and i takes
    // 4, 16 in all. The bytes appended below must follow this order.
    const nlohmann::json manifest = nlohmann::json::parse(R"([{"paths": ["m.bin"], "weights": [
        {"name": "q", "shape": [2, 2], "dtype": "float32", "quantization": {"dtype": "uint8", "scale": 0.1, "min": -1.3}},
        {"name": "f", "shape": [2], "dtype": "float32"},
        {"name": "i", "shape": [], "dtype": "int32"}]}])");
    writeBytes(dir.path() / "m-weights_manifest.json", manifest.dump());
    // A list of characters, because a string literal would end at its leading zero byte. The
    // values are 0, 1, 13 and 255.
    std::string bin = {'\x00', '\x01', '\x0d', '\xff'};
    const float f[2] = {1.5f, -2.25f};
    const std::int32_t i = -7;
    bin.append(reinterpret_cast<const char*>(f), 8);
    bin.append(reinterpret_cast<const char*>(&i), 4);
    writeBytes(dir.path() / "m.bin", bin);

    const WeightSet set = WeightSet::load(dir.path(), "m");
    const auto& q = set.get("q").data;
    ASSERT_EQ(q.size(), 4u);
    // Compared exactly, not within a tolerance, since the product and sum are taken in double and
    // rounded once. Done in float they could differ in the last bit. Byte 1 gives -1.2, byte 13
    // lands at about 0 and byte 255 gives 24.2.
    EXPECT_EQ(q[0], static_cast<float>(0 * 0.1 + -1.3));
    EXPECT_EQ(q[1], static_cast<float>(1 * 0.1 + -1.3));
    EXPECT_EQ(q[2], static_cast<float>(13 * 0.1 + -1.3));
    EXPECT_EQ(q[3], static_cast<float>(255 * 0.1 + -1.3));
    EXPECT_EQ(set.get("f").data, (std::vector<float>{1.5f, -2.25f}));
    // Integer tensors come out as floats as well, and an empty shape means one element, not none.
    EXPECT_EQ(set.get("i").data, (std::vector<float>{-7.0f}));
    EXPECT_TRUE(set.get("i").shape.empty());
}

// tfjs's float16 quantisation: IEEE halves, subnormals included; an infinity is a corrupt model.
TEST(Weights, ReadsFloat16Halves) {
    TempDir dir;
    // The shape in the text is a placeholder that the next lines set to the number of halves, so
    // the manifest and the two bytes per value always agree.
    const auto write = [&](const std::vector<std::uint16_t>& halves) {
        nlohmann::json manifest = nlohmann::json::parse(R"([{"paths": ["h.bin"], "weights": [
            {"name": "h", "shape": [0], "dtype": "float32", "quantization": {"dtype": "float16", "original_dtype": "float32"}}]}])");
        manifest[0]["weights"][0]["shape"][0] = halves.size();
        writeBytes(dir.path() / "h-weights_manifest.json", manifest.dump());
        writeBytes(dir.path() / "h.bin", std::string(reinterpret_cast<const char*>(halves.data()), 2 * halves.size()));
    };
    // The picks cover the format's edges: 0x0001 is the smallest subnormal, 2 to the power -24;
    // 0x7BFF is the largest finite value, 65504; 0x8000 is minus zero. 0x3555 has exponent -2 and
    // fraction 341 / 1024, so it reads 0.25 * 1.3330078125 = 0.333251953125.
    write({0x3C00, 0xC000, 0x3555, 0x0001, 0x7BFF, 0x8000, 0x2AAA});
    const WeightSet set = WeightSet::load(dir.path(), "h");
    const auto& h = set.get("h").data;
    const std::vector<float> want{1.0f, -2.0f, 0.333251953125f, 5.9604644775390625e-8f, 65504.0f, -0.0f, 0.05206298828125f};
    ASSERT_EQ(h.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_FLOAT_EQ(h[k], want[k]) << k;
    // Minus zero compares equal to zero, so the loop above cannot tell whether the sign was kept.
    EXPECT_TRUE(std::signbit(h[5]));

    write({0x3C00, 0x7C00});  // +infinity
    EXPECT_EQ(loadError(dir.path(), "h"), ModelError::Corrupt);
    EXPECT_EQ(checkError(dir.path(), "h"), ModelError::Corrupt);
    write({0x3C00});
    // Starts from a good file and changes one word, so the unknown quantisation dtype is the only
    // reason left to fail.
    auto manifest = nlohmann::json::parse(readBytes(dir.path() / "h-weights_manifest.json"));
    manifest[0]["weights"][0]["quantization"]["dtype"] = "int4";
    writeBytes(dir.path() / "h-weights_manifest.json", manifest.dump());
    EXPECT_EQ(loadError(dir.path(), "h"), ModelError::Corrupt);
}

// Shared sets: one read while a holder keeps the set; a file that changed since is read (and
// checked) anew, never served from the earlier read.
TEST(Weights, SharedSetIsReadAgainWhenItsFilesChange) {
    TempDir dir;
    const auto write = [&](float value, bool truncated) {
        writeBytes(dir.path() / "s-weights_manifest.json", R"([{"paths": ["s.bin"], "weights": [{"name": "v", "shape": [2], "dtype": "float32"}]}])");
        // Cut to 6 of its 8 bytes, the file ends inside the second float while the manifest still
        // asks for two.
        const float v[2] = {value, value};
        writeBytes(dir.path() / "s.bin", std::string(reinterpret_cast<const char*>(v), truncated ? 6 : 8));
    };
    write(1.0f, false);
    const auto first = WeightSet::shared(dir.path(), "s");
    ASSERT_EQ(first->get("v").data, (std::vector<float>{1.0f, 1.0f}));
    // Compares addresses, not values: the second call must return the very set that first still
    // holds.
    EXPECT_EQ(WeightSet::shared(dir.path(), "s").get(), first.get()) << "a held set is read once";
    EXPECT_EQ(WeightSet::shared(dir.path() / "." , "s").get(), first.get()) << "the same folder by another spelling";

    struct Change {
        const char* name;
        float value;
        bool truncated;
        int error;  // ModelError kind, or -1 when it loads
    };
    const Change changes[] = {
        {"other values, same size", 2.0f, false, -1},
        {"truncated", 3.0f, true, ModelError::Corrupt},
        {"whole again", 4.0f, false, -1},
    };
    // Keeps the last good set alive. Were it released, a new set could be given the same address,
    // and the test that the pointers differ could fail for no reason. A failed read leaves it as
    // it was.
    std::shared_ptr<const WeightSet> held = first;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // File times may be coarse: a time unlike the read one marks the change for sure.
        write(c.value, c.truncated);
        // The index in the table sets the shift, 10, 20 and then 30 seconds past the fresh write,
        // so the time differs from the previous round's even on a coarse clock. The first change
        // depends on it most, since the size stays at 8 bytes.
        fs::last_write_time(dir.path() / "s.bin", fs::last_write_time(dir.path() / "s.bin") + std::chrono::seconds(10 + 10 * (&c - changes)));
        int error = -1;
        try {
            const auto now = WeightSet::shared(dir.path(), "s");
            EXPECT_NE(now.get(), held.get());
            EXPECT_EQ(now->get("v").data, (std::vector<float>{c.value, c.value}));
            held = now;
        } catch (const ModelError& e) {
            error = e.kind();
        }
        // The third change shows that a failure is not remembered: once the file is whole again,
        // it loads.
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(first->get("v").data, (std::vector<float>{1.0f, 1.0f})) << "an earlier holder keeps what it read";

}
