#include "inferium/ops/padding/padding_zero_fill.hpp"

#include "inferium/graph/constant_node.hpp"

namespace inferium::ops {

graph::output_port make_padding_zero_fill(const graph::output_port& data) {
  return std::make_shared<graph::constant_node>(data.element_type(), core::static_shape{},
                                                std::vector<std::int32_t>{0})
      ->output_port(0);
}

}  // namespace inferium::ops
