#pragma once
// The sizes a HEIF file makes its decoder allocate, read before decoding: a small file can
// carry HEVC parameter sets or a grid description that claim hundreds of megapixels while its
// image boxes ('ispe') claim a few, and libheif (1.15) allocates what the former claim.
// HeifCodedSizes(data, size): pic_width × pic_height of every sequence parameter set in the
// decoder configuration ('hvcC') boxes under meta/iprp/ipco, and output_width × output_height
// of every 'grid' item (its data found through iloc, in idat or in the file), and for each grid
// its columns and rows times the largest coded picture (every tile is decoded whole).
// Boxes, parameter sets or items that cannot be read are skipped (libheif then judges the
// file); never throws.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tk {

std::vector<std::pair<std::uint32_t, std::uint32_t>> HeifCodedSizes(const std::uint8_t* AData, std::size_t ASize);

}  // namespace tk
