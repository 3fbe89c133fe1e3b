#pragma once
// Before a layer's attributes are written, windowed operations whose padding mode makes the
// padding lists meaningless are shown through a private copy whose begin and end paddings are
// all zeros. The model's own node is never changed.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

// How the writer reads and rewrites one windowed class.
struct windowed_class_entry {
  const core::type_info_record* record = nullptr;
  std::function<std::int32_t(const graph::node_base&)> padding_mode;
  std::function<std::uint64_t(const graph::node_base&)> begin_length;
  std::function<std::uint64_t(const graph::node_base&)> end_length;
  std::function<void(graph::node_base&, const std::vector<std::int64_t>&)> set_begin;
  std::function<void(graph::node_base&, const std::vector<std::int64_t>&)> set_end;
};

// The windowed classes, in the order nodes are tested against them: the convolution family
// (forward, grouped, transposed, grouped transposed, offset and pad-value convolutions), then
// average and max pooling. Further classes may be appended.
std::vector<windowed_class_entry>& windowed_class_table();

// The automatic padding mode: the upper same-size mode under the name that older descriptions use.
inline constexpr std::int32_t automatic_padding_mode = 1;
// The padding modes whose nodes are written with zero paddings.
const std::array<std::int32_t, 4>& padding_mode_table();

struct node_write_view {
  graph::node_base* node = nullptr;
  graph::output_port_list substitute_inputs;
  graph::node_ptr copy;
  std::set<std::int32_t> modes;
};

// The node to visit: the node itself, or for a listed windowed class with a listed padding mode
// a copy over fresh graph inputs with zero paddings.
node_write_view normalize_node_for_writing(graph::node_base* node);

}  // namespace inferium::transformations
