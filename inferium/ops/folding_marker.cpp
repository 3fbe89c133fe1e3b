#include "inferium/ops/folding_marker.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

namespace {
constexpr const char* null_node_message = "The folding test needs a node";
}

const core::type_info_record& folding_disabled_marker::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("disable_folding", "0", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& folding_disabled_marker_key() {
  static const std::string key = folding_disabled_marker::type_info().to_text();
  return key;
}

void disable_node_folding(graph::node_base& node) {
  node.attributes()[folding_disabled_marker_key()] = graph::make_attribute_value(folding_disabled_marker());
}

bool node_folding_marker_test(const graph::node_base* node) {
  INFERIUM_CHECK(node != nullptr, null_node_message);
  return node->attributes().count(folding_disabled_marker_key()) != 0;
}

}  // namespace inferium::ops
