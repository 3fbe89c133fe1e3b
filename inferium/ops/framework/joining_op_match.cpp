#include "inferium/ops/framework/joining_op_match.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"

namespace inferium::ops {

namespace {

constexpr const char* list_index_text = "Input shape index ";
constexpr const char* list_length_text = " is past the end of a list of ";
constexpr const char* list_shapes_text = " shapes";

bool node_is_joining(const graph::node_base& node) {
  return core::type_info_record_is_castable(node.node_type_info(), joining_op_type_info());
}

}  // namespace

const core::type_info_record& joining_op_type_info() { return concatenation_op_type_info(); }

bool is_joining_op(graph::node_ptr node) {
  const bool joining = node != nullptr && node_is_joining(*node);
  node.reset();
  return joining;
}

graph::node_ptr cast_to_joining_op(const graph::node_ptr& node) {
  if (node != nullptr && node_is_joining(*node)) return node;
  return nullptr;
}

const core::partial_shape& partial_shape_list_at(const std::vector<core::partial_shape>& list,
                                                 std::uint64_t i) {
  INFERIUM_CHECK(i < list.size(), list_index_text, i, list_length_text, list.size(), list_shapes_text);
  return list[i];
}

core::partial_shape& partial_shape_list_at(std::vector<core::partial_shape>& list, std::uint64_t i) {
  INFERIUM_CHECK(i < list.size(), list_index_text, i, list_length_text, list.size(), list_shapes_text);
  return list[i];
}

}  // namespace inferium::ops
