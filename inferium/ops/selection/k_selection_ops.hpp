#pragma once
// K-selection: in every line of the data (input 0) along one axis, the k (input 1, a scalar
// count) largest or smallest elements, written with their positions along the axis into a values
// output (the data's element type) and an indices output (the index element type, i32 or i64).
// Three versions share one type name: version 1 accepts fewer count types, version 3 carries a
// stability flag. A k of 0 selects the whole axis at evaluation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::graph {
class constant_node;
}

namespace inferium::ops {

// Which end of the values a k-selection keeps.
enum class k_selection_mode : std::int32_t { largest = 0, smallest = 1 };
// The order of the selected elements: as the selection leaves them, by position, or by value.
enum class result_order : std::int32_t { none = 0, by_index = 1, by_value = 2 };

INFERIUM_API void visit_k_selection_mode(core::attribute_visitor& visitor, const std::string& name,
                                         k_selection_mode& field);
INFERIUM_API void visit_result_order(core::attribute_visitor& visitor, const std::string& name,
                                     result_order& field);
// The order's name; a value without one is a check failure naming the enumeration.
INFERIUM_API const std::string& result_order_text(result_order order);

inline constexpr const char* k_selection_axis_name = "axis";
inline constexpr const char* k_selection_mode_name = "mode";
inline constexpr const char* k_selection_order_name = "sort";
inline constexpr const char* k_selection_index_type_name = "index_element_type";
inline constexpr const char* k_selection_stable_name = "stable";

INFERIUM_OP_DECLARE_BASE(k_selection_op_base)

class INFERIUM_API k_selection_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(k_selection_op_base)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(k_selection_axis_name, &k_selection_op_base::axis_, &core::visit_int64_field),
        attribute_field(k_selection_mode_name, &k_selection_op_base::mode_, &visit_k_selection_mode),
        attribute_field(k_selection_order_name, &k_selection_op_base::order_, &visit_result_order),
        attribute_field(k_selection_index_type_name, &k_selection_op_base::index_type_,
                        &core::visit_enum_field<core::element_type>));
  }
  // Checks the count's element type, refreshes the normalized axis and sets both outputs.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // The one evaluation of all versions (f32, i32, i64, u32, u64 data natively, 16-bit floats
  // through 32-bit floats). A k above the axis length is a check failure naming the node.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  // A check failure naming the node when the count's element type is not accepted.
  virtual void check_k_element_type(core::element_type type) const;

  // Stores the axis and, when the rank is one value, its normalized form (checked); else -1.
  void set_axis(const core::dimension& rank, std::int64_t axis);
  // The normalized axis of the last validation; a check failure while it is unknown.
  std::int64_t normalized_axis() const;
  // A constant count when non-zero, else the whole axis of static data, else 0.
  std::uint64_t k() const;
  // The single value of a constant count of the given element type (0 for types it does not read).
  std::uint64_t read_k_constant(const graph::constant_node& constant, core::element_type type) const;

  std::int64_t axis() const { return axis_; }
  k_selection_mode mode() const { return mode_; }
  result_order order() const { return order_; }
  core::element_type index_element_type() const { return index_type_; }
  void set_mode(k_selection_mode mode) { mode_ = mode; }
  void set_order(result_order order) { order_ = order; }

 protected:
  k_selection_op_base() = default;
  k_selection_op_base(const graph::output_port& data, const graph::output_port& k, std::int64_t axis,
                      k_selection_mode mode, result_order order, core::element_type index_type);

  std::int64_t axis_ = 0;
  std::int64_t normalized_axis_ = 0;
  k_selection_mode mode_ = k_selection_mode::largest;
  result_order order_ = result_order::none;
  core::element_type index_type_ = core::element_type_i32;
};

INFERIUM_OP_DECLARE(k_selection_op_v1)

class INFERIUM_API k_selection_op_v1 final : public k_selection_op_base {
 public:
  k_selection_op_v1() = default;
  k_selection_op_v1(const graph::output_port& data, const graph::output_port& k, std::int64_t axis,
                    k_selection_mode mode, result_order order, core::element_type index_type);
  INFERIUM_OP_TABLE_RECORD(k_selection_op_v1)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Only i8, i32 and i64 counts.
  void check_k_element_type(core::element_type type) const override;
};

INFERIUM_OP_DECLARE(k_selection_op_v2)

class INFERIUM_API k_selection_op_v2 final : public k_selection_op_base {
 public:
  k_selection_op_v2() = default;
  k_selection_op_v2(const graph::output_port& data, const graph::output_port& k, std::int64_t axis,
                    k_selection_mode mode, result_order order, core::element_type index_type);
  INFERIUM_OP_TABLE_RECORD(k_selection_op_v2)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_OP_DECLARE(k_selection_op_v3)

class INFERIUM_API k_selection_op_v3 final : public k_selection_op_base {
 public:
  k_selection_op_v3() = default;
  k_selection_op_v3(const graph::output_port& data, const graph::output_port& k, std::int64_t axis,
                    k_selection_mode mode, result_order order, core::element_type index_type, bool stable);
  INFERIUM_OP_TABLE_RECORD(k_selection_op_v3)
  static auto attribute_fields() {
    return std::tuple_cat(
        k_selection_op_base::attribute_fields(),
        std::make_tuple(attribute_field(k_selection_stable_name, &k_selection_op_v3::stable_)));
  }
  // A stable selection needs an order by index or by value.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool stable() const { return stable_; }

 private:
  bool stable_ = false;
};

// The two (equal) output shapes: the data shape with the axis dimension replaced by k, or by an
// interval when k is not one known value. Failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> k_selection_shape_infer(
    const k_selection_op_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

// The output shape of a run on these inputs (a count of 0 takes the whole axis) and its normalized
// axis; a count beyond the axis is a check failure naming the node.
struct k_selection_run_shape {
  core::static_shape output;
  std::size_t axis = 0;
};
INFERIUM_API k_selection_run_shape k_selection_shape_of_run(const k_selection_op_base& node,
                                                            const graph::tensor_list& inputs);

INFERIUM_API std::shared_ptr<k_selection_op_v1> make_k_selection_op_v1(
    const graph::output_port& data, const graph::output_port& k, std::int64_t axis, k_selection_mode mode,
    result_order order, core::element_type index_type);
INFERIUM_API std::shared_ptr<k_selection_op_v2> make_k_selection_op_v2(
    const graph::output_port& data, const graph::output_port& k, std::int64_t axis, k_selection_mode mode,
    result_order order, core::element_type index_type);
INFERIUM_API std::shared_ptr<k_selection_op_v3> make_k_selection_op_v3(
    const graph::output_port& data, const graph::output_port& k, std::int64_t axis, k_selection_mode mode,
    result_order order, core::element_type index_type, bool stable);

}  // namespace inferium::ops
