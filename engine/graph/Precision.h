#pragma once
// The number format the networks run in.
// - Fp32: single precision: the reference every other format is held against.
// - Bf16: oneDNN with bfloat16 weights and activations (float accumulation, float outputs), on
//   processors with native bfloat16 dot products (AVX-512 BF16); about twice as fast here.
// - Int8: oneDNN with u8/s8 activations and s8 weights (per-channel weight scales, activation
//   scales from the committed ranges, ActivationRanges.h) in the convolutions of a net that has
//   calibrated ranges, its other steps in fp32. The ranges were measured with u8 at 0..255, which
//   needs int8 dot-product instructions (VNNI): without them those nets run as nets without
//   ranges do. Nets without ranges run in their float choice (floatChoice()): fp32, or on a
//   processor with bf16, bf16 where the net's task figures hold in it.
// Which nets run what by default (the measurements are in tools/int8ranges and Precision.cpp):
// the descriptor int8 (its last 256-channel layers float); the age/gender net and the tiny
// detector bf16; the object net bf16 with its picture-side layer and heads fp32; the SSD and the
// landmark net fp32.
// The process-wide choice is read once from TAMBLET_PRECISION ("fp32", "bf16" or "int8"; unset:
// int8, that is each net in the fastest format whose task figures hold). bf16 asked of a
// processor without it gives fp32, and a net that keeps fp32 (NetGraph::keepFp32()) runs so
// whatever was asked.
// setDefaultPrecision() changes the choice for graphs made afterwards (tests, benchmarks).
#include <optional>
#include <string_view>

#include "engine/EngineApi.h"

namespace tamblet::engine {

enum class Precision { Fp32, Bf16, Int8 };

TAMBLET_ENGINE_API const char* precisionName(Precision p);
// "fp32" / "bf16" / "int8" (case as written); nothing for anything else.
TAMBLET_ENGINE_API std::optional<Precision> parsePrecision(std::string_view text);
// True when oneDNN reports native bfloat16 instructions (its ONEDNN_MAX_CPU_ISA limits this).
TAMBLET_ENGINE_API bool bf16Supported();
// True when oneDNN reports int8 dot-product instructions (AVX512-VNNI or AVX-VNNI).
TAMBLET_ENGINE_API bool vnniSupported();
// True when oneDNN has int8 kernels that beat its fp32 ones: VNNI, or AVX2, where the u8 x s8
// products are summed in pairs into 16 bits (so u8 keeps to 0..127 there, DnnlPlan.cpp). On the
// descriptor with AVX2 alone: 1.6 times quicker than fp32, faces-dev's calibration unchanged.
TAMBLET_ENGINE_API bool int8Supported();
// How the default runs the net of that model name (NetGraph::setName) when it has no int8
// ranges (or no int8 kernels to run them, int8Supported()), on a processor with bf16: in fp32;
// in bf16; or in bf16 with the convolutions on the picture and the heads in fp32 (DnnlPlan.h).
enum class FloatChoice { Fp32, Bf16, Bf16Fp32Ends };
TAMBLET_ENGINE_API FloatChoice floatChoice(std::string_view net);
// What a graph made now will run in: the asked-for precision, fp32 when the processor lacks it.
TAMBLET_ENGINE_API Precision defaultPrecision();
TAMBLET_ENGINE_API void setDefaultPrecision(Precision p);

}  // namespace tamblet::engine
