#pragma once
// Non-maximum suppression of scored boxes in the graph model. Five classes are versions of one
// operation; the sixth handles rotated boxes (five values per box) under a name of its own.
//
// Inputs: 0 boxes [batches, boxes, 4 or 5], 1 scores [batches, classes, boxes], then the optional
// scalars 2 (largest number of selected boxes per class), 3 (overlap threshold), 4 (score
// threshold) and, for the scored classes, 5 (soft-suppression parameter). Outputs: the selected
// triplets (batch, class, box) and, for the three-output classes, their scores and the number of
// valid triplets. The classes validate, infer shapes, visit and copy; host evaluation (greedy
// suppression, box_suppression_evaluation.hpp) serves constant folding and reference runs.

#include <cstdint>
#include <memory>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/detection/box_encoding.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(box_suppression_op)
INFERIUM_OP_DECLARE(typed_box_suppression_op)
INFERIUM_OP_DECLARE(batched_box_suppression_op)
INFERIUM_OP_DECLARE(scored_box_suppression_op)
INFERIUM_OP_DECLARE(scored_box_suppression_second_op)
INFERIUM_OP_DECLARE(rotated_box_suppression_op)

// Fixed element types: the triplets of box_suppression_op; the default maximum-count constant
// that a copy adds; the selected scores of the scored classes (also the type of the default
// threshold constants a copy adds); the selected scores of the rotated class.
inline constexpr core::element_type box_suppression_output_type = core::element_type_i64;
inline constexpr core::element_type box_suppression_default_count_type = core::element_type_i64;
inline constexpr core::element_type scored_box_suppression_scores_type = core::element_type_f32;
inline constexpr core::element_type rotated_box_suppression_scores_type = core::element_type_f32;

// Attribute names shared by the classes.
inline constexpr const char* box_encoding_attribute_name = "box_encoding";
inline constexpr const char* sort_flag_attribute_name = "sort_result_descending";
inline constexpr const char* index_type_attribute_name = "output_type";
inline constexpr const char* clockwise_attribute_name = "clockwise";

// One output of triplets; 5 inputs when constructed, 2 to 5 when created empty and given inputs.
class INFERIUM_API box_suppression_op final : public op_base {
 public:
  box_suppression_op() = default;
  box_suppression_op(const graph::output_port& boxes, const graph::output_port& scores,
                     const graph::output_port& max_count, const graph::output_port& overlap_threshold,
                     const graph::output_port& score_threshold,
                     box_suppression_box_encoding encoding = box_suppression_box_encoding::corner,
                     bool sort_descending = true);
  INFERIUM_OP_TABLE_RECORD(box_suppression_op)

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  box_suppression_box_encoding box_encoding() const { return encoding_; }
  bool sort_descending() const { return sort_descending_; }

 private:
  box_suppression_box_encoding encoding_ = box_suppression_box_encoding::corner;
  bool sort_descending_ = true;
};

// box_suppression_op with the triplets' element type as an attribute (i32 or i64).
class INFERIUM_API typed_box_suppression_op : public op_base {
 public:
  typed_box_suppression_op() = default;
  typed_box_suppression_op(
      const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
      const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
      typed_box_suppression_box_encoding encoding = typed_box_suppression_box_encoding::corner,
      bool sort_descending = true, core::element_type index_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(typed_box_suppression_op)

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  typed_box_suppression_box_encoding box_encoding() const { return encoding_; }
  bool sort_descending() const { return sort_descending_; }
  core::element_type index_element_type() const { return index_type_; }

 protected:
  // The inputs of a copy: the given ones, then the default constants for the missing 2 to 4.
  graph::output_port_list completed_inputs(const graph::output_port_list& inputs) const;

  typed_box_suppression_box_encoding encoding_ = typed_box_suppression_box_encoding::corner;
  bool sort_descending_ = true;
  core::element_type index_type_ = core::element_type_i64;
};

// The typed class whose selection count covers every batch and class: its validation does not
// check the index element type (the typed part's validation, run first during construction, does).
class INFERIUM_API batched_box_suppression_op final : public typed_box_suppression_op {
 public:
  batched_box_suppression_op() = default;
  batched_box_suppression_op(
      const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
      const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
      typed_box_suppression_box_encoding encoding = typed_box_suppression_box_encoding::corner,
      bool sort_descending = true, core::element_type index_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(batched_box_suppression_op)

  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// The three-output classes with a soft-suppression parameter: 2 to 6 inputs, exactly as given.
template <typename Encoding>
class INFERIUM_API scored_box_suppression_common : public op_base {
 public:
  Encoding box_encoding() const { return encoding_; }
  bool sort_descending() const { return sort_descending_; }
  core::element_type index_element_type() const { return index_type_; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 protected:
  scored_box_suppression_common() = default;
  scored_box_suppression_common(const graph::output_port_list& inputs, Encoding encoding,
                                bool sort_descending, core::element_type index_type)
      : op_base(inputs), encoding_(encoding), sort_descending_(sort_descending), index_type_(index_type) {}
  // The count check of a copy (2 to 6 inputs, after the node's own input-count check).
  void check_copy_inputs(const graph::output_port_list& inputs) const;

  Encoding encoding_ = Encoding::corner;
  bool sort_descending_ = true;
  core::element_type index_type_ = core::element_type_i64;
};

extern template class scored_box_suppression_common<scored_box_suppression_box_encoding>;
extern template class scored_box_suppression_common<scored_box_suppression_second_box_encoding>;

class INFERIUM_API scored_box_suppression_op final
    : public scored_box_suppression_common<scored_box_suppression_box_encoding> {
 public:
  using encoding_type = scored_box_suppression_box_encoding;
  scored_box_suppression_op() = default;
  // Boxes and scores, then zero to four of the further inputs in input order.
  scored_box_suppression_op(const graph::output_port_list& inputs,
                            encoding_type encoding = encoding_type::corner, bool sort_descending = true,
                            core::element_type index_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(scored_box_suppression_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API scored_box_suppression_second_op final
    : public scored_box_suppression_common<scored_box_suppression_second_box_encoding> {
 public:
  using encoding_type = scored_box_suppression_second_box_encoding;
  scored_box_suppression_second_op() = default;
  scored_box_suppression_second_op(const graph::output_port_list& inputs,
                                   encoding_type encoding = encoding_type::corner,
                                   bool sort_descending = true,
                                   core::element_type index_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(scored_box_suppression_second_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// Rotated boxes (centre, size, angle: five values), exactly five inputs, three outputs.
class INFERIUM_API rotated_box_suppression_op final : public op_base {
 public:
  rotated_box_suppression_op() = default;
  rotated_box_suppression_op(const graph::output_port& boxes, const graph::output_port& scores,
                             const graph::output_port& max_count, const graph::output_port& overlap_threshold,
                             const graph::output_port& score_threshold, bool sort_descending = true,
                             core::element_type index_type = core::element_type_i64, bool clockwise = true);
  INFERIUM_OP_TABLE_RECORD(rotated_box_suppression_op)

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  bool sort_descending() const { return sort_descending_; }
  void set_sort_descending(bool value) { sort_descending_ = value; }
  core::element_type index_element_type() const { return index_type_; }
  void set_index_element_type(core::element_type type) { index_type_ = type; }
  bool clockwise() const { return clockwise_; }
  void set_clockwise(bool value) { clockwise_ = value; }

 private:
  bool sort_descending_ = true;
  core::element_type index_type_ = core::element_type_i64;
  bool clockwise_ = true;
};

// The element-type rules of the three-output classes; each violation is a check failure naming
// the node. Scored: inputs 0, 1 and (when present) 3 to 5 must be bf16, f16, f32 or dynamic.
// Rotated: exactly five inputs; input 2 integral or dynamic, the others real or dynamic.
INFERIUM_API void scored_box_suppression_check_element_types(const graph::node_base& node);
INFERIUM_API void rotated_box_suppression_check_element_types(const graph::node_base& node);

INFERIUM_API std::shared_ptr<box_suppression_op> make_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    box_suppression_box_encoding encoding = box_suppression_box_encoding::corner,
    bool sort_descending = true);
INFERIUM_API std::shared_ptr<typed_box_suppression_op> make_typed_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding = typed_box_suppression_box_encoding::corner,
    bool sort_descending = true, core::element_type index_type = core::element_type_i64);
INFERIUM_API std::shared_ptr<batched_box_suppression_op> make_batched_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding = typed_box_suppression_box_encoding::corner,
    bool sort_descending = true, core::element_type index_type = core::element_type_i64);
INFERIUM_API std::shared_ptr<rotated_box_suppression_op> make_rotated_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    bool sort_descending = true, core::element_type index_type = core::element_type_i64,
    bool clockwise = true);

}  // namespace inferium::ops
