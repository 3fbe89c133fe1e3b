#include "inferium/compute/kernels/stored_packings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::compute::dnnl_conv {

namespace {

constexpr std::uint64_t layout_size = sizeof(dnnl_memory_desc_t);

// Reads the section's fields in order; running past its end is a general error.
class section_reader {
 public:
  section_reader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  const std::uint8_t* take(std::uint64_t n) {
    if (n > size_ - at_) INFERIUM_THROW("The compiled model's packed weights end early, at byte ", size_);
    const std::uint8_t* here = data_ + at_;
    at_ += n;
    return here;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    std::memcpy(&v, take(8), 8);
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  // A layout as the library describes it, its counts within the description's own arrays: a
  // description read from a blob is only compared with the kernels' own and sized, which walk
  // those arrays as far as the counts say.
  // The element type and format kind are enumerations whose bytes in a blob may hold any 32-bit
  // value: they are read and compared as integers, and the layout is taken as one only when they
  // name the members the kernels use.
  dnnl::memory::desc layout(std::uint64_t packing) {
    const std::uint8_t* bytes = take(layout_size);
    std::int32_t data_type = 0;
    std::int32_t format_kind = 0;
    static_assert(sizeof(dnnl_data_type_t) == sizeof data_type &&
                  sizeof(dnnl_format_kind_t) == sizeof format_kind);
    std::memcpy(&data_type, bytes + offsetof(dnnl_memory_desc_t, data_type), sizeof data_type);
    std::memcpy(&format_kind, bytes + offsetof(dnnl_memory_desc_t, format_kind), sizeof format_kind);
    if (data_type != static_cast<std::int32_t>(dnnl_f32) ||
        format_kind != static_cast<std::int32_t>(dnnl_blocked))
      INFERIUM_THROW("The compiled model's packed weights ", packing, " have a layout of no kernel");
    dnnl_memory_desc_t d{};
    std::memcpy(&d, bytes, layout_size);
    bool sound = d.ndims > 0 && d.ndims <= DNNL_MAX_NDIMS && d.format_desc.blocking.inner_nblks >= 0 &&
                 d.format_desc.blocking.inner_nblks <= DNNL_MAX_NDIMS;
    for (int i = 0; sound && i < d.ndims; ++i)
      sound = d.dims[i] > 0 && d.padded_dims[i] >= d.dims[i] && d.padded_offsets[i] >= 0;
    for (int i = 0; sound && i < d.format_desc.blocking.inner_nblks; ++i)
      sound = d.format_desc.blocking.inner_blks[i] > 0 && d.format_desc.blocking.inner_idxs[i] >= 0 &&
              d.format_desc.blocking.inner_idxs[i] < d.ndims;
    if (!sound)
      INFERIUM_THROW("The compiled model's packed weights ", packing, " have a layout of no kernel");
    return dnnl::memory::desc(d);
  }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

}  // namespace

std::vector<value_range> constant_ranges(graph::model& model) {
  std::vector<value_range> ranges;
  for (const auto& node : model.ordered_nodes()) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(node.get());
    if (constant != nullptr && constant->data() != nullptr && constant->byte_size() != 0)
      ranges.emplace_back(constant->data(), constant->byte_size());
  }
  return ranges;
}

std::uint64_t write_stored_packings(const byte_sink& sink, std::uint64_t position,
                                    const std::vector<value_range>& ranges) {
  packed_weights_cache& cache = packed_weights_cache::instance();
  std::vector<packed_weights_cache::held_packing> held;
  for (const auto& [first, size] : ranges) {
    for (auto& packing : cache.held_packings_within(first, size)) {
      // A packing of values within two ranges is written once.
      bool seen = false;
      for (const auto& h : held) seen = seen || (h.data == packing.data && h.values == packing.values);
      if (!seen) held.push_back(std::move(packing));
    }
  }
  std::uint64_t written = 0;
  const auto put = [&](const void* bytes, std::uint64_t n) {
    if (n != 0) sink(bytes, n);
    written += n;
  };
  const auto put_u64 = [&](std::uint64_t v) { put(&v, 8); };
  const std::uint32_t version = stored_packings_version;
  put(stored_packings_tag, 4);
  put(&version, 4);
  put_u64(layout_size);
  put_u64(held.size());
  for (const auto& h : held) {
    const std::uint64_t source = h.plain.get_size();
    put(&h.plain.data, layout_size);
    put(&h.wanted.data, layout_size);
    put_u64(h.offset);
    put_u64(source);
    put_u64(packed_weights_cache::packing_source_hash(h.values, source));
    // Zero bytes to the boundary, so that an import in memory shows the packing in place.
    const std::uint64_t bytes_at = position + written + 2 * sizeof(std::uint64_t);
    const std::uint64_t pad =
        (stored_packing_alignment - bytes_at % stored_packing_alignment) % stored_packing_alignment;
    static constexpr char zeros[stored_packing_alignment] = {};
    put_u64(pad);
    put(zeros, pad);
    const std::uint64_t length = h.wanted.get_size() + h.offset;
    put_u64(length);
    put(h.data.get(), length);
  }
  return written;
}

packed_weights_cache::stored_packings read_stored_packings(const std::uint8_t* data, std::uint64_t size,
                                                           const std::shared_ptr<const void>& keeper) {
  auto list = std::make_shared<std::vector<packed_weights_cache::stored_packing>>();
  section_reader in(data, size);
  if (size < 4 || std::memcmp(in.take(4), stored_packings_tag, 4) != 0)
    INFERIUM_THROW("The compiled model holds bytes after its model that are no section of packed weights");
  // A later version is not understood: its packings are left, and the plan packs its own.
  if (in.u32() != stored_packings_version) return list;
  const std::uint64_t layouts = in.u64();
  if (layouts != layout_size) {
    INFERIUM_THROW("The compiled model's packed weights have layouts of ", layouts,
                   " bytes; this build's are ", layout_size, " bytes");
  }
  const std::uint64_t count = in.u64();
  for (std::uint64_t i = 0; i < count; ++i) {
    packed_weights_cache::stored_packing s;
    s.plain = in.layout(i);
    s.wanted = in.layout(i);
    s.offset = static_cast<std::size_t>(in.u64());
    s.source_bytes = in.u64();
    s.source_hash = in.u64();
    const std::uint64_t pad = in.u64();
    if (pad >= stored_packing_alignment)
      INFERIUM_THROW("The compiled model's packed weights ", i, " are misplaced");
    in.take(pad);
    const std::uint64_t length = in.u64();
    // A packing whose length is not what its layout holds belongs to no kernel: it is refused
    // rather than handed to one that would read past it.
    if (length == 0 || length != s.wanted.get_size() + s.offset) {
      INFERIUM_THROW("The compiled model's packed weights ", i, " hold ", length,
                     " bytes; their layout needs ", s.wanted.get_size() + s.offset);
    }
    const std::uint8_t* bytes = in.take(length);
    if (keeper != nullptr && reinterpret_cast<std::uintptr_t>(bytes) % stored_packing_alignment == 0) {
      s.data = std::shared_ptr<void>(keeper, const_cast<std::uint8_t*>(bytes));
    } else {
      auto copy = std::make_shared<host::aligned_buffer>(length, stored_packing_alignment);
      std::memcpy(copy->data(), bytes, length);
      s.data = std::shared_ptr<void>(copy, copy->data());
    }
    list->push_back(std::move(s));
  }
  return list;
}

offered_packings::offered_packings(packed_weights_cache::stored_packings list) : list_(std::move(list)) {
  if (list_ != nullptr && !list_->empty()) packed_weights_cache::instance().offer(list_);
}

offered_packings::~offered_packings() {
  if (list_ != nullptr && !list_->empty()) packed_weights_cache::instance().withdraw(list_);
}

}  // namespace inferium::compute::dnnl_conv
