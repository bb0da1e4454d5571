#pragma once
// The number format the networks run in.
// - Fp32: single precision: the reference every other format is held against.
// - Bf16: oneDNN with bfloat16 weights and activations (float accumulation, float outputs), on
//   processors with native bfloat16 dot products (AVX-512 BF16); about twice as fast here.
// The process-wide choice is read once from TAMBLET_PRECISION ("fp32" or "bf16"; unset: bf16
// where the processor has it). A processor without it always gets fp32, whatever was asked,
// and so does a net that keeps fp32 for its precision (NetGraph::keepFp32()).
// setDefaultPrecision() changes the choice for graphs made afterwards (tests, benchmarks).
#include <optional>
#include <string_view>

#include "engine/EngineApi.h"

namespace tamblet::engine {

enum class Precision { Fp32, Bf16 };

TAMBLET_ENGINE_API const char* precisionName(Precision p);
// "fp32" / "bf16" (case as written); nothing for anything else.
TAMBLET_ENGINE_API std::optional<Precision> parsePrecision(std::string_view text);
// True when oneDNN reports native bfloat16 instructions (its ONEDNN_MAX_CPU_ISA limits this).
TAMBLET_ENGINE_API bool bf16Supported();
// What a graph made now will run in: the asked-for precision, fp32 when the processor lacks it.
TAMBLET_ENGINE_API Precision defaultPrecision();
TAMBLET_ENGINE_API void setDefaultPrecision(Precision p);

}  // namespace tamblet::engine
