/*
 * Defines six graph nodes that select boxes by overlap and score, each with validation, attribute
 * visiting, copying and host evaluation. A constructor stores the inputs and attributes, then runs
 * validation, which checks the node and sets its output types and shapes. Copying checks the new
 * input list and builds a fresh node of the same class with the same attributes, so the copy is
 * validated too. For evaluation, each class is reduced by an evaluation_form overload to one small
 * description (output form, box layout, order, turn), and a shared routine does the work from
 * that. The scored pair shares its methods through a template over the encoding type, while the
 * batched class builds on the typed one and overrides what differs.
 */
#include "inferium/ops/detection/box_suppression_ops.hpp"

#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/detection/box_suppression_evaluation.hpp"
#include "inferium/ops/detection/box_suppression_shape_inference.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"

namespace inferium::ops {

namespace {

// Exact matches only: a dynamic type is refused too, so a node with an index type attribute must
// have it settled before validation.
bool is_index_type(core::element_type t) {
  return t == core::element_type_i32 || t == core::element_type_i64;
}

// Shared by the typed, scored and rotated validations. box_suppression_op has no need of it,
// because its triplet type is a constant.
void check_index_type(const graph::node_base& node, core::element_type t) {
  INFERIUM_NODE_CHECK(node, is_index_type(t), "The output index element type must be i32 or i64, not ", t);
}

// The single-output classes' shape: their own input checks, then the count from a constant input 2.
core::partial_shape single_output_shape(const graph::node_base& node) {
  const shape_list shapes = graph::node_input_partial_shapes(node);
  box_suppression_input_checks(node, shapes);
  return box_suppression_single_output_shape(node, shapes, empty_tensor_accessor());
}

// The copy of a single-output class has all five inputs: a list of 2 to 4 is completed with the
// count 0 and the thresholds 0.0, each a new scalar constant.
graph::output_port_list complete_single_output_inputs(const graph::node_base& node,
                                                      const graph::output_port_list& inputs) {
  // The node's own count check comes first, then the range that the code below depends on.
  node.check_input_count(inputs);
  // Both bounds matter. With one input, the count would land at position 1, where the scores
  // belong. With six, nothing would be added and the callers, which read positions 0 to 4, would
  // drop the last one without notice.
  INFERIUM_NODE_CHECK(node, inputs.size() >= 2 && inputs.size() <= 5,
                      "Box suppression is copied onto 2 to 5 inputs, not ", inputs.size());
  // Completion works on its own list, so the caller's list keeps its length.
  graph::output_port_list full = inputs;
  // A single test is enough, since at least two inputs are present here. It must come before the
  // threshold loop, which would otherwise put a real-typed constant in the count's position 2.
  if (full.size() < 3) {
    full.push_back(
        make_constant_node_from_int32_values(box_suppression_default_count_type, {}, {0})->output_port(0));
  }
  // Fills positions 3 and 4 as needed. Two inputs become three above and get two thresholds here;
  // four inputs get one, for position 4; five get none.
  while (full.size() < 5) {
    full.push_back(
        make_constant_node_from_float_values(scored_box_suppression_scores_type, {}, {0.0f})->output_port(0));
  }
  return full;
}

// Real or dynamic: bf16, f16, f32 or a dynamic type.
bool is_suppression_real(core::element_type t) {
  // A dynamic type passes so that a graph whose types are not settled yet can still be validated.
  // Other real types, such as f64, are refused.
  return t == core::element_type_dynamic || t == core::element_type_bf16 || t == core::element_type_f16 ||
         t == core::element_type_f32;
}

// The kernel's box layout for a class's encoding; a value outside the two encodings is refused.
template <typename Encoding>
suppression_box_layout layout_of(const graph::node_base& node, Encoding encoding) {
  // The check must precede the conditional below, which would otherwise turn every value that is
  // not center into corner.
  INFERIUM_NODE_CHECK(node, encoding == Encoding::corner || encoding == Encoding::center,
                      "Unknown box encoding ", static_cast<std::int32_t>(encoding));
  return encoding == Encoding::center ? suppression_box_layout::center : suppression_box_layout::corner;
}

// How each class evaluates: its output form, its box layout, its order and its turn.
box_suppression_evaluation evaluation_form(const box_suppression_op& op) {
  // The four values are positional. The last one, the turn, is an attribute of the rotated class
  // alone, so the classes with axis-aligned layouts pass a fixed true.
  return {box_suppression_output_form::single_output, layout_of(op, op.box_encoding()), op.sort_descending(),
          true};
}
// A batched node also fits the typed overload through its base class, but overload resolution
// prefers this exact match. The choice follows the static type of the argument, so the caller must
// hold the node as batched_box_suppression_op to get the batched form.
box_suppression_evaluation evaluation_form(const batched_box_suppression_op& op) {
  return {box_suppression_output_form::batched, layout_of(op, op.box_encoding()), op.sort_descending(), true};
}
box_suppression_evaluation evaluation_form(const typed_box_suppression_op& op) {
  return {box_suppression_output_form::single_output, layout_of(op, op.box_encoding()), op.sort_descending(),
          true};
}
// Serves both scored classes: Encoding is deduced from the base class of the argument. For the
// other classes deduction fails, and the template drops out of the overload set.
template <typename Encoding>
box_suppression_evaluation evaluation_form(const scored_box_suppression_common<Encoding>& op) {
  return {box_suppression_output_form::scored, layout_of(op, op.box_encoding()), op.sort_descending(), true};
}
// This class has no encoding attribute, so the layout is fixed and needs no layout_of check. It is
// the one form whose turn comes from the node.
box_suppression_evaluation evaluation_form(const rotated_box_suppression_op& op) {
  return {box_suppression_output_form::scored, suppression_box_layout::rotated, op.sort_descending(),
          op.clockwise()};
}

}  // namespace

// Finds the evaluation form of a node known only by its base type. Each cast yields null on a
// mismatch and recovers the static type that selects the evaluation_form overload. An encoding
// outside the known two is still a check failure from layout_of, not an empty result.
std::optional<box_suppression_evaluation> box_suppression_evaluation_of(const graph::node_base& node) {
  // The batched class derives from the typed one: it is asked first.
  if (const auto* op = dynamic_cast<const batched_box_suppression_op*>(&node)) return evaluation_form(*op);
  // A batched node would also pass this cast, and would then be described as single_output instead
  // of batched.
  if (const auto* op = dynamic_cast<const typed_box_suppression_op*>(&node)) return evaluation_form(*op);
  // From here on the order is free, because none of the remaining classes derives from another.
  if (const auto* op = dynamic_cast<const box_suppression_op*>(&node)) return evaluation_form(*op);
  if (const auto* op = dynamic_cast<const scored_box_suppression_op*>(&node)) return evaluation_form(*op);
  // The two scored classes derive from different instantiations of the template, which are
  // unrelated types, so one cast to a common scored base cannot cover both.
  if (const auto* op = dynamic_cast<const scored_box_suppression_second_op*>(&node)) {
    return evaluation_form(*op);
  }
  if (const auto* op = dynamic_cast<const rotated_box_suppression_op*>(&node)) return evaluation_form(*op);
  // An empty result means that the node is none of the six classes.
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

box_suppression_op::box_suppression_op(const graph::output_port& boxes, const graph::output_port& scores,
                                       const graph::output_port& max_count,
                                       const graph::output_port& overlap_threshold,
                                       const graph::output_port& score_threshold,
                                       box_suppression_box_encoding encoding, bool sort_descending)
    : op_base({boxes, scores, max_count, overlap_threshold, score_threshold}),
      encoding_(encoding),
      sort_descending_(sort_descending) {
  // Stands in the body so that the encoding and the sort flag are already set when validation
  // runs.
  run_validation();
}

// The output element type is fixed, so the shape is the one thing worked out from the inputs here.
void box_suppression_op::validate_node() {
  const core::partial_shape out = single_output_shape(*this);
  set_output_type(0, box_suppression_output_type, out);
}

// An attribute left out here never reaches a visitor. A new field therefore has to be added to
// this method as well as to clone_on_inputs, which passes the attributes on one by one.
bool box_suppression_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_box_encoding(visitor, box_encoding_attribute_name, encoding_);
  visit_bool_attribute(visitor, sort_flag_attribute_name, sort_descending_);
  return true;
}

// The constructor takes five separate inputs, so a shorter list is completed first. A copy made
// from two inputs thus has five, three of them new constants.
graph::node_ptr box_suppression_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  const graph::output_port_list full = complete_single_output_inputs(*this, inputs);
  return make_box_suppression_op(full[0], full[1], full[2], full[3], full[4], encoding_, sort_descending_);
}

bool box_suppression_op::has_evaluate() const { return box_suppression_has_evaluate(*this); }

// The form is built from the node's current attributes at each call, and the static type of *this
// selects the box_suppression_op overload.
bool box_suppression_op::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  return evaluate_box_suppression(*this, evaluation_form(*this), outputs, inputs);
}

// ---------------------------------------------------------------------------------------------

typed_box_suppression_op::typed_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding, bool sort_descending, core::element_type index_type)
    : op_base({boxes, scores, max_count, overlap_threshold, score_threshold}),
      encoding_(encoding),
      sort_descending_(sort_descending),
      index_type_(index_type) {
  // Runs this class's validation, also when the object being built is the batched class.
  run_validation();
}

// The attribute is checked before the shapes are looked at, so a bad index type is the first
// failure reported. The scored and rotated classes work the other way round.
void typed_box_suppression_op::validate_node() {
  check_index_type(*this, index_type_);
  const core::partial_shape out = single_output_shape(*this);
  set_output_type(0, index_type_, out);
}

bool typed_box_suppression_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_box_encoding(visitor, box_encoding_attribute_name, encoding_);
  visit_bool_attribute(visitor, sort_flag_attribute_name, sort_descending_);
  visit_element_type_attribute(visitor, index_type_attribute_name, index_type_);
  return true;
}

// Lets the batched class complete its inputs by the same rules, with any failure reported against
// the node being copied.
graph::output_port_list typed_box_suppression_op::completed_inputs(
    const graph::output_port_list& inputs) const {
  return complete_single_output_inputs(*this, inputs);
}

// Always builds the typed class, which is why the batched class has its own override: without it,
// copying a batched node would lose the batched behaviour.
graph::node_ptr typed_box_suppression_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  const graph::output_port_list full = completed_inputs(inputs);
  return make_typed_box_suppression_op(full[0], full[1], full[2], full[3], full[4], encoding_,
                                       sort_descending_, index_type_);
}

bool typed_box_suppression_op::has_evaluate() const { return box_suppression_has_evaluate(*this); }

// In this body *this has the typed class as its static type, even if the object is a batched node,
// so the form is always single_output. The batched class has to override the method although its
// text is the same.
bool typed_box_suppression_op::evaluate_on_host(graph::tensor_list& outputs,
                                                const graph::tensor_list& inputs) const {
  return evaluate_box_suppression(*this, evaluation_form(*this), outputs, inputs);
}

batched_box_suppression_op::batched_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding, bool sort_descending, core::element_type index_type)
    : typed_box_suppression_op(boxes, scores, max_count, overlap_threshold, score_threshold, encoding,
                               sort_descending, index_type) {
  // Validation runs twice for this class. While the base constructor runs, virtual calls resolve
  // to the typed class, so that pass checks the index type and sets output 0 by the typed rule.
  // This second pass reaches the override below and replaces the shape with the batched one.
  // Inputs must therefore satisfy both validations.
  run_validation();
}

// Works out the shape with the batched rule instead of single_output_shape, and gives output 0 the
// inherited index type.
void batched_box_suppression_op::validate_node() {
  const shape_list shapes = graph::node_input_partial_shapes(*this);
  const core::partial_shape out =
      batched_box_suppression_output_shape(*this, shapes, empty_tensor_accessor());
  set_output_type(0, index_type_, out);
}

// Same completion as the typed class, but the result is again a batched node.
graph::node_ptr batched_box_suppression_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  const graph::output_port_list full = completed_inputs(inputs);
  return make_batched_box_suppression_op(full[0], full[1], full[2], full[3], full[4], encoding_,
                                         sort_descending_, index_type_);
}

// Needed for the overload choice: here *this is statically the batched class, so evaluation_form
// gives the batched output form. has_evaluate is inherited unchanged.
bool batched_box_suppression_op::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  return evaluate_box_suppression(*this, evaluation_form(*this), outputs, inputs);
}

// ---------------------------------------------------------------------------------------------

void scored_box_suppression_check_element_types(const graph::node_base& node) {
  // Inputs 0 and 1 are read without a count test, so the node must have at least these two.
  INFERIUM_NODE_CHECK(node, is_suppression_real(node.input_element_type(0)),
                      "The boxes must be bf16, f16 or f32, not ", node.input_element_type(0));
  INFERIUM_NODE_CHECK(node, is_suppression_real(node.input_element_type(1)),
                      "The scores must be bf16, f16 or f32, not ", node.input_element_type(1));
  // Starts at 3 because input 2 is the box count, which is not a real number and is not checked
  // here. The second condition stops at the inputs that exist: with four inputs only input 3 is
  // tested, with six inputs 3, 4 and 5 are, and with two or three none is.
  for (std::uint64_t i = 3; i <= 5 && i < node.input_count(); ++i) {
    INFERIUM_NODE_CHECK(node, is_suppression_real(node.input_element_type(i)), "Input ", i,
                        " of box suppression must be bf16, f16 or f32, not ", node.input_element_type(i));
  }
}

void rotated_box_suppression_check_element_types(const graph::node_base& node) {
  // Must come first, because the loop reads positions 0 to 4 unconditionally.
  INFERIUM_NODE_CHECK(node, node.input_count() == 5, "Rotated box suppression takes 5 inputs, not ",
                      node.input_count());
  for (std::uint64_t i = 0; i < 5; ++i) {
    const core::element_type t = node.input_element_type(i);
    // Position 2 holds the count and is the one integral input; the boxes, the scores and both
    // thresholds must be real. In either branch a type that is not static passes, as it may still
    // be settled later.
    if (i == 2) {
      INFERIUM_NODE_CHECK(node, core::element_type_is_integral_number(t) || !core::element_type_is_static(t),
                          "The largest selected-box count must have an integral element type, not ", t);
    } else {
      INFERIUM_NODE_CHECK(node, core::element_type_is_real(t) || !core::element_type_is_static(t), "Input ",
                          i, " of rotated box suppression must have a real element type, not ", t);
    }
  }
}

// Shapes are inferred before the element types and the index type are checked, so a node wrong in
// several ways reports its shape problem first. Missing optional inputs are left missing.
template <typename Encoding>
void scored_box_suppression_common<Encoding>::validate_node() {
  const shape_list shapes = graph::node_input_partial_shapes(*this);
  const shape_list out = scored_box_suppression_shape_infer(*this, shapes, empty_tensor_accessor(), false);
  scored_box_suppression_check_element_types(*this);
  check_index_type(*this, index_type_);
  // The node has three outputs whatever the number of inputs, and the count is set before the
  // outputs are described one by one.
  set_output_count(3);
  set_output_type(0, index_type_, out[0]);
  set_output_type(1, scored_box_suppression_scores_type, out[1]);
  // The number of valid triplets is a single value, so its shape is known even when the input
  // shapes are not. It shares the index type with the triplets, while the scores keep their fixed
  // type.
  set_output_type(2, index_type_, core::partial_shape_from_lengths({1}));
}

// Visits the same three attributes, under the same names and in the same order, as the typed
// class.
template <typename Encoding>
bool scored_box_suppression_common<Encoding>::visit_attributes(core::attribute_visitor& visitor) {
  visit_box_encoding(visitor, box_encoding_attribute_name, encoding_);
  visit_bool_attribute(visitor, sort_flag_attribute_name, sort_descending_);
  visit_element_type_attribute(visitor, index_type_attribute_name, index_type_);
  return true;
}

// Checks without completing: unlike the single-output classes, a scored copy keeps exactly the
// inputs it is given, so three inputs give a copy with three. Both clone_on_inputs methods call
// this before building the new node.
template <typename Encoding>
void scored_box_suppression_common<Encoding>::check_copy_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_NODE_CHECK(*this, inputs.size() >= 2 && inputs.size() <= 6,
                      "Box suppression is copied onto 2 to 6 inputs, not ", inputs.size());
}

template <typename Encoding>
bool scored_box_suppression_common<Encoding>::has_evaluate() const {
  return box_suppression_has_evaluate(*this);
}

// Here *this is the shared template class, not the final one. The evaluation_form template accepts
// it directly, so both scored classes can share this body.
template <typename Encoding>
bool scored_box_suppression_common<Encoding>::evaluate_on_host(graph::tensor_list& outputs,
                                                               const graph::tensor_list& inputs) const {
  return evaluate_box_suppression(*this, evaluation_form(*this), outputs, inputs);
}

// The member definitions exist only in this source file, and the header declares both
// instantiations extern, so other sources link against these two. A further encoding type needs a
// line here and one in the header, or its users fail to link.
template class scored_box_suppression_common<scored_box_suppression_box_encoding>;
template class scored_box_suppression_common<scored_box_suppression_second_box_encoding>;

scored_box_suppression_op::scored_box_suppression_op(const graph::output_port_list& inputs,
                                                     encoding_type encoding, bool sort_descending,
                                                     core::element_type index_type)
    : scored_box_suppression_common(inputs, encoding, sort_descending, index_type) {
  // The shared base constructor only stores its arguments, so each final class has to start
  // validation itself.
  run_validation();
}

// Each scored class copies itself in its own override, because the shared template does not know
// which final class it belongs to.
graph::node_ptr scored_box_suppression_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_copy_inputs(inputs);
  return std::make_shared<scored_box_suppression_op>(inputs, encoding_, sort_descending_, index_type_);
}

scored_box_suppression_second_op::scored_box_suppression_second_op(const graph::output_port_list& inputs,
                                                                   encoding_type encoding,
                                                                   bool sort_descending,
                                                                   core::element_type index_type)
    : scored_box_suppression_common(inputs, encoding, sort_descending, index_type) {
  run_validation();
}

graph::node_ptr scored_box_suppression_second_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  check_copy_inputs(inputs);
  // The list is handed on whole, so input positions stay as they were; the attributes follow in
  // constructor order.
  return std::make_shared<scored_box_suppression_second_op>(inputs, encoding_, sort_descending_, index_type_);
}

// ---------------------------------------------------------------------------------------------

rotated_box_suppression_op::rotated_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    bool sort_descending, core::element_type index_type, bool clockwise)
    : op_base({boxes, scores, max_count, overlap_threshold, score_threshold}),
      sort_descending_(sort_descending),
      index_type_(index_type),
      clockwise_(clockwise) {
  // Runs after all three attributes are stored; validation reads index_type_.
  run_validation();
}

// Follows the same steps as the scored validation, but with the rotated type rules, which also
// insist on exactly five inputs.
void rotated_box_suppression_op::validate_node() {
  const shape_list shapes = graph::node_input_partial_shapes(*this);
  const shape_list out = scored_box_suppression_shape_infer(*this, shapes, empty_tensor_accessor(), false, 5);
  rotated_box_suppression_check_element_types(*this);
  // set_index_element_type only stores the new type. Until validation runs again, outputs 0 and 2
  // keep the type set here earlier, and an unsupported type goes unnoticed.
  check_index_type(*this, index_type_);
  set_output_count(3);
  set_output_type(0, index_type_, out[0]);
  set_output_type(1, rotated_box_suppression_scores_type, out[1]);
  set_output_type(2, index_type_, core::partial_shape_from_lengths({1}));
}

// There is no encoding to visit, as rotated boxes have one layout; the turn direction takes its
// place as the third attribute.
bool rotated_box_suppression_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_bool_attribute(visitor, sort_flag_attribute_name, sort_descending_);
  visit_element_type_attribute(visitor, index_type_attribute_name, index_type_);
  visit_bool_attribute(visitor, clockwise_attribute_name, clockwise_);
  return true;
}

graph::node_ptr rotated_box_suppression_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // No defaults are added for this class, so a shorter list is refused. The exact count also
  // guards the five index reads below.
  INFERIUM_NODE_CHECK(*this, inputs.size() == 5, "Rotated box suppression is copied onto 5 inputs, not ",
                      inputs.size());
  return make_rotated_box_suppression_op(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                         sort_descending_, index_type_, clockwise_);
}

bool rotated_box_suppression_op::has_evaluate() const { return box_suppression_has_evaluate(*this); }

// Reads the sort flag and the turn direction at call time, so values changed through the setters
// take effect at the next evaluation.
bool rotated_box_suppression_op::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  return evaluate_box_suppression(*this, evaluation_form(*this), outputs, inputs);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<box_suppression_op> make_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    box_suppression_box_encoding encoding, bool sort_descending) {
  // The constructor validates, so a returned node already has its output type and shape; invalid
  // arguments fail here and give no node. The same holds for the three functions below. Default
  // arguments live in the header declarations.
  return std::make_shared<box_suppression_op>(boxes, scores, max_count, overlap_threshold, score_threshold,
                                              encoding, sort_descending);
}

std::shared_ptr<typed_box_suppression_op> make_typed_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding, bool sort_descending, core::element_type index_type) {
  return std::make_shared<typed_box_suppression_op>(boxes, scores, max_count, overlap_threshold,
                                                    score_threshold, encoding, sort_descending, index_type);
}

std::shared_ptr<batched_box_suppression_op> make_batched_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    typed_box_suppression_box_encoding encoding, bool sort_descending, core::element_type index_type) {
  // Makes the batched class itself, so both validation passes of its constructor have run by the
  // time the pointer is returned.
  return std::make_shared<batched_box_suppression_op>(boxes, scores, max_count, overlap_threshold,
                                                      score_threshold, encoding, sort_descending, index_type);
}

std::shared_ptr<rotated_box_suppression_op> make_rotated_box_suppression_op(
    const graph::output_port& boxes, const graph::output_port& scores, const graph::output_port& max_count,
    const graph::output_port& overlap_threshold, const graph::output_port& score_threshold,
    bool sort_descending, core::element_type index_type, bool clockwise) {
  // The sort flag and the turn direction are both bool, with the index type between them; keep
  // this order the same as in the constructor.
  return std::make_shared<rotated_box_suppression_op>(
      boxes, scores, max_count, overlap_threshold, score_threshold, sort_descending, index_type, clockwise);
}

}  // namespace inferium::ops

// These lines stand outside the namespace, hence the full class names. Each of the six classes has
// one, and each has a public default constructor that leaves its attributes at the defaults given
// in the header.
INFERIUM_OP_DEFAULT_FACTORY(box_suppression_op, inferium::ops::box_suppression_op)
INFERIUM_OP_DEFAULT_FACTORY(typed_box_suppression_op, inferium::ops::typed_box_suppression_op)
INFERIUM_OP_DEFAULT_FACTORY(batched_box_suppression_op, inferium::ops::batched_box_suppression_op)
INFERIUM_OP_DEFAULT_FACTORY(scored_box_suppression_op, inferium::ops::scored_box_suppression_op)
INFERIUM_OP_DEFAULT_FACTORY(scored_box_suppression_second_op, inferium::ops::scored_box_suppression_second_op)
INFERIUM_OP_DEFAULT_FACTORY(rotated_box_suppression_op, inferium::ops::rotated_box_suppression_op)
