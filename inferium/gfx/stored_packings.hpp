#pragma once
// The packed weights of a compiled model's plan, written after its model in an exported blob so
// that an import takes them instead of packing the weights again. The section is optional: a blob
// without it (of an earlier export) imports as before, packing at the build.
//
//   u32 tag "IFPK" | u32 version | u64 layout size | u64 count |
//   per packing: plain layout | packed layout (layout size bytes each) | u64 offset |
//                u64 source bytes | u64 source hash | u64 pad | pad zero bytes | u64 length |
//                packed bytes (on the blob's block boundary)
//
// A packing is found again by its two layouts and the hash of the bytes it was packed from, not by
// where those bytes lie: a section whose layouts this machine's kernels do not ask for (another
// processor, another version of the kernels' library) is simply not used, and the plan packs what
// it needs itself.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/gfx/blob_stream.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::gfx {

inline constexpr char stored_packings_tag[4] = {'I', 'F', 'P', 'K'};
inline constexpr std::uint32_t stored_packings_version = 1;

// Writes the packings that kernels hold of the constants of `model`.
void write_stored_packings(blob_writer& writer, graph::model& model);

// Reads the section when the reader holds more bytes; none (an empty list) otherwise. A section
// that ends early or names a layout of another size is the short-read failure or a general error.
compute::dnnl_conv::packed_weights_cache::stored_packings read_stored_packings(blob_reader& reader);

// Offers stored packings to the plans built while it lives.
class offered_packings {
 public:
  explicit offered_packings(compute::dnnl_conv::packed_weights_cache::stored_packings list);
  ~offered_packings();
  offered_packings(const offered_packings&) = delete;
  offered_packings& operator=(const offered_packings&) = delete;

 private:
  compute::dnnl_conv::packed_weights_cache::stored_packings list_;
};

}  // namespace inferium::gfx
