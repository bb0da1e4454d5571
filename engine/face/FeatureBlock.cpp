/*
 * Turns a feature into one flat byte block and back, with put() and get() copying each header
 * field at its offset. Both functions spell the field offsets out, so a layout change has to be
 * made on both sides.
 */
#include "engine/face/FeatureBlock.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace tamblet::engine {
namespace {

static_assert(std::endian::native == std::endian::little, "feature blocks are written in the machine's byte order");

// The type of v sets how many bytes are written, hence the casts at some calls. Nothing checks
// that at + sizeof v stays within out.
template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T>
T get(const std::uint8_t* in, std::size_t at) {
    T v;
    std::memcpy(&v, in + at, sizeof v);
    return v;
}

}  // namespace

std::vector<std::uint8_t> encodeFeature(const Feature& feature) {
    std::vector<std::uint8_t> out(kFeatureBlockSize);
    put(out, 0, kFeatureMagic);
    put(out, 4, kFeatureVersion);
    put(out, 6, static_cast<std::uint16_t>(kDescriptorSize));
    put(out, 8, static_cast<std::uint32_t>(feature.alignment));
    std::memcpy(out.data() + kFeatureHeaderSize, feature.descriptor.data(), kDescriptorSize * sizeof(float));
    return out;
}

std::optional<Feature> decodeFeature(const std::uint8_t* bytes, std::ptrdiff_t size) {
    // Compared as signed, so a negative size fails here, before a byte is read.
    if (!bytes || size != static_cast<std::ptrdiff_t>(kFeatureBlockSize)) return std::nullopt;
    if (get<std::uint32_t>(bytes, 0) != kFeatureMagic) return std::nullopt;
    if (get<std::uint16_t>(bytes, 4) != kFeatureVersion) return std::nullopt;
    if (get<std::uint16_t>(bytes, 6) != kDescriptorSize) return std::nullopt;
    const auto alignment = get<std::uint32_t>(bytes, 8);
    // Checked as a number before the cast: ScoreMap::of() would take an unknown code for
    // similarity.
    if (alignment != static_cast<std::uint32_t>(Alignment::ReferenceSquare) &&
        alignment != static_cast<std::uint32_t>(Alignment::Similarity))
        return std::nullopt;
    Feature f;
    f.alignment = static_cast<Alignment>(alignment);
    std::memcpy(f.descriptor.data(), bytes + kFeatureHeaderSize, kDescriptorSize * sizeof(float));
    for (float v : f.descriptor)
        if (!std::isfinite(v)) return std::nullopt;
    return f;
}

}  // namespace tamblet::engine
