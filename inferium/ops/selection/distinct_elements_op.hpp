#pragma once
// The distinct elements of a data tensor (input 0), or its distinct slices along an optional
// constant axis (input 1). Four outputs: the distinct values or slices; for each distinct entry
// the position of its first occurrence; for each element or slice the number of its entry; and
// for each entry its number of occurrences. Entries come in ascending order or in order of first
// occurrence. Shape inference is exact when the data reads from a constant; there is no host
// evaluation.

#include <cstdint>
#include <memory>
#include <optional>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/distinct_search.hpp"

namespace inferium::graph {
class constant_node;
}

namespace inferium::ops {

INFERIUM_OP_DECLARE(distinct_elements_op)

inline constexpr const char* distinct_sorted_name = "sorted";
inline constexpr const char* distinct_index_type_name = "index_element_type";
inline constexpr const char* distinct_count_type_name = "count_element_type";

class INFERIUM_API distinct_elements_op final : public op_base {
 public:
  distinct_elements_op() = default;
  distinct_elements_op(const graph::output_port& data, bool sorted_output, core::element_type index_type,
                       core::element_type count_type);
  distinct_elements_op(const graph::output_port& data, const graph::output_port& axis, bool sorted_output,
                       core::element_type index_type, core::element_type count_type);

  INFERIUM_OP_TABLE_RECORD(distinct_elements_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(distinct_sorted_name, &distinct_elements_op::sorted_output_),
                           attribute_field(distinct_index_type_name, &distinct_elements_op::index_type_,
                                           &core::visit_enum_field<core::element_type>),
                           attribute_field(distinct_count_type_name, &distinct_elements_op::count_type_,
                                           &core::visit_enum_field<core::element_type>));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  bool sorted_output() const { return sorted_output_; }
  core::element_type index_type() const { return index_type_; }
  core::element_type count_type() const { return count_type_; }
  void set_sorted_output(bool value) { sorted_output_ = value; }

 private:
  bool sorted_output_ = true;
  core::element_type index_type_ = core::element_type_i64;
  core::element_type count_type_ = core::element_type_i64;
};

// The first value of a constant as a signed 64-bit integer; a constant without values is a check
// failure.
INFERIUM_API std::int64_t constant_first_value_as_int64(const graph::constant_node& constant);
// The axis of a node with two inputs whose input 1 reads from a constant; otherwise nothing.
INFERIUM_API std::optional<std::int64_t> read_constant_axis(const distinct_elements_op& op);
// The values, entry and inverse shapes of the op over data (the op's data element type and the
// tensor's shape). An axis outside the data's rank is a check failure naming the node.
INFERIUM_API distinct_shapes distinct_output_shapes_from_tensor(const distinct_elements_op& op,
                                                                const core::tensor_handle& data);

INFERIUM_API std::shared_ptr<distinct_elements_op> make_distinct_elements_op(const graph::output_port& data,
                                                                             bool sorted_output,
                                                                             core::element_type index_type,
                                                                             core::element_type count_type);
INFERIUM_API std::shared_ptr<distinct_elements_op> make_distinct_elements_op(const graph::output_port& data,
                                                                             const graph::output_port& axis,
                                                                             bool sorted_output,
                                                                             core::element_type index_type,
                                                                             core::element_type count_type);

}  // namespace inferium::ops
