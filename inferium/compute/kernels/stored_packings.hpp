#pragma once
// The packed weights of a compiled model's plan as a section of an exported blob, so that an import
// takes them instead of packing the weights again:
//
//   u32 tag "IFPK" | u32 version | u64 layout size | u64 count |
//   per packing: plain layout | packed layout (layout size bytes each) | u64 offset |
//                u64 source bytes | u64 source hash | u64 pad | pad zero bytes | u64 length |
//                packed bytes (on a 64-byte boundary of the blob)
//
// A packing is found again by its two layouts and the hash of the bytes it was packed from, not by
// where those bytes lie: a section whose layouts this machine's kernels do not ask for (another
// processor, another version of the kernels' library) is simply not used, and the plan packs what
// it needs itself. Each device places the section in its own blob format.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::compute::dnnl_conv {

inline constexpr char stored_packings_tag[4] = {'I', 'F', 'P', 'K'};
inline constexpr std::uint32_t stored_packings_version = 1;
// The boundary that packed bytes start on, counted from where the blob's memory starts.
inline constexpr std::uint64_t stored_packing_alignment = 64;

// Bytes in memory: [first, first + size).
using value_range = std::pair<const void*, std::uint64_t>;
// What receives the section's bytes, in order.
using byte_sink = std::function<void(const void*, std::uint64_t)>;

// The bytes of the model's constants.
std::vector<value_range> constant_ranges(graph::model& model);

// Writes the section of the packings that kernels hold of values within the ranges; `position` is
// where its first byte lies in the blob. Returns the count of bytes written.
std::uint64_t write_stored_packings(const byte_sink& sink, std::uint64_t position,
                                    const std::vector<value_range>& ranges);

// The packings of the section at `data` (`size` bytes, the section alone): their bytes shown in
// place when they lie on the boundary in memory that `keeper` holds, else copied. A section that
// ends early, is not one or names a layout of another size is a general error; one of a later
// version gives no packings.
packed_weights_cache::stored_packings read_stored_packings(const std::uint8_t* data, std::uint64_t size,
                                                           const std::shared_ptr<const void>& keeper);

// Offers stored packings to the plans built while it lives.
class offered_packings {
 public:
  explicit offered_packings(packed_weights_cache::stored_packings list);
  ~offered_packings();
  offered_packings(const offered_packings&) = delete;
  offered_packings& operator=(const offered_packings&) = delete;

 private:
  packed_weights_cache::stored_packings list_;
};

}  // namespace inferium::compute::dnnl_conv
