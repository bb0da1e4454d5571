#pragma once
// The normalisation of one network input, per channel in R, G, B order (pictures arrive as
// B, G, R bytes): (v - mean[c]) / divisor - offset, in float as the reference runtime does it.
namespace tamblet::engine {

struct InputNorm {
    float mean[3];  // R, G, B
    float divisor;
    float offset;
    float operator()(int c, float v) const { return (v - mean[c]) / divisor - offset; }
};

// (x - (122.782, 117.001, 104.298)) / 255: landmarks, age/gender, descriptor.
inline constexpr InputNorm kFaceNetNorm{{122.782f, 117.001f, 104.298f}, 255.0f, 0.0f};

}  // namespace tamblet::engine
