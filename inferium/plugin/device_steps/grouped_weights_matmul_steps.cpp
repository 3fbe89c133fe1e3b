/*
 * Rewrites a matrix multiply whose second operand is built from an i4 model input, scaled per
 * group by a second model input and reshaped to 2-D. Four step classes share one pattern builder
 * and one callback, and differ in the kind they pass: which way the weights lie and how many
 * tokens the activation has. The callback first checks shapes, types and readers, then follows the
 * plan's second_build_flag. Without the flag it changes the input layout and repairs the existing
 * chain in place; with it, it builds one small multiply per group, sums the scaled products and
 * moves the readers over.
 */
#include "inferium/plugin/device_steps/grouped_weights_matmul_steps.hpp"

#include <set>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

// The device steps' shared source path; the lines below are fixed.
constexpr const char* step_source = "inferium/plugin/device_steps/device_steps.cpp";

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// With n outputs and g groups of s inputs, row weights lie as [n, g, s] and column weights as [g,
// s, n]. Single and multi tell whether the activation holds one token or several.
enum class member { row_single, row_multi, column_single, column_multi };

bool is_row(member m) { return m == member::row_single || m == member::row_multi; }
bool is_single(member m) { return m == member::row_single || m == member::column_single; }

int relayout_line(member m) {
  switch (m) {
    case member::row_single:
      return 435;
    case member::row_multi:
      return 712;
    case member::column_single:
      return 301;
    case member::column_multi:
      return 578;
  }
  return 0;
}

// The pattern nodes, which serve as keys into the match map: a is the i4 weights input, c its
// conversion, b the scale input, d their product, e the reshape, g the activation and h the
// multiply. f is the optional conversion after e and stays null for the column kinds.
struct grouped_patterns {
  graph::node_ptr a, b, d, h, e, g, c, f;
};

graph::node_ptr index_constant(const std::vector<std::uint64_t>& values) {
  return make_constant_from_uint64_values(device_index_element_type, {values.size()}, values);
}

// The empty shape makes a rank-0 constant, used as an axis; index_constant makes the 1-D lists for
// shapes and permutations.
graph::node_ptr scalar_constant(std::int32_t value) {
  return make_constant_filled_with_int32(device_index_element_type, {}, value);
}

graph::node_ptr convert(const graph::output_port& value, core::element_type type) {
  return ops::make_element_type_conversion_op(value, type);
}

// After a relayout, the multiply's product must still be as long as its weights' rows.
void check_relayout(member m, const graph::node_base& h) {
  // Both layouts now end in weights [n, g*s] read transposed, so the product's last extent must
  // equal the weights' first. With n = 3 and g*s = 8 the weights are [3, 8] and the product ends
  // in 3.
  const core::static_shape& out_shape = h.output_static_shape(0);
  const core::static_shape& weights = h.input_static_shape(1);
  if (out_shape.empty() || weights.empty() || out_shape.back() != weights.front())
    core::throw_general_error(step_source, relayout_line(m),
                              "Grouped weights relayout: the product " + core::static_shape_text(out_shape) +
                                  " does not fit the weights " + core::static_shape_text(weights));
}

// Returns true only when the readers of h were moved to newly built nodes; false covers both a
// rejected match and the in-place relayout.
bool rewrite_grouped(member kind, const grouped_patterns& p, input_repack_plan& plan,
                     match_context& context) {
  const auto& map = context.pattern_map();
  graph::node_ptr a = map.at(p.a).node_shared();
  graph::node_ptr b = map.at(p.b).node_shared();
  graph::node_ptr d = map.at(p.d).node_shared();
  graph::node_ptr h = map.at(p.h).node_shared();
  graph::node_ptr e = map.at(p.e).node_shared();
  const graph::output_port g = map.at(p.g);
  auto* a_input = dynamic_cast<graph::graph_input_node*>(a.get());
  auto* b_input = dynamic_cast<graph::graph_input_node*>(b.get());
  auto* mm = dynamic_cast<ops::matrix_multiply_op*>(h.get());
  if (a_input == nullptr || b_input == nullptr || mm == nullptr) return false;
  if (!has_static_shape(out(a)) || !has_static_shape(out(b)) || !has_static_shape(g) ||
      !has_static_shape(out(h)) || !has_static_shape(out(e)))
    return false;
  // These are copies, so they keep describing the original layout after the plan has changed the
  // inputs.
  const core::static_shape sa = a->single_output_static_shape();
  const core::static_shape sb = b->single_output_static_shape();
  const core::static_shape sg = g.static_shape();
  const core::static_shape sh = h->output_static_shape(0);
  const bool row = is_row(kind);
  if (a_input->declared_element_type() != core::element_type_i4 || sa.size() != 3) return false;
  if (b_input->declared_element_type() != (row ? core::element_type_f16 : core::element_type_f32))
    return false;
  if (sb.size() != 3 || sg.size() != 3) return false;
  // The leading extents decide the kind. Row multi accepts the tokens in either place, so [1, 5,
  // k] and [5, 1, k] both pass, but [2, 5, k] does not.
  switch (kind) {
    case member::row_single:
      if (sg[0] != 1 || sg[1] != 1) return false;
      break;
    case member::row_multi:
      if (!((sg[0] == 1 && sg[1] > 1) || (sg[0] > 1 && sg[1] == 1))) return false;
      break;
    case member::column_single:
      if (sg[1] != 1) return false;
      break;
    case member::column_multi:
      if (sg[1] <= 1) return false;
      break;
  }
  // There is one scale per group and output. For n = 3, g = 2, s = 4, row weights [3, 2, 4] need
  // scales [3, 2, 1], and column weights [2, 4, 3] need [2, 1, 3].
  if (row ? sb != core::static_shape{sa[0], sa[1], 1} : sb != core::static_shape{sa[0], 1, sa[2]})
    return false;
  // Row weights flatten to [n, g*s] and so must be read transposed; column weights flatten to
  // [g*s, n] and must not be.
  if (mm->transpose_first() || mm->transpose_second() != row) return false;
  // n outputs, g groups of s inputs.
  const std::uint64_t groups = row ? sa[1] : sa[0];
  const std::uint64_t n = row ? sa[0] : sa[2];
  const std::uint64_t s = row ? sa[2] : sa[1];
  // The group count becomes the number of split parts and loop rounds; with zero groups the sum
  // below would stay null.
  if (groups == 0 || s == 0) return false;
  // The reshape forms exactly the 2-D weights, and the activation rows hold all groups.
  const core::static_shape flat = row ? core::static_shape{n, groups * s} : core::static_shape{groups * s, n};
  if (e->output_static_shape(0) != flat || sg[2] != groups * s) return false;
  // The column members' reshapes of the activation need a single leading extent.
  if (!row && sg[0] != 1) return false;
  const core::element_type h_type = h->output_element_type(0);
  if (row && h_type != core::element_type_f16 && h_type != core::element_type_f32) return false;
  // The plan relays the inputs out for every reader; only the chain may read them.
  std::vector<graph::output_port> chain{out(a), out(b), map.at(p.c), out(d), out(e)};
  // The list holds five values, or six when a row match includes the optional conversion; the
  // relayout below relies on that count.
  if (row && map.count(p.f)) chain.push_back(map.at(p.f));
  for (const auto& value : chain) {
    if (value.target_inputs().size() != 1) return false;
  }

  // Everything up to here only reads, so a rejected match leaves the inputs as they were. A new
  // condition belongs above this line.
  if (!plan.second_build_flag) {
    // Both layouts reach weights [g, n, s] and scales [g, n, 1]. With n = 3, g = 2, s = 4, row [3,
    // 2, 4] and column [2, 4, 3] both become [2, 3, 4].
    if (row) {
      plan_transposed_input(plan, a, {1, 0, 2});
      plan_transposed_input(plan, b, {1, 0, 2});
    } else {
      plan_transposed_input(plan, a, {0, 2, 1});
      plan_transposed_input(plan, b, {0, 2, 1});
    }
    graph::node_ptr c = map.at(p.c).node_shared();
    // Shapes are recomputed from the inputs downwards, because each node derives its shape from
    // the one before it.
    c->revalidate();
    d->revalidate();
    // Swapping the first two axes gives [n, g, s], which puts the groups of one output side by
    // side so that the reshape can join them into g*s. The transpose also separates d from e, so
    // this chain no longer fits the pattern.
    graph::node_ptr td = make_transpose_op(d, index_constant({1, 0, 2}));
    e->input_port(0).set_source(out(td));
    e->revalidate();
    if (!row) {
      // The old target was [g*s, n]. The column weights now come out as [n, g*s], so the target
      // shape and the multiply's transpose flag must change together.
      e->input_port(1).set_source(out(index_constant({n, groups * s})));
      e->revalidate();
      mm->set_transpose_second(true);
    }
    // The optional conversion behind the reshape.
    if (chain.size() > 5) chain[5].node()->revalidate();
    h->revalidate();
    check_relayout(kind, *h);
    // h itself stays in place and its readers still read it, so no replacement is reported.
    return false;
  }

  // Here both layouts end as weights [g, n, s] and f16 scales [g, 1, n]. Row scales need {1, 2, 0}
  // for that, [3, 2, 1] becoming [2, 1, 3]; column scales already lie so and only change type.
  if (row) {
    plan_transposed_input(plan, a, {1, 0, 2});
    plan_transposed_input(plan, b, {1, 2, 0});
  } else {
    plan_transposed_input(plan, a, {0, 2, 1});
    plan_f16_input(plan, b);
  }
  // The set is a copy taken before the new nodes exist, so re-pointing the readers later does not
  // disturb the loop over it.
  const std::set<graph::input_port> readers = h->output_target_inputs(0);
  graph::node_ptr zero = scalar_constant(0);
  graph::node_ptr one = scalar_constant(1);
  const auto parts = static_cast<std::int64_t>(groups);
  graph::output_port result;
  if (is_single(kind)) {
    // With one token, [1, 1, g*s] can be cut straight into [g, 1, s], since the groups already
    // follow each other in memory. For g = 2, s = 4, [1, 1, 8] becomes [2, 1, 4].
    graph::node_ptr z = ops::make_shape_reinterpret_op(g, out(index_constant({groups, sg[1], s})), false);
    graph::node_ptr zs = make_split_op(z, zero, parts);
    graph::node_ptr as = make_split_op(a, zero, parts);
    graph::output_port_list products;
    for (std::uint64_t i = 0; i < groups; ++i) {
      graph::node_ptr xi = convert(zs->output_port(i), device_compute_element_type);
      graph::node_ptr wi = convert(as->output_port(i), device_compute_element_type);
      // Each round multiplies [1, 1, s] by the transposed [1, n, s] and gives [1, 1, n]. The scale
      // does not depend on the s axis that is summed here, so it can be applied after the product.
      products.push_back(out(make_matrix_multiply_op_from_nodes(xi, wi, false, true)));
    }
    graph::node_ptr cat = ops::make_concatenation_op(products, 0);
    graph::node_ptr scaled = make_multiply_op_b(cat, b);
    // The joined products [g, 1, n] are scaled in one multiply, then given a leading 1 so that the
    // groups lie on axis 1, the axis that is summed.
    graph::node_ptr r4 = make_reshape_op(scaled, index_constant({1, groups, 1, n}), false);
    graph::node_ptr sum = make_reduce_sum_op(r4, one, !row);
    std::vector<std::uint64_t> dims(sh.begin(), sh.end());
    // The sum holds n values in either layout; this reshape restores the exact shape h had, which
    // its readers expect.
    graph::node_ptr r = construct_reshape_op_from_nodes(sum, index_constant(dims), false);
    // A row multiply with f16 output passes its sum on unconverted; the other cases are converted
    // to the result type.
    const bool to_result = !row || h_type == core::element_type_f32;
    result = to_result ? out(convert(out(r), device_result_element_type)) : out(r);
  } else {
    // The token count is whichever leading extent is larger for a row match: [5, 1, k] and [1, 5,
    // k] both give 5. Column matches have a leading 1, so it is the second extent.
    const std::uint64_t t = !row || sg[0] <= sg[1] ? sg[1] : sg[0];
    // With several tokens the groups of one token are adjacent, so the view must be [t, g, s] and
    // be split on axis 1. Reshaping to [g, t, s] as in the single-token case would mix values of
    // different tokens.
    graph::node_ptr z = ops::make_shape_reinterpret_op(g, out(index_constant({t, groups, s})), false);
    graph::node_ptr zs = make_split_op(z, one, parts);
    graph::node_ptr as = make_split_op(a, zero, parts);
    graph::node_ptr bs = make_split_op(b, zero, parts);
    graph::node_ptr y = index_constant({1, t, s});
    graph::node_ptr total;
    for (std::uint64_t i = 0; i < groups; ++i) {
      // Each part [t, 1, s] is reshaped to [1, t, s], so that the tokens become the rows of a
      // multiply with weights [1, n, s].
      graph::node_ptr xi =
          make_reshape_op(convert(zs->output_port(i), device_compute_element_type), y, false);
      graph::node_ptr wi = convert(as->output_port(i), device_compute_element_type);
      graph::node_ptr mi = make_matrix_multiply_op_from_nodes(xi, wi, false, true);
      // The product [1, t, n] is scaled by [1, 1, n], one factor per output, repeated over the
      // tokens.
      graph::node_ptr pi = make_multiply_op_with_port(mi, bs->output_port(i));
      // One group is its own sum; the first two products make the first sum, each later one is
      // added to the sum so far.
      if (i == 0) {
        total = pi;
      } else if (i == 1) {
        total = make_add_op(total, pi);
      } else {
        total = make_add_op_from_port(out(total), pi);
      }
    }
    result = out(total);
    if (!row || h_type == core::element_type_f32) result = out(convert(result, device_result_element_type));
    // The sum is [1, t, n]; when the tokens came in the first extent, the readers expect [t, 1,
    // n].
    if (row && sg[0] > sg[1]) {
      result = out(ops::make_shape_reinterpret_op(result, out(index_constant({sg[0], sg[1], n})), false));
    }
  }
  for (const auto& reader : readers) reader.set_source(result);
  return true;
}

// The callback holds copies of the pattern pointers but only a plain pointer to the plan, so the
// plan must outlive the step. The null test comes first because the callback dereferences it
// unchecked.
void bind_grouped(pattern_rewrite_step& step, input_repack_plan* plan, member kind, const char* name) {
  if (plan == nullptr) INFERIUM_THROW("The grouped-weights multiply steps need an input repack plan");
  grouped_patterns p;
  p.a = make_graph_input_op_pattern({});
  p.b = make_graph_input_op_pattern({});
  p.c = make_op_kind_pattern<ops::element_type_conversion_op>({out(p.a)});
  p.d = make_op_kind_pattern<ops::multiply_op>({out(p.c), out(p.b)});
  // The reshape's target may be any value, and it is not kept for the callback, which judges e by
  // its output shape instead.
  graph::node_ptr x = make_free_input_pattern();
  p.e = make_reshape_pattern({out(p.d), out(x)}, always_true_predicate());
  graph::node_ptr weights = p.e;
  if (is_row(kind)) {
    p.f = make_optional_conversion_pattern(out(p.e));
    weights = p.f;
  }
  p.g = make_free_input_pattern();
  p.h = make_matrix_multiply_pattern_default({out(p.g), out(weights)});
  bind_pattern_to_step(step, make_match_context(p.h, name),
                       [kind, p, plan](match_context& c) { return rewrite_grouped(kind, p, *plan, c); });
}

}  // namespace

row_grouped_weights_single_token_step::row_grouped_weights_single_token_step(input_repack_plan* plan) {
  bind_grouped(*this, plan, member::row_single, "row_groups_single_token");
}

// Takes several tokens in either leading extent, provided the other one is 1.
row_grouped_weights_multi_token_step::row_grouped_weights_multi_token_step(input_repack_plan* plan) {
  bind_grouped(*this, plan, member::row_multi, "row_groups_multi");
}

column_grouped_weights_single_token_step::column_grouped_weights_single_token_step(input_repack_plan* plan) {
  bind_grouped(*this, plan, member::column_single, "column_groups_single_token");
}

// Takes activations [1, t, g*s] with t above 1; the column kinds reject any other first extent.
column_grouped_weights_multi_token_step::column_grouped_weights_multi_token_step(input_repack_plan* plan) {
  bind_grouped(*this, plan, member::column_multi, "column_groups_multi_token");
}

}  // namespace inferium::transformations
