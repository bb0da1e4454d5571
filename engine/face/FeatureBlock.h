#pragma once
// The recognition feature as bytes: what FR_ExtractFeature hands out and
// FR_FacePairMatching takes back, possibly after the caller stored it.
//
// Layout (little-endian, 524 bytes):
//   offset 0  uint32 magic   'T','B','F','D' (0x44464254)
//   offset 4  uint16 version 1
//   offset 6  uint16 dimension 128
//   offset 8  uint32 alignment: 0 = reference square, 1 = similarity (descriptors of different
//             framings are not comparable)
//   offset 12 128 float32 descriptor values
// decodeFeature() accepts a block only when all of that holds exactly and every value is
// finite; anything else (null pointer, wrong size, magic, version, dimension, framing code,
// NaN or infinity) gives std::nullopt, never a read outside [bytes, bytes + size).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/EngineApi.h"
#include "engine/nets/DescriptorNet.h"

namespace tamblet::engine {

enum class Alignment : std::uint32_t {
    ReferenceSquare = 0,
    Similarity = 1,
};

struct Feature {
    Alignment alignment = Alignment::Similarity;
    Descriptor descriptor{};
};

inline constexpr std::uint32_t kFeatureMagic = 0x44464254u;  // "TBFD"
inline constexpr std::uint16_t kFeatureVersion = 1;
inline constexpr std::size_t kFeatureHeaderSize = 12;
inline constexpr std::size_t kFeatureBlockSize = kFeatureHeaderSize + kDescriptorSize * sizeof(float);

TAMBLET_ENGINE_API std::vector<std::uint8_t> encodeFeature(const Feature& feature);
TAMBLET_ENGINE_API std::optional<Feature> decodeFeature(const std::uint8_t* bytes, std::ptrdiff_t size);

}  // namespace tamblet::engine
