#include "inferium/plugin/layer_graph/marking_passes.hpp"

#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

using pattern = graph::node_ptr;

pattern free_input() { return make_free_input_pattern(); }
pattern constant() {
  return make_op_kind_pattern_without_inputs<graph::constant_node>(always_true_predicate());
}

template <typename Class>
pattern op(std::initializer_list<pattern> inputs) {
  graph::output_port_list ports;
  for (const pattern& p : inputs) ports.push_back(p->output_port(0));
  return make_op_kind_pattern<Class>(ports);
}
pattern cvt(const pattern& x) { return op<ops::element_type_conversion_op>({x}); }
// A conversion that may be missing from a match (its input then stands in its place).
pattern opt_cvt(const pattern& x) {
  return make_optional_op_pattern(make_type_list<ops::element_type_conversion_op>(), always_true_predicate(),
                                  {x->output_port(0)});
}

// The matched output of a pattern node that a match must hold.
graph::output_port matched_output(const match_context& match, const pattern& node) {
  const auto found = match.pattern_map().find(node);
  if (found == match.pattern_map().end()) {
    throw std::out_of_range("the match of pass " + match.name() +
                            " holds no node for one of its pattern nodes");
  }
  return found->second;
}
graph::node_ptr matched_node(const match_context& match, const pattern& node) {
  return matched_output(match, node).node_shared();
}

core::element_type type_of(const graph::node_ptr& node) { return node->single_output_element_type(); }
bool one_of(core::element_type type, std::initializer_list<core::element_type> allowed) {
  for (core::element_type t : allowed) {
    if (type == t) return true;
  }
  return false;
}

// A matched node of a constant pattern node that is not a constant is an inconsistent match.
void require_constant(const match_context& match, const graph::node_ptr& node, const char* what) {
  if (std::dynamic_pointer_cast<graph::constant_node>(node) == nullptr) {
    INFERIUM_THROW("pass ", match.name(), ": the ", what, " input of the match, node ", node->given_name(),
                   ", is not a constant");
  }
}

enum class mark_kind { label, name };

// Writes the value into the layers of the nodes, in order.
void mark(node_layer_map& layers, const std::vector<graph::node_ptr>& nodes, const std::string& value,
          mark_kind kind) {
  for (const graph::node_ptr& node : nodes) {
    const layer_ptr layer = marked_node_layer(layers, node);
    if (kind == mark_kind::label) {
      layer->add_label(value);
    } else {
      layer->set_name(value);
    }
  }
}

// Binds the pattern rooted at `root` to the step with a callback over (match, node layers, value).
template <typename Callback>
void bind_marking_pass(pattern_rewrite_step& step, const pattern& root, const char* name,
                       std::shared_ptr<node_layer_map> layers, const std::string& value, Callback callback) {
  auto context = std::make_shared<match_context>(root, name);
  bind_pattern_to_step(step, context, [layers = std::move(layers), value, callback](match_context& match) {
    callback(match, *layers, value);
    return false;
  });
}

}  // namespace

layer_ptr marked_node_layer(node_layer_map& layers, const graph::node_ptr& node) {
  const auto found = layers.find(node);
  if (found == layers.end() || found->second == nullptr) {
    throw std::out_of_range("the layer passes hold no layer for node " + node->given_name());
  }
  std::shared_ptr<layer_cell> cell = found->second;
  while (cell->forward != nullptr) cell = cell->forward;
  if (cell->layer == nullptr)
    throw std::out_of_range("the layer of node " + node->given_name() + " no longer exists");
  return cell->layer;
}

void tag_optional_node(node_layer_map& layers, const match_context& match, const std::string& value,
                       const graph::node_ptr& pattern_node) {
  const auto found = match.pattern_map().find(pattern_node);
  if (found == match.pattern_map().end()) return;
  const graph::node_ptr node = found->second.node_shared();
  const auto entry = layers.find(node);
  if (entry == layers.end()) return;
  marked_node_layer(layers, node)->set_name(value);
}

std::shared_ptr<node_layer_map> marking_pattern_pass::layers_of(
    const std::shared_ptr<grouping_context>& context) {
  if (context == nullptr) INFERIUM_THROW("a marking pass needs a grouping run");
  return std::shared_ptr<node_layer_map>(context, &context->node_layers());
}

norm_label_pass::norm_label_pass(const std::shared_ptr<grouping_context>& context, const std::string& value) {
  const pattern a = op<ops::power_op>({free_input(), free_input()});
  const pattern c = op<ops::mean_reduction_op>({a, constant()});
  const pattern d = op<ops::element_wise_add_op>({c, free_input()});
  const pattern e = op<ops::square_root_op>({d});
  bind_marking_pass(*this, e, norm_label_pass_name, layers_of(context), value,
                    [a, c, d, e](match_context& m, node_layer_map& layers, const std::string& v) {
                      mark(layers,
                           {matched_node(m, a), matched_node(m, c), matched_node(m, d), matched_node(m, e)},
                           v, mark_kind::label);
                    });
}

symmetric_weight_naming_pass::symmetric_weight_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                           const std::string& value) {
  const pattern w = constant();
  const pattern s = constant();
  const pattern mul = op<ops::multiply_op>({cvt(w), s});
  const pattern cv = cvt(mul);
  const pattern mm = op<ops::matrix_multiply_op>({free_input(), cv});
  bind_marking_pass(
      *this, mm, symmetric_weight_pass_name, layers_of(context), value,
      [w, s, mul, cv, mm](match_context& m, node_layer_map& layers, const std::string& v) {
        const graph::node_ptr wn = matched_node(m, w);
        const graph::node_ptr sn = matched_node(m, s);
        require_constant(m, wn, "weight");
        require_constant(m, sn, "scale");
        if (!one_of(type_of(wn), {core::element_type_i4, core::element_type_i8})) return;
        if (type_of(sn) != core::element_type_f16) return;
        mark(layers, {matched_node(m, mul), matched_node(m, cv), matched_node(m, mm)}, v, mark_kind::name);
      });
}

asymmetric_weight_naming_pass::asymmetric_weight_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                             const std::string& value) {
  const pattern w = constant();
  const pattern z = constant();
  const pattern s = constant();
  const pattern sub = op<ops::subtraction_op>({cvt(w), cvt(z)});
  const pattern mul = op<ops::multiply_op>({sub, s});
  const pattern cv = cvt(mul);
  const pattern mm = op<ops::matrix_multiply_op>({free_input(), cv});
  bind_marking_pass(
      *this, mm, asymmetric_weight_pass_name, layers_of(context), value,
      [w, z, s, sub, mul, cv, mm](match_context& m, node_layer_map& layers, const std::string& v) {
        const graph::node_ptr wn = matched_node(m, w);
        const graph::node_ptr zn = matched_node(m, z);
        const graph::node_ptr sn = matched_node(m, s);
        require_constant(m, wn, "weight");
        require_constant(m, zn, "zero point");
        require_constant(m, sn, "scale");
        if (!one_of(type_of(wn), {core::element_type_u4, core::element_type_u8})) return;
        if (!one_of(type_of(zn), {core::element_type_u4, core::element_type_u8})) return;
        if (type_of(sn) != core::element_type_f16) return;
        mark(layers, {matched_node(m, sub), matched_node(m, mul), matched_node(m, cv), matched_node(m, mm)},
             v, mark_kind::name);
      });
}

grouped_asymmetric_weight_naming_pass::grouped_asymmetric_weight_naming_pass(
    const std::shared_ptr<grouping_context>& context, const std::string& value) {
  const pattern w = constant();
  const pattern z = constant();
  const pattern s = constant();
  const pattern sub = op<ops::subtraction_op>({cvt(w), cvt(z)});
  const pattern mul = op<ops::multiply_op>({sub, cvt(s)});
  const pattern r = op<ops::shape_reinterpret_op>({mul, free_input()});
  const pattern mm = op<ops::matrix_multiply_op>({free_input(), r});
  bind_marking_pass(
      *this, mm, grouped_asymmetric_weight_pass_name, layers_of(context), value,
      [w, z, s, sub, mul, r, mm](match_context& m, node_layer_map& layers, const std::string& v) {
        const graph::node_ptr wn = matched_node(m, w);
        const graph::node_ptr zn = matched_node(m, z);
        const graph::node_ptr sn = matched_node(m, s);
        require_constant(m, wn, "weight");
        require_constant(m, zn, "zero point");
        require_constant(m, sn, "scale");
        if (type_of(wn) != core::element_type_u4) return;
        if (type_of(zn) != core::element_type_u4) return;
        if (type_of(sn) != core::element_type_f16) return;
        mark(layers, {matched_node(m, sub), matched_node(m, mul), matched_node(m, r), matched_node(m, mm)}, v,
             mark_kind::name);
      });
}

grouped_symmetric_weight_naming_pass::grouped_symmetric_weight_naming_pass(
    const std::shared_ptr<grouping_context>& context, const std::string& value) {
  const pattern w = constant();
  const pattern s = constant();
  const pattern mul = op<ops::multiply_op>({cvt(w), s});
  const pattern r = op<ops::shape_reinterpret_op>({mul, free_input()});
  const pattern oc = opt_cvt(r);
  const pattern mm = op<ops::matrix_multiply_op>({free_input(), oc});
  bind_marking_pass(
      *this, mm, grouped_symmetric_weight_pass_name, layers_of(context), value,
      [w, s, mul, r, mm, oc](match_context& m, node_layer_map& layers, const std::string& v) {
        const graph::node_ptr wn = matched_node(m, w);
        const graph::node_ptr sn = matched_node(m, s);
        require_constant(m, wn, "weight");
        require_constant(m, sn, "scale");
        if (!one_of(type_of(wn), {core::element_type_i4, core::element_type_i8})) return;
        if (!one_of(type_of(sn), {core::element_type_f16, core::element_type_f32})) return;
        mark(layers, {matched_node(m, mul), matched_node(m, r), matched_node(m, mm)}, v, mark_kind::name);
        const auto found = m.pattern_map().find(oc);
        if (found != m.pattern_map().end()) {
          marked_node_layer(layers, found->second.node_shared())->set_name(v);
        }
      });
}

windowed_weight_naming_pass::windowed_weight_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                         const std::string& value) {
  const pattern f1 = free_input();
  const pattern f2 = free_input();
  const pattern t1 = op<ops::transpose_op>({free_input(), free_input()});
  const pattern mul = op<ops::multiply_op>({cvt(f1), opt_cvt(f2)});
  const pattern k = op<ops::convolution_op>({t1, mul});
  const pattern t2 = op<ops::transpose_op>({k, free_input()});
  bind_marking_pass(*this, t2, windowed_weight_pass_name, layers_of(context), value,
                    [f1, f2, t1, t2, mul, k](match_context& m, node_layer_map& layers, const std::string& v) {
                      const graph::output_port weights = matched_output(m, f1);
                      const graph::output_port scale = matched_output(m, f2);
                      const graph::node_ptr t1n = matched_node(m, t1);
                      const graph::node_ptr t2n = matched_node(m, t2);
                      const graph::node_ptr muln = matched_node(m, mul);
                      const graph::node_ptr kn = matched_node(m, k);
                      if (!one_of(weights.element_type(), {core::element_type_i4, core::element_type_i8}))
                        return;
                      if (!one_of(scale.element_type(), {core::element_type_f32, core::element_type_f16}))
                        return;
                      mark(layers, {t1n, t2n, muln, kn}, v, mark_kind::name);
                    });
}

output_matmul_naming_pass::output_matmul_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                     const std::string& value) {
  const pattern x = free_input();
  const pattern c = constant();
  const pattern ox = opt_cvt(x);
  const pattern oc = opt_cvt(c);
  const pattern mm = op<ops::matrix_multiply_op>({ox, oc});
  const pattern om = opt_cvt(mm);
  const pattern out = op<graph::result_node>({om});
  bind_marking_pass(*this, out, output_matmul_pass_name, layers_of(context), value,
                    [x, c, mm, ox, oc, om](match_context& m, node_layer_map& layers, const std::string& v) {
                      const graph::output_port xo = matched_output(m, x);
                      const graph::node_ptr cn = matched_node(m, c);
                      if (!one_of(xo.element_type(), {core::element_type_f16, core::element_type_f32}))
                        return;
                      if (!one_of(type_of(cn), {core::element_type_f16, core::element_type_f32})) return;
                      mark(layers, {matched_node(m, mm)}, v, mark_kind::name);
                      tag_optional_node(layers, m, v, ox);
                      tag_optional_node(layers, m, v, oc);
                      tag_optional_node(layers, m, v, om);
                    });
}

scaled_norm_naming_pass::scaled_norm_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                 const std::string& value) {
  const pattern s = op<ops::element_wise_add_op>({free_input(), free_input()});
  const pattern p = op<ops::power_op>({s, free_input()});
  const pattern g = op<ops::mean_reduction_op>({p, free_input()});
  const pattern a = op<ops::element_wise_add_op>({g, free_input()});
  const pattern q = op<ops::square_root_op>({a});
  const pattern d = op<ops::division_op>({free_input(), q});
  const pattern m1 = op<ops::multiply_op>({s, d});
  const pattern m2 = op<ops::multiply_op>({free_input(), m1});
  bind_marking_pass(
      *this, m2, scaled_norm_pass_name, layers_of(context), value,
      [s, p, g, a, q, d, m1, m2](match_context& m, node_layer_map& layers, const std::string& v) {
        mark(layers,
             {matched_node(m, s), matched_node(m, p), matched_node(m, g), matched_node(m, a),
              matched_node(m, q), matched_node(m, d), matched_node(m, m1), matched_node(m, m2)},
             v, mark_kind::name);
      });
}

divided_norm_naming_pass::divided_norm_naming_pass(const std::shared_ptr<grouping_context>& context,
                                                   const std::string& value) {
  const pattern s = op<ops::element_wise_add_op>({free_input(), free_input()});
  const pattern p = op<ops::power_op>({s, free_input()});
  const pattern g = op<ops::sum_reduction_op>({p, free_input()});
  const pattern q = op<ops::square_root_op>({g});
  const pattern d = op<ops::division_op>({s, q});
  const pattern mm = op<ops::multiply_op>({free_input(), d});
  bind_marking_pass(*this, mm, divided_norm_pass_name, layers_of(context), value,
                    [s, p, g, q, d, mm](match_context& m, node_layer_map& layers, const std::string& v) {
                      mark(layers,
                           {matched_node(m, s), matched_node(m, p), matched_node(m, g), matched_node(m, q),
                            matched_node(m, d), matched_node(m, mm)},
                           v, mark_kind::name);
                    });
}

}  // namespace inferium::transformations
