#include "engine/graph/Precision.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <oneapi/dnnl/dnnl.hpp>

namespace tamblet::engine {
namespace {

Precision fromEnvironment() {
    const char* text = std::getenv("TAMBLET_PRECISION");
    if (!text || !*text) return Precision::Int8;
    if (const auto p = parsePrecision(text)) return *p;
    std::fprintf(stderr, "tamblet: TAMBLET_PRECISION=%s is not fp32, bf16 or int8; using the default, int8\n", text);
    return Precision::Int8;
}

std::atomic<Precision>& asked() {
    static std::atomic<Precision> p{fromEnvironment()};
    return p;
}

}  // namespace

const char* precisionName(Precision p) {
    switch (p) {
    case Precision::Bf16: return "bf16";
    case Precision::Int8: return "int8";
    default: return "fp32";
    }
}

std::optional<Precision> parsePrecision(std::string_view text) {
    if (text == "fp32") return Precision::Fp32;
    if (text == "bf16") return Precision::Bf16;
    if (text == "int8") return Precision::Int8;
    return std::nullopt;
}

bool bf16Supported() {
    static const bool yes = [] {
        const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
        const auto bf16 = static_cast<unsigned>(dnnl::cpu_isa::avx512_core_bf16);
        return (isa & bf16) == bf16;
    }();
    return yes;
}

bool vnniSupported() {
    static const bool yes = [] {
        const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
        const auto has = [&](dnnl::cpu_isa i) { return (isa & static_cast<unsigned>(i)) == static_cast<unsigned>(i); };
        return has(dnnl::cpu_isa::avx512_core_vnni) || has(dnnl::cpu_isa::avx2_vnni);
    }();
    return yes;
}

bool int8Supported() {
    static const bool yes = [] {
        const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
        const auto avx2 = static_cast<unsigned>(dnnl::cpu_isa::avx2);
        return vnniSupported() || (isa & avx2) == avx2;
    }();
    return yes;
}

FloatChoice floatChoice(std::string_view net) {
    // Measured net by net with devfigures --agree, calibrate and the turned copies against fp32
    // on every development set:
    // - the age/gender net and the tiny detector (the probe and the turned-face check): every
    //   face and box of 5,268 pictures stays, so do the stated gender and age figures and the
    //   turned copies (faces-dev 158, fairface-dev 411);
    // - the object net with its picture-side layer and heads fp32: every face and box stays;
    //   in bf16 throughout 2 group photos change;
    // - the SSD stays fp32: 14 pictures change their faces in bf16, 4 still with its ends fp32;
    // - the descriptor and the landmark net stay fp32: in bf16 a faces-dev same pair falls
    //   below 0.8 (TAR 133 of 140 against 134).
    if (net == "age_gender_model" || net == "tiny_face_detector_model") return FloatChoice::Bf16;
    if (net == "centernet") return FloatChoice::Bf16Fp32Ends;
    return FloatChoice::Fp32;
}

Precision defaultPrecision() {
    const Precision p = asked().load();
    return p == Precision::Bf16 && !bf16Supported() ? Precision::Fp32 : p;
}

void setDefaultPrecision(Precision p) { asked().store(p); }

}  // namespace tamblet::engine
