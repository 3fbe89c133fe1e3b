/*
 * Carries packed weights through an exported blob. On export, the constants of a model are looked
 * up in the process-wide packed weights cache, and what it holds for them is written after a
 * versioned header, each packing with its two layouts and a hash of its source bytes. On import
 * the same fields are read back in the same order, and each packing is measured against its own
 * layout before it joins the list. An offered_packings object then lends that list to the cache
 * while it lives.
 */
#include "inferium/gfx/stored_packings.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"

namespace inferium::gfx {

namespace dc = compute::dnnl_conv;

namespace {

// Layouts go into the blob as the raw bytes of this struct, so its size is stored too, and a build
// with another size can refuse them before it reads one.
constexpr std::uint64_t layout_size = sizeof(dnnl_memory_desc_t);

void write_layout(blob_writer& writer, const dnnl::memory::desc& layout) {
  writer.write(&layout.data, sizeof(layout.data));
}

dnnl::memory::desc read_layout(blob_reader& reader) {
  dnnl_memory_desc_t data{};
  reader.read(&data, sizeof(data));
  return dnnl::memory::desc(data);
}

}  // namespace

void write_stored_packings(blob_writer& writer, graph::model& model) {
  dc::packed_weights_cache& cache = dc::packed_weights_cache::instance();
  std::vector<dc::packed_weights_cache::held_packing> held;
  for (const auto& node : model.ordered_nodes()) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(node.get());
    if (constant == nullptr || constant->data() == nullptr || constant->byte_size() == 0) continue;
    for (auto& packing : cache.held_packings_within(constant->data(), constant->byte_size())) {
      // A packing of values shared by two constants is written once.
      bool seen = false;
      // Both pointers must match: the same packed bytes held for other values stay a separate
      // entry, since the source hash is taken from the values.
      for (const auto& h : held) {
        seen = seen || (h.data == packing.data && h.values == packing.values);
      }
      if (!seen) held.push_back(std::move(packing));
    }
  }
  writer.write(stored_packings_tag, 4);
  writer.write_value<std::uint32_t>(stored_packings_version);
  writer.write_value<std::uint64_t>(layout_size);
  writer.write_value<std::uint64_t>(held.size());
  for (const auto& h : held) {
    const std::uint64_t source = h.plain.get_size();
    write_layout(writer, h.plain);
    write_layout(writer, h.wanted);
    writer.write_value<std::uint64_t>(h.offset);
    writer.write_value<std::uint64_t>(source);
    writer.write_value<std::uint64_t>(dc::packed_weights_cache::packing_source_hash(h.values, source));
    // Zero bytes to the block boundary, so that an import in memory shows the packing in place.
    const std::uint64_t bytes_at = writer.written() + 2 * sizeof(std::uint64_t);
    // bytes_at already counts the 16 bytes of pad and length that precede the packing. If the
    // alignment were 64 and bytes_at 100, then 100 % 64 is 36 and pad is 28; at 128 the outer
    // remainder turns 64 into 0.
    const std::uint64_t pad = (blob_block_alignment - bytes_at % blob_block_alignment) % blob_block_alignment;
    writer.write_value<std::uint64_t>(pad);
    static constexpr char zeros[blob_block_alignment] = {};
    writer.write(zeros, pad);
    const std::uint64_t length = h.wanted.get_size() + h.offset;
    writer.write_value<std::uint64_t>(length);
    writer.write(h.data.get(), length);
  }
}

dc::packed_weights_cache::stored_packings read_stored_packings(blob_reader& reader) {
  auto list = std::make_shared<std::vector<dc::packed_weights_cache::stored_packing>>();
  if (reader.bytes_at_hand() == 0) return list;
  char tag[4];
  reader.read(tag, 4);
  if (std::memcmp(tag, stored_packings_tag, 4) != 0)
    INFERIUM_THROW("The compiled model holds bytes after its model that are no section of packed weights");
  const auto version = reader.read_value<std::uint32_t>();
  // A later version is not understood: its packings are left, and the plan packs its own.
  if (version != stored_packings_version) return list;
  const auto size = reader.read_value<std::uint64_t>();
  // Has to come before the first read_layout, which takes layout_size bytes without asking.
  if (size != layout_size) {
    INFERIUM_THROW("The compiled model's packed weights have layouts of ", size, " bytes; this build's are ",
                   layout_size, " bytes");
  }
  const auto count = reader.read_value<std::uint64_t>();
  for (std::uint64_t i = 0; i < count; ++i) {
    dc::packed_weights_cache::stored_packing s;
    s.plain = read_layout(reader);
    s.wanted = read_layout(reader);
    s.offset = static_cast<std::size_t>(reader.read_value<std::uint64_t>());
    s.source_bytes = reader.read_value<std::uint64_t>();
    s.source_hash = reader.read_value<std::uint64_t>();
    const auto pad = reader.read_value<std::uint64_t>();
    // The writer's pad is a remainder and so lies below the alignment; a greater one would overrun
    // the buffer that takes the skipped bytes.
    if (pad >= blob_block_alignment)
      INFERIUM_THROW("The compiled model's packed weights ", i, " are misplaced");
    char skipped[blob_block_alignment];
    reader.read(skipped, static_cast<std::size_t>(pad));
    const std::uint64_t at_hand = reader.bytes_at_hand();
    std::shared_ptr<host::aligned_buffer> bytes = blob_read_bytes(reader);
    const std::uint64_t length = bytes ? bytes->size() : 0;
    // A packing whose length is not what its layout holds belongs to no kernel: it is refused
    // rather than handed to one that would read past it.
    if (length == 0 || length != s.wanted.get_size() + s.offset || length > at_hand) {
      INFERIUM_THROW("The compiled model's packed weights ", i, " hold ", length,
                     " bytes; their layout needs ", s.wanted.get_size() + s.offset);
    }
    // The pointer aims at the bytes but shares ownership of the whole buffer, which therefore
    // lives as long as the last holder of the packing.
    s.data = std::shared_ptr<void>(bytes, bytes->data());
    list->push_back(std::move(s));
  }
  return list;
}

// The constructor and the destructor pass the same list_ and both skip a null or empty one, so an
// offer is paired with one withdraw.
offered_packings::offered_packings(dc::packed_weights_cache::stored_packings list) : list_(std::move(list)) {
  if (list_ != nullptr && !list_->empty()) dc::packed_weights_cache::instance().offer(list_);
}

offered_packings::~offered_packings() {
  if (list_ != nullptr && !list_->empty()) dc::packed_weights_cache::instance().withdraw(list_);
}

}  // namespace inferium::gfx
