/*
 * Declares the nodes for three sequence operations together with their shape functions. A node is
 * either built in full, which stores the attributes and validates at once, or default-constructed
 * with no inputs and the member defaults below. Each class names its attributes once, in
 * attribute_fields, and visit_attributes walks that table against the live object. The shape
 * functions stand apart from the classes and work on the shapes passed in, using the node argument
 * just for their checks.
 */
#pragma once
// Shape-only sequence operations: the time-major greedy decoder ([T, N, C] scores and a [T, N]
// mask give [N, T, 1, 1]), the batch-major decoder with sequence lengths ([N, T, C] and [N] give
// [N, T] and [N], with an optional integer index value) and the sequence loss (one value per batch
// entry). None evaluates on the host; whatever runs the model computes them.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(time_major_sequence_decoder_op)
INFERIUM_OP_DECLARE(sequence_decoder_with_lengths_op)
INFERIUM_OP_DECLARE(sequence_loss_op)

class INFERIUM_API time_major_sequence_decoder_op final : public op_base {
 public:
  time_major_sequence_decoder_op() = default;
  time_major_sequence_decoder_op(const graph::output_port& scores, const graph::output_port& mask,
                                 bool merge = true);

  INFERIUM_OP_TABLE_RECORD(time_major_sequence_decoder_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Pairs each external attribute name with the member that holds it. The name is what a visitor
  // gets, so it can differ from the member, and changing it changes what visitors see.
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("ctc_merge_repeated", &time_major_sequence_decoder_op::merge_));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override {
    return visit_attribute_fields(visitor, *this, attribute_fields());
  }
  bool merge_repeated() const { return merge_; }

 private:
  bool merge_ = true;
};

class INFERIUM_API sequence_decoder_with_lengths_op final : public op_base {
 public:
  sequence_decoder_with_lengths_op() = default;
  // The form with an index value as third input; the overload below leaves that input out, and
  // validate_node later tells them apart by input count.
  sequence_decoder_with_lengths_op(const graph::output_port& scores, const graph::output_port& lengths,
                                   const graph::output_port& index_value, bool merge,
                                   core::element_type index_type, core::element_type length_type);
  sequence_decoder_with_lengths_op(const graph::output_port& scores, const graph::output_port& lengths,
                                   bool merge, core::element_type index_type, core::element_type length_type);

  INFERIUM_OP_TABLE_RECORD(sequence_decoder_with_lengths_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  static auto attribute_fields() {
    using self = sequence_decoder_with_lengths_op;
    // The two element types need visit_element_type_attribute as an extra argument, while the
    // plain boolean does without one.
    return std::make_tuple(
        attribute_field("merge_repeated", &self::merge_),
        attribute_field("classes_index_type", &self::index_type_, &visit_element_type_attribute),
        attribute_field("sequence_length_type", &self::length_type_, &visit_element_type_attribute));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override {
    return visit_attribute_fields(visitor, *this, attribute_fields());
  }
  bool merge_repeated() const { return merge_; }
  core::element_type index_type() const { return index_type_; }
  core::element_type length_type() const { return length_type_; }

 private:
  bool merge_ = true;
  // The i32 defaults matter just for a default-constructed node, as both other constructors
  // require the two types from the caller.
  core::element_type index_type_ = core::element_type_i32;
  core::element_type length_type_ = core::element_type_i32;
};

class INFERIUM_API sequence_loss_op final : public op_base {
 public:
  sequence_loss_op() = default;
  // Takes the inputs as one list, in the order scores, score lengths, labels, label lengths and,
  // optionally, index value. The list may hold four or five ports, and validation checks the
  // count.
  sequence_loss_op(const graph::output_port_list& inputs, bool collapse_repeated, bool merge_repeated,
                   bool unique);

  INFERIUM_OP_TABLE_RECORD(sequence_loss_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  static auto attribute_fields() {
    // A new flag needs an entry here as well as a constructor argument, or visitors will not reach
    // it and clone_on_inputs will not carry it over.
    return std::make_tuple(
        attribute_field("preprocess_collapse_repeated", &sequence_loss_op::collapse_repeated_),
        attribute_field("ctc_merge_repeated", &sequence_loss_op::merge_repeated_),
        attribute_field("unique", &sequence_loss_op::unique_));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override {
    return visit_attribute_fields(visitor, *this, attribute_fields());
  }
  bool collapse_repeated() const { return collapse_repeated_; }
  bool merge_repeated() const { return merge_repeated_; }
  bool unique() const { return unique_; }

 private:
  bool collapse_repeated_ = false;
  bool merge_repeated_ = false;
  bool unique_ = false;
};

// Each function returns one shape per output, in output order: one here, two for the decoder with
// lengths (indices, then lengths) and one for the loss.
INFERIUM_API std::vector<core::partial_shape> time_major_sequence_decoder_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> sequence_decoder_with_lengths_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);
INFERIUM_API std::vector<core::partial_shape> sequence_loss_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
