/*
 * Retypes compressed weights that enter as model inputs and, in fold mode 1, lifts their
 * decompression out of the graph. A lift records which scale and zero point belong to the weights
 * and re-points the consumer past the arithmetic. The first steps keep pattern nodes and settings
 * as members: bind_pattern builds the chain, on_weights_match handles a match and
 * reconnect_consumer does the step's own re-pointing. The later ones share run_decompression,
 * driven by a capture and a rule. In both, type, setting and chain tests come before the retype,
 * and the callbacks answer false even after changing the graph.
 */
#include "inferium/plugin/device_steps/input_weight_steps.hpp"

#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/framework/output_folding.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_trace.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

constexpr core::element_type u4 = core::element_type_u4;
constexpr core::element_type i4 = core::element_type_i4;
constexpr core::element_type i8 = core::element_type_i8;
constexpr core::element_type nf4 = core::element_type_nf4;
constexpr core::element_type f16 = core::element_type_f16;
constexpr core::element_type f32 = core::element_type_f32;

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

graph::node_ptr constant_leaf() {
  return make_op_kind_pattern_with_predicate<graph::constant_node>({}, always_true_predicate());
}
graph::node_ptr conversion_over(const graph::node_ptr& input) {
  return make_op_kind_pattern<ops::element_type_conversion_op>({out(input)});
}

graph::node_ptr node_of(const match_context& context, const graph::node_ptr& pattern) {
  return context.pattern_map().at(pattern).node_shared();
}

graph::graph_input_node& graph_input_of(const graph::node_ptr& node, const char* what) {
  auto* input = dynamic_cast<graph::graph_input_node*>(node.get());
  if (input == nullptr) {
    INFERIUM_THROW("The ", what,
                   " of a lifted weights chain is not a model input: ", node ? node->type_name() : "no node");
  }
  return *input;
}

const graph::constant_node& constant_of(const graph::node_ptr& node, const char* what) {
  if (!graph::node_class_test_a(node)) {
    INFERIUM_THROW("The ", what,
                   " of a lifted weights chain is not a constant: ", node ? node->type_name() : "no node");
  }
  return static_cast<const graph::constant_node&>(*node);
}

// An empty list accepts nothing. Rules without a zero point have such a list, which is why
// run_decompression tests for a zero point before calling this.
bool type_in(core::element_type type, const std::vector<core::element_type>& accepted) {
  for (core::element_type t : accepted)
    if (t == type) return true;
  return false;
}

// In fold mode the only target the device program can take the arithmetic over is f16; tested
// before anything changes.
void check_fold_target(const input_weights_settings& settings) {
  // With another fold mode both conditions pass, so the target type is free and the record may be
  // null. Once this returns in mode 1, the record can be dereferenced.
  if (settings.fold_mode == 1 && settings.target_element_type != f16) {
    INFERIUM_THROW("Lifting input weights needs the 16-bit float target element type, not ",
                   settings.target_element_type);
  }
  INFERIUM_CHECK(settings.fold_mode != 1 || settings.record != nullptr,
                 "Lifting input weights needs a record to write the pairs to");
}

void retype(graph::graph_input_node& weights, core::element_type type) {
  INFERIUM_DEVICE_STEP_TRACE(weights, weights_retype_text, type);
  weights.set_declared_element_type(type);
  weights.run_validation();
}

void trace_match_end() { INFERIUM_TRACE(device_step_trace_level, plugin::trace_section_end_text); }

// The lines that open a lift: the zero point (when there is one) and the scale.
void trace_lift(const graph::node_ptr& zero_point, const graph::node_ptr& scale) {
  if (zero_point) INFERIUM_DEVICE_STEP_TRACE(weights_zero_point_text, *zero_point);
  INFERIUM_DEVICE_STEP_TRACE(weights_scale_text, *scale);
}

// Cuts the product and the weights conversion out of the graph (their readers no longer listed).
void cut_arithmetic(const graph::node_ptr& product, const graph::node_ptr& conversion) {
  // Has to run before the consumer is re-pointed: where the consumer moves to the weights
  // conversion, detaching afterwards would also drop that new link.
  INFERIUM_DEVICE_STEP_TRACE(weights_cut_text);
  detach_output_readers(product);
  detach_output_readers(conversion);
}

// Each (value, reader) link: the value's only reader is that node of the chain.
using chain_links = std::vector<std::pair<graph::node_ptr, const graph::node_base*>>;

// One extra reader along the listed links prevents the lift, because that reader would still need
// the decompressed value while the consumer and the record move on without it.
bool chain_exclusive(const chain_links& links) {
  for (const auto& [value, reader] : links)
    if (!node_read_only_by(value, reader)) return false;
  return true;
}

// The scaled value must keep the weights' shape, so that the consumer can read the converted
// weights in its place.
bool same_shape(const graph::node_ptr& a, const graph::node_ptr& b) {
  // Weights {32, 4, 64} with scales {32, 4, 1} keep their shape and pass. Weights {1, 64} with
  // scales {32, 1} broadcast to {32, 64}, so bypassing the multiply would hand the consumer
  // another shape.
  return a->output_partial_shape(0) == b->output_partial_shape(0);
}

void repoint_input0(const graph::node_ptr& consumer, const graph::output_port& source) {
  consumer->input_port(0).set_source(source);
  consumer->run_validation();
}

}  // namespace

// --- converted constant zero point ---

input_weights_converted_zero_point_step::input_weights_converted_zero_point_step(
    std::int32_t fold_mode, core::element_type target_element_type, input_weights_record* record)
    : settings_{fold_mode, target_element_type, record} {}

// Builds (convert(W) - convert(Z)) * S up to the product; the derived step adds the consumer as
// root. The nodes are kept as members because they are the keys for looking up the matched nodes
// later.
void input_weights_converted_zero_point_step::build_converted_zero_point_pattern() {
  weights_input = make_graph_input_op_pattern({});
  zero_point_constant = constant_leaf();
  scale_input = make_graph_input_op_pattern({});
  weights_conversion = conversion_over(weights_input);
  zero_point_conversion = conversion_over(zero_point_constant);
  difference =
      make_op_kind_pattern<ops::subtraction_op>({out(weights_conversion), out(zero_point_conversion)});
  product = make_op_kind_pattern<ops::multiply_op>({out(difference), out(scale_input)});
}

// The callback holds this step's address, so the step must stay in place for as long as the
// binding is used.
void input_weights_converted_zero_point_step::bind_root(const graph::node_ptr& root_pattern,
                                                        const char* name) {
  root = root_pattern;
  bind_pattern_to_step(*this, make_match_context(root, name),
                       [this](match_context& context) { return on_weights_match(context); });
}

// A match has three outcomes, all answered with false: other element types leave it untouched, a
// chain that cannot be lifted gets its weights retyped, and a liftable one is retyped, recorded
// and cut. In the second case the subtract and multiply stay, so the graph still computes the
// decompression.
bool input_weights_converted_zero_point_step::on_weights_match(match_context& m) {
  graph::node_ptr w = node_of(m, weights_input);
  graph::node_ptr z = node_of(m, zero_point_constant);
  graph::node_ptr s = node_of(m, scale_input);
  graph::graph_input_node& weights = graph_input_of(w, "weights value");
  const graph::constant_node& zero_point = constant_of(z, "zero point");
  graph::graph_input_node& scale = graph_input_of(s, "scale");
  if (weights.declared_element_type() != u4 || zero_point.single_output_element_type() != u4 ||
      scale.declared_element_type() != f16) {
    return false;
  }
  // Comes after the type test so that chains this step does not handle never throw over unsuitable
  // settings.
  check_fold_target(settings_);
  graph::node_ptr p = node_of(m, product);
  graph::node_ptr c = node_of(m, weights_conversion);
  graph::node_ptr d = node_of(m, difference);
  graph::node_ptr r = node_of(m, root);
  const bool lift = settings_.fold_mode == 1 && same_shape(p, c) &&
                    chain_exclusive({{p, r.get()}, {d, p.get()}, {c, d.get()}});
  if (lift) check_scale_unpaired(*settings_.record, s, w);
  retype(weights, settings_.target_element_type);
  if (!lift) {
    trace_match_end();
    return false;
  }
  trace_lift(z, s);
  {
    plugin::trace_indent_guard indent;
    // The two records point in opposite directions: weights lead to their zero point, whereas a
    // scale leads to its weights.
    record_entry(settings_.record->weights_to_zero_point_constant, w, z);
    record_entry(settings_.record->scale_to_weights, s, w);
    cut_arithmetic(p, c);
    INFERIUM_DEVICE_STEP_TRACE(weights_reconnect_text);
    reconnect_consumer(m);
  }
  trace_match_end();
  return false;
}

// The root is the conversion that reads the product. After a lift it reads the weights conversion
// directly, leaving two conversions in a row over the retyped input.
void input_weights_converted_zero_point_convert_step::bind_pattern() {
  build_converted_zero_point_pattern();
  bind_root(conversion_over(product), "input_weights_zero_point_convert");
}

void input_weights_converted_zero_point_convert_step::reconnect_consumer(match_context& m) {
  repoint_input0(node_of(m, root), out(node_of(m, weights_conversion)));
}

// The reshape's constant target still fits after a lift, since same_shape has shown that
// conversion and product agree: {32, 4, 64} reshapes to {32, 256} either way.
void input_weights_converted_zero_point_reshape_step::bind_pattern() {
  build_converted_zero_point_pattern();
  bind_root(make_reshape_pattern({out(product), out(constant_leaf())}, always_true_predicate()),
            "input_weights_zero_point_reshape");
}

void input_weights_converted_zero_point_reshape_step::reconnect_consumer(match_context& m) {
  repoint_input0(node_of(m, root), out(node_of(m, weights_conversion)));
}

// --- scale only ---

input_weights_scale_step::input_weights_scale_step(std::int32_t fold_mode,
                                                   core::element_type target_element_type,
                                                   input_weights_record* record)
    : settings_{fold_mode, target_element_type, record} {}

void input_weights_scale_step::build_scale_pattern() {
  weights_input = make_graph_input_op_pattern({});
  scale_input = make_graph_input_op_pattern({});
  weights_conversion = conversion_over(weights_input);
  product = make_op_kind_pattern<ops::multiply_op>({out(weights_conversion), out(scale_input)});
}

void input_weights_scale_step::bind_root(const graph::node_ptr& root_pattern, const char* name) {
  root = root_pattern;
  bind_pattern_to_step(*this, make_match_context(root, name),
                       [this](match_context& context) { return on_weights_match(context); });
}

// Names the node that must be the product's sole reader. Here the root reads the product itself;
// the matrix multiply step overrides this because a conversion can stand between them.
graph::node_base* input_weights_scale_step::product_reader(match_context& m) const {
  return node_of(m, root).get();
}

// The scale is fetched in fold mode 1 alone, since a plain retype does not need it. As in the
// zero-point form, false is returned whether or not the graph was changed.
bool input_weights_scale_step::on_weights_match(match_context& m) {
  graph::node_ptr w = node_of(m, weights_input);
  graph::graph_input_node& weights = graph_input_of(w, "weights value");
  if (!type_in(weights.declared_element_type(), {i4, i8, nf4})) return false;
  check_fold_target(settings_);
  graph::node_ptr s;
  bool lift = false;
  if (settings_.fold_mode == 1) {
    s = node_of(m, scale_input);
    graph_input_of(s, "scale");
    graph::node_ptr p = node_of(m, product);
    graph::node_ptr c = node_of(m, weights_conversion);
    chain_links links{{p, product_reader(m)}, {c, p.get()}};
    auto conversion = m.pattern_map().find(product_conversion);
    // The gather step does not set product_conversion, so nothing is added for it. In the matrix
    // multiply step the entry may be the product itself; the link then repeats the first one and
    // changes nothing.
    if (product_conversion && conversion != m.pattern_map().end()) {
      links.push_back({conversion->second.node_shared(), node_of(m, root).get()});
    }
    lift = same_shape(p, c) && chain_exclusive(links);
    if (lift) check_scale_unpaired(*settings_.record, s, w);
  }
  retype(weights, settings_.target_element_type);
  // From here on lift holds, so fold mode is 1 and both the scale and the record are set.
  if (!lift) return false;
  trace_lift(nullptr, s);
  {
    plugin::trace_indent_guard indent;
    record_entry(settings_.record->scale_to_weights, s, w);
    cut_arithmetic(node_of(m, product), node_of(m, weights_conversion));
    INFERIUM_DEVICE_STEP_TRACE(weights_reconnect_text);
    reconnect_consumer(m);
  }
  trace_match_end();
  return false;
}

void input_weights_gather_step::bind_pattern() {
  build_scale_pattern();
  bind_root(
      make_gather_op_pattern({out(product), out(make_free_input_pattern()), out(make_free_input_pattern())},
                             always_true_predicate()),
      "input_weights_gather");
}

void input_weights_gather_step::reconnect_consumer(match_context& m) {
  repoint_input0(node_of(m, root), out(node_of(m, weights_conversion)));
}

// build_scale_pattern has to run first, as it creates the product the optional conversion is
// placed over. The weights side is input 1 of the multiply; input 0 accepts any value.
void input_weights_matmul_step::bind_pattern() {
  build_scale_pattern();
  // An optional conversion: the conversion of the product, or the product itself.
  product_conversion = make_optional_conversion_pattern(out(product));
  bind_root(make_matrix_multiply_pattern_default({out(make_free_input_pattern()), out(product_conversion)}),
            "input_weights_matmul");
}

// Where the map has no entry for the optional conversion, or the entry is the product itself, the
// root is the reader. Otherwise it is the matched conversion.
graph::node_base* input_weights_matmul_step::product_reader(match_context& m) const {
  auto conversion = m.pattern_map().find(product_conversion);
  if (conversion != m.pattern_map().end() && conversion->second.node() != node_of(m, product).get()) {
    return conversion->second.node();
  }
  return node_of(m, root).get();
}

// A lift also bypasses the product conversion, so the weights conversion takes over its job and
// goes straight to the type of input 0. With f32 activations and a chain that converts to f16,
// scales, then converts to f32, the weights conversion now yields f32 itself. It is validated
// before the multiply, whose own validation then sees the new type.
void input_weights_matmul_step::reconnect_consumer(match_context& m) {
  graph::node_ptr r = node_of(m, root);
  graph::node_ptr c = node_of(m, weights_conversion);
  auto& conversion = static_cast<ops::element_type_conversion_op&>(*c);
  conversion.set_destination_element_type(r->input_source(0).element_type());
  conversion.run_validation();
  r->input_port(1).set_source(out(c));
  r->run_validation();
}

// --- decompression steps ---

namespace {

// Holds pattern nodes, not matched ones, so one capture serves each match of its step. A null
// zero_point marks a chain without a subtract; the other nodes are set by all four steps.
struct decompression_capture {
  graph::node_ptr weights, zero_point, scale, multiply, weights_conversion, root;
  bool zero_point_is_input = false;
};

// What distinguishes the four steps: the accepted element types and the way the consumer is
// reconnected. The constructors fill it by position, so the order of the fields matters.
struct decompression_rule {
  std::vector<core::element_type> weights, zero_point, scale;
  node_identity_map input_weights_record::*zero_point_map = nullptr;
  // The consumer's new input 0: the weights conversion, or the weights input itself.
  bool reads_conversion = false;
  // The scale-reshape form: no cut, and a new conversion to f32 when the product was f32.
  bool reshape_of_weights = false;
};

// Common callback of the four decompression steps. It declines other element types, decides on a
// lift, retypes the weights and, if lifting, records the pairs and re-points the consumer. Wrong
// node kinds and settings throw, while wrong types answer false; both happen before the retype.
bool run_decompression(const decompression_capture& cap, const decompression_rule& rule,
                       const input_weights_settings& settings, match_context& m) {
  graph::node_ptr w = node_of(m, cap.weights);
  graph::node_ptr z = cap.zero_point ? node_of(m, cap.zero_point) : nullptr;
  graph::node_ptr s = node_of(m, cap.scale);
  graph::graph_input_node& weights = graph_input_of(w, "weights value");
  core::element_type zero_point_type{0};
  if (z) {
    zero_point_type = cap.zero_point_is_input ? graph_input_of(z, "zero point").declared_element_type()
                                              : constant_of(z, "zero point").single_output_element_type();
  }
  graph::graph_input_node& scale = graph_input_of(s, "scale");
  if (!type_in(weights.declared_element_type(), rule.weights)) return false;
  if (z && !type_in(zero_point_type, rule.zero_point)) return false;
  if (!type_in(scale.declared_element_type(), rule.scale)) return false;
  check_fold_target(settings);

  graph::node_ptr p = node_of(m, cap.multiply);
  graph::node_ptr c = node_of(m, cap.weights_conversion);
  graph::node_ptr r = node_of(m, cap.root);
  bool lift = false;
  if (settings.fold_mode == 1) {
    chain_links links{{p, r.get()}};
    // The node between the conversion and the multiply: the subtract where there is one.
    graph::node_ptr shifted = p->input_source_node(0).get() == c.get() ? nullptr : p->input_source_node(0);
    if (shifted) {
      links.push_back({shifted, p.get()});
      links.push_back({c, shifted.get()});
    } else {
      links.push_back({c, p.get()});
    }
    lift = same_shape(p, c) && chain_exclusive(links);
    if (lift) check_scale_unpaired(*settings.record, s, w);
  }
  // Noted while the chain is still unchanged; the reshape form needs it to give its consumer the
  // former element type.
  const bool product_was_f32 = p->output_element_type(0) == f32;
  retype(weights, settings.target_element_type);
  if (lift) {
    trace_lift(z, s);
    plugin::trace_indent_guard indent;
    if (rule.zero_point_map) record_entry(settings.record->*rule.zero_point_map, w, z);
    record_entry(settings.record->scale_to_weights, s, w);
    // Reading the weights input directly gives the consumer the target type, which
    // check_fold_target has fixed as f16 for a lift. In the reshape form an f32 product therefore
    // gets a new f16 to f32 conversion, while an f16 product needs none.
    graph::output_port source = rule.reads_conversion ? out(c) : w->default_output_port();
    if (rule.reshape_of_weights) {
      // Nothing is detached: the reshape stops reading the product when it is re-pointed.
      if (product_was_f32) source = out(ops::make_conversion_of_node(w, f32));
    } else {
      cut_arithmetic(p, c);
    }
    INFERIUM_DEVICE_STEP_TRACE(weights_reconnect_text);
    repoint_input0(r, source);
  }
  trace_match_end();
  return false;
}

}  // namespace

}  // namespace inferium::transformations

namespace inferium::transformations {

namespace {

graph::node_ptr reshape_over(const graph::node_ptr& data) {
  return make_reshape_pattern({out(data), out(constant_leaf())}, always_true_predicate());
}

// The callback owns copies of the rule and settings, so its body does not refer back to the step.
// The record inside the settings is still a pointer and has to outlive the binding.
void bind_decompression(pattern_rewrite_step& step, decompression_capture capture, const char* name,
                        decompression_rule rule, input_weights_settings settings) {
  graph::node_ptr root = capture.root;
  pattern_callback callback;
  install_capture_callback(callback, capture,
                           [rule, settings](const decompression_capture& held, match_context& context) {
                             return run_decompression(held, rule, settings, context);
                           });
  bind_pattern_to_step(step, make_match_context(root, name), std::move(callback));
}

}  // namespace

// Matches reshape((convert(W) - Z) * S) with an f32 constant Z that is subtracted without a
// conversion. The reshape is moved to the weights conversion rather than the input, so the type
// produced by that conversion still reaches it.
input_weights_direct_zero_point_reshape_step::input_weights_direct_zero_point_reshape_step(
    std::int32_t fold_mode, core::element_type target_element_type, input_weights_record* record) {
  decompression_capture cap;
  cap.weights = make_graph_input_op_pattern({});
  cap.zero_point = constant_leaf();
  cap.scale = make_graph_input_op_pattern({});
  cap.weights_conversion = conversion_over(cap.weights);
  auto shifted =
      make_op_kind_pattern<ops::subtraction_op>({out(cap.weights_conversion), out(cap.zero_point)});
  cap.multiply = make_op_kind_pattern<ops::multiply_op>({out(shifted), out(cap.scale)});
  cap.root = reshape_over(cap.multiply);
  bind_decompression(*this, std::move(cap), "input_weights_direct_zero_point",
                     {{u4}, {f32}, {f32}, &input_weights_record::weights_to_zero_point_constant, true, false},
                     {fold_mode, target_element_type, record});
}

// Matches convert(convert(W) * S). After a lift the outer conversion reads the f16 weights input
// directly and still yields its own destination type, so it no longer needs the inner conversion.
input_weights_scale_convert_step::input_weights_scale_convert_step(std::int32_t fold_mode,
                                                                   core::element_type target_element_type,
                                                                   input_weights_record* record) {
  decompression_capture cap;
  cap.weights = make_graph_input_op_pattern({});
  cap.scale = make_graph_input_op_pattern({});
  cap.weights_conversion = conversion_over(cap.weights);
  cap.multiply = make_op_kind_pattern<ops::multiply_op>({out(cap.weights_conversion), out(cap.scale)});
  cap.root = conversion_over(cap.multiply);
  bind_decompression(*this, std::move(cap), "input_weights_scale_convert",
                     {{i4}, {}, {f16, f32}, nullptr, false, false}, {fold_mode, target_element_type, record});
}

// Matches reshape(convert(W) * S). A reshape passes its input's element type through, so this form
// asks for the extra conversion when the product was f32.
input_weights_scale_reshape_step::input_weights_scale_reshape_step(std::int32_t fold_mode,
                                                                   core::element_type target_element_type,
                                                                   input_weights_record* record) {
  decompression_capture cap;
  cap.weights = make_graph_input_op_pattern({});
  cap.scale = make_graph_input_op_pattern({});
  cap.weights_conversion = conversion_over(cap.weights);
  cap.multiply = make_op_kind_pattern<ops::multiply_op>({out(cap.weights_conversion), out(cap.scale)});
  cap.root = reshape_over(cap.multiply);
  bind_decompression(*this, std::move(cap), "input_weights_scale_reshape",
                     {{i4}, {}, {f16, f32}, nullptr, false, true}, {fold_mode, target_element_type, record});
}

// Matches reshape((convert(W) - convert(Z)) * S) with Z as a model input, hence the separate
// zero-point map and the flag that selects the input check. The scales must be f16, so the reshape
// reads f16 both from the old product and from the retyped weights.
input_weights_input_zero_point_reshape_step::input_weights_input_zero_point_reshape_step(
    std::int32_t fold_mode, core::element_type target_element_type, input_weights_record* record) {
  decompression_capture cap;
  cap.weights = make_graph_input_op_pattern({});
  cap.zero_point = make_graph_input_op_pattern({});
  cap.zero_point_is_input = true;
  cap.scale = make_graph_input_op_pattern({});
  cap.weights_conversion = conversion_over(cap.weights);
  auto shifted = make_op_kind_pattern<ops::subtraction_op>(
      {out(cap.weights_conversion), out(conversion_over(cap.zero_point))});
  cap.multiply = make_op_kind_pattern<ops::multiply_op>({out(shifted), out(cap.scale)});
  cap.root = reshape_over(cap.multiply);
  bind_decompression(*this, std::move(cap), "input_weights_zp_input",
                     {{u4}, {u4}, {f16}, &input_weights_record::weights_to_zero_point_input, false, false},
                     {fold_mode, target_element_type, record});
}

}  // namespace inferium::transformations
