#include "inferium/ops/padding/padding_zero_fill.hpp"

#include <string>

#include "inferium/graph/constant_node.hpp"

namespace inferium::ops {

graph::output_port make_padding_zero_fill(const graph::output_port& data) {
  // Text has no number zero; its neutral fill is the empty string.
  if (data.element_type() == core::element_type_string) {
    const std::string empty;
    return std::make_shared<graph::constant_node>(data.element_type(), core::static_shape{}, &empty)
        ->output_port(0);
  }
  return std::make_shared<graph::constant_node>(data.element_type(), core::static_shape{},
                                                std::vector<std::int32_t>{0})
      ->output_port(0);
}

}  // namespace inferium::ops
