// The first input-repack sweeps of the group model rewrite as a whole: small models whose fragments
// each fit one step are run through run_first_repack_sweeps with the options set as the program
// build sets them. Every model is evaluated on the host before and after, the new inputs the plan
// records filled by the test from the original inputs, and both evaluations are checked against
// references computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"
#include "program_build_models.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using namespace transformations::device_test;
using transformations::input_repack_plan;

// Relative tolerances: f32 arithmetic, and a step that computes in f16.
constexpr double exact = 1e-5;
constexpr double half = 5e-3;

std::uint64_t elements(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (auto d : s) n *= d;
  return n;
}

// offset + step * (i mod 7): small values, exact in half floats when step is a power of two.
std::vector<double> ramp(std::uint64_t n, double step, double offset) {
  std::vector<double> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = offset + step * static_cast<double>(i % 7);
  return v;
}

// rows x n product of a (rows x k) with b given as n rows of k.
std::vector<double> times_transposed(const std::vector<double>& a,
                                     const std::vector<std::vector<double>>& b) {
  const std::size_t k = b.empty() ? 0 : b[0].size();
  const std::size_t rows = k == 0 ? 0 : a.size() / k;
  std::vector<double> r;
  for (std::size_t i = 0; i < rows; ++i)
    for (const auto& column : b) {
      double acc = 0;
      for (std::size_t c = 0; c < k; ++c) acc += a[i * k + c] * column[c];
      r.push_back(acc);
    }
  return r;
}

// The value of `small` (same rank as `shape`, dimensions equal or 1) broadcast to element i of shape.
double broadcast_at(const std::vector<double>& small, const core::static_shape& small_shape,
                    const core::static_shape& shape, std::uint64_t i) {
  std::uint64_t index = 0, stride = 1;
  for (std::size_t d = shape.size(); d-- > 0;) {
    const std::uint64_t coordinate = i % shape[d];
    i /= shape[d];
    if (small_shape[d] != 1) index += coordinate * stride;
    stride *= small_shape[d];
  }
  return small[index];
}

// A model assembled from fragments: each adds its inputs with the values fed to them and its outputs
// with their expected values and the tolerance after the sweep. (Adding an input moves the fed
// values: the fragments take the activation values they need by copy.)
struct sweep_fixture {
  graph::parameter_list inputs;
  std::vector<fed_value> fed;
  std::map<const graph::node_base*, std::size_t> fed_at;
  graph::node_list outputs;
  std::vector<std::vector<double>> expected;
  std::vector<double> tolerance;
  std::shared_ptr<graph::model> model;

  std::shared_ptr<graph::graph_input_node> add_input(core::element_type type, const core::static_shape& shape,
                                                     std::vector<double> values) {
    auto in = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(shape));
    fed_at[in.get()] = fed.size();
    inputs.push_back(in);
    fed.push_back({type, shape, std::move(values)});
    return in;
  }
  const fed_value& value_of(const graph::node_ptr& node) const { return fed.at(fed_at.at(node.get())); }
  std::size_t add_output(const graph::node_ptr& node, std::vector<double> values, double relative) {
    outputs.push_back(node);
    expected.push_back(std::move(values));
    tolerance.push_back(relative);
    return outputs.size() - 1;
  }
  graph::node_ptr result_source(std::size_t output) const {
    return model->results()[output]->input_source_node(0);
  }
  void build() { model = model_of(outputs, inputs); }

  // Before the sweep every output is computed in f32; after it, within the output's tolerance.
  void expect_values(bool after) {
    const auto values = evaluate_model(*model, fed);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE("output " + std::to_string(i));
      expect_near_values(values[i], expected[i], after ? tolerance[i] : exact);
    }
  }

  // The new inputs the plan records join the model, filled as the host fills them: the 16-bit
  // tables from weights, zero points and scales, the concatenations from their parts; an input
  // retyped in place is fed in its new type.
  void feed_planned_inputs(const input_repack_plan& plan) {
    graph::parameter_list added;
    for (const auto& g : plan.f16_inputs) fed.at(fed_at.at(g.get())).type = f16;
    for (const auto& [n, triple] : plan.flattened_inputs) {
      const fed_value& w = value_of(triple.first);
      const fed_value& s = value_of(triple.third);
      std::vector<double> table(w.values.size());
      for (std::uint64_t i = 0; i < table.size(); ++i) {
        double v = w.values[i];
        if (triple.second) {
          const fed_value& z = value_of(triple.second);
          v -= broadcast_at(z.values, z.shape, w.shape, i);
        }
        table[i] = v * broadcast_at(s.values, s.shape, w.shape, i);
      }
      ASSERT_EQ(elements(n->single_output_static_shape()), table.size());
      added.push_back(std::dynamic_pointer_cast<graph::graph_input_node>(n));
      fed_at[n.get()] = fed.size();
      fed.push_back({n->single_output_element_type(), n->single_output_static_shape(), table});
    }
    for (const auto& [n, entry] : plan.concatenated_inputs) {
      std::vector<std::vector<double>> parts;
      std::vector<core::static_shape> shapes;
      for (const auto& part : entry.first) {
        parts.push_back(value_of(part).values);
        shapes.push_back(value_of(part).shape);
      }
      added.push_back(std::dynamic_pointer_cast<graph::graph_input_node>(n));
      fed.push_back({n->single_output_element_type(), n->single_output_static_shape(),
                     concatenated(parts, shapes, static_cast<std::size_t>(entry.second))});
    }
    // The gathered input holds the table rows the index selects (its table may be one made above).
    if (plan.gathered_input) {
      const auto& [n, table_node, index_node] = *plan.gathered_input;
      const fed_value& table = value_of(table_node);
      const std::uint64_t row = table.shape[1];
      std::vector<double> rows;
      for (double i : value_of(index_node).values) {
        const auto at =
            table.values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(i) * row);
        rows.insert(rows.end(), at, at + static_cast<std::ptrdiff_t>(row));
      }
      added.push_back(std::dynamic_pointer_cast<graph::graph_input_node>(n));
      fed.push_back({n->single_output_element_type(), n->single_output_static_shape(), rows});
    }
    for (const auto& a : added) ASSERT_NE(a, nullptr);
    model->add_parameters(added);
    model->validate();
  }
};

graph::node_ptr convert(const graph::node_ptr& node, core::element_type type) {
  return ops::make_element_type_conversion_op(out(node), type);
}

graph::node_ptr row_gather(const graph::node_ptr& data, const graph::node_ptr& index) {
  return ops::make_gather_op_3(out(data), out(index), out(constant(i64, {}, {0})), 0);
}

// An activation {1, 4, k} looked up in a table of 6 rows of k that arrives compressed:
//   zero-point form  convert((convert(gather(W u8 {6, k})) - convert(gather(Z {6, 1}))) * gather(S {6, 1}))
//   scaled form      convert(reshape(convert(gather(W i8 {6, 2, k/2})) * gather(S {6, 2, 1}), {1, 4, k}))
// with one converted index {1, 4}.
struct table_fragment {
  bool zero_point = false;
  std::uint64_t row = 8;
  std::shared_ptr<graph::graph_input_node> index, w, z, s;
  graph::node_ptr root;
  std::vector<double> rows;  // the looked-up rows, the reference of the activation
};

table_fragment add_table(sweep_fixture& f, bool zero_point, std::uint64_t row = 8) {
  table_fragment t;
  t.zero_point = zero_point;
  t.row = row;
  const std::uint64_t half_row = row / 2;
  const std::vector<double> index{4, 0, 5, 4};
  t.index = f.add_input(i32, {1, 4}, index);
  graph::node_ptr idx = convert(t.index, i64);
  std::vector<double> table;
  if (zero_point) {
    t.w = f.add_input(u8, {6, row}, ramp(6 * row, 1, 3));
    t.z = f.add_input(u8, {6, 1}, {1, 4, 0, 2, 5, 3});
    t.s = f.add_input(f32, {6, 1}, {0.5, 0.25, 1, 0.125, 2, 0.75});
    auto difference = ops::make_subtraction_op(out(convert(row_gather(t.w, idx), f32)),
                                               out(convert(row_gather(t.z, idx), f32)));
    t.root = convert(ops::make_multiply_op(out(difference), out(row_gather(t.s, idx))), f32);
    for (std::uint64_t r = 0; r < 6; ++r)
      for (std::uint64_t k = 0; k < row; ++k)
        table.push_back((f.value_of(t.w).values[r * row + k] - f.value_of(t.z).values[r]) *
                        f.value_of(t.s).values[r]);
  } else {
    t.w = f.add_input(i8, {6, 2, half_row}, ramp(6 * row, 1, -3));
    t.s = f.add_input(f32, {6, 2, 1}, ramp(12, 0.125, 0.25));
    auto product = ops::make_multiply_op(out(convert(row_gather(t.w, idx), f32)), out(row_gather(t.s, idx)));
    auto reshaped = ops::make_shape_reinterpret_op(
        out(product), out(constant(i64, {3}, {1, 4, static_cast<std::int64_t>(row)})), false);
    t.root = convert(reshaped, f32);
    for (std::uint64_t r = 0; r < 6; ++r)
      for (std::uint64_t k = 0; k < row; ++k)
        table.push_back(f.value_of(t.w).values[r * row + k] * f.value_of(t.s).values[r * 2 + k / half_row]);
  }
  const auto length = static_cast<std::ptrdiff_t>(row);
  for (double i : index) {
    const auto at = table.begin() + static_cast<std::ptrdiff_t>(i) * length;
    t.rows.insert(t.rows.end(), at, at + length);
  }
  return t;
}

// The table's decompression is gone: its root converts one gather, by the same index, from the
// new f16 table {6, k} the plan records with the compressed inputs; the new table is returned.
graph::node_ptr expect_table_replaced(const table_fragment& t, const input_repack_plan& plan,
                                      bool gathered_on_the_host = false) {
  graph::node_ptr n;
  for (const auto& [node, triple] : plan.flattened_inputs) {
    if (triple.first != t.w) continue;
    n = node;
    EXPECT_EQ(triple.second, t.zero_point ? graph::node_ptr(t.z) : nullptr);
    EXPECT_EQ(triple.third, t.s);
  }
  EXPECT_NE(n, nullptr);
  if (!n) return n;
  EXPECT_EQ(n->single_output_static_shape(), (core::static_shape{6, t.row}));
  EXPECT_EQ(n->single_output_element_type(), f16);
  if (gathered_on_the_host) return n;
  auto* gather = dynamic_cast<ops::gather_op_3*>(t.root->input_source_node(0).get());
  EXPECT_NE(gather, nullptr);
  if (gather == nullptr) return n;
  EXPECT_EQ(gather->input_source_node(0), n);
  EXPECT_EQ(gather->input_source_node(1)->input_source_node(0), t.index);
  return n;
}

// Two (or more) multiplies of one activation {1, r, 8}, weights reshape(convert(W i8) * S) with
// W {n, 2, 4}, S {n, 2, 1} flattened to {n, 8} (axis 0, transpose-B) or W {2, 4, n}, S {2, 1, n}
// flattened to {8, n} (axis 2).
struct merge_fragment {
  std::int64_t axis = 0;
  graph::node_ptr activation;
  std::vector<std::shared_ptr<graph::graph_input_node>> w, s;
  std::vector<graph::node_ptr> mm;
  std::vector<std::size_t> outputs;
  std::vector<std::uint64_t> lengths;
};

merge_fragment add_merge(sweep_fixture& f, const graph::node_ptr& activation, std::vector<double> a,
                         std::int64_t axis, const std::vector<std::uint64_t>& lengths) {
  merge_fragment p;
  p.axis = axis;
  p.activation = activation;
  p.lengths = lengths;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::uint64_t n = lengths[i];
    const core::static_shape ws = axis == 0 ? core::static_shape{n, 2, 4} : core::static_shape{2, 4, n};
    const core::static_shape ss = axis == 0 ? core::static_shape{n, 2, 1} : core::static_shape{2, 1, n};
    auto w = f.add_input(i8, ws, ramp(elements(ws), 1, -4 + static_cast<double>(i)));
    auto s = f.add_input(f32, ss, ramp(elements(ss), 0.125, 0.25 * static_cast<double>(i + 1)));
    auto product = ops::make_multiply_op(out(convert(w, f32)), out(s));
    const auto rows = static_cast<std::int64_t>(n);
    auto flat = ops::make_shape_reinterpret_op(
        out(product),
        out(constant(i64, {2},
                     axis == 0 ? std::vector<std::int64_t>{rows, 8} : std::vector<std::int64_t>{8, rows})),
        false);
    auto mm = ops::make_matrix_multiply_op(out(activation), out(flat), false, axis == 0);
    // Column j of the weights: W[j, g, c] * S[j, g] (axis 0) or W[g, c, j] * S[g, 0, j] (axis 2), k = 4g + c.
    std::vector<std::vector<double>> columns(n, std::vector<double>(8));
    const auto& wv = f.value_of(w).values;
    const auto& sv = f.value_of(s).values;
    for (std::uint64_t j = 0; j < n; ++j)
      for (std::uint64_t k = 0; k < 8; ++k)
        columns[j][k] = axis == 0 ? wv[j * 8 + k] * sv[j * 2 + k / 4] : wv[k * n + j] * sv[(k / 4) * n + j];
    p.w.push_back(w);
    p.s.push_back(s);
    p.mm.push_back(mm);
    p.outputs.push_back(f.add_output(mm, times_transposed(a, columns), exact));
  }
  return p;
}

// multiply(x, gate {1, 4, 8}), the form of activation whose multiplies are merged; `values` become
// the reference of the product.
graph::node_ptr add_gated(sweep_fixture& f, const graph::node_ptr& x, std::vector<double>& values) {
  auto gate = f.add_input(f32, {1, 4, 8}, ramp(32, 0.5, -1.5));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] *= f.value_of(gate).values[i];
  return ops::make_multiply_op(out(x), out(gate));
}

bool same_members(std::vector<graph::node_ptr> a, std::vector<graph::node_ptr> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// One multiply over the activation and the concatenated weights and scales (both recorded along
// the axis, in one order); each former output reads its slice of it.
void expect_merged(const sweep_fixture& f, const merge_fragment& p, const input_repack_plan& plan) {
  std::vector<graph::node_ptr> ws(p.w.begin(), p.w.end()), ss(p.s.begin(), p.s.end());
  const std::vector<graph::node_ptr>* w_order = nullptr;
  const std::vector<graph::node_ptr>* s_order = nullptr;
  for (const auto& [node, entry] : plan.concatenated_inputs) {
    if (same_members(entry.first, ws)) {
      w_order = &entry.first;
      EXPECT_EQ(entry.second, p.axis);
    } else if (same_members(entry.first, ss)) {
      s_order = &entry.first;
      EXPECT_EQ(entry.second, p.axis);
    }
  }
  ASSERT_NE(w_order, nullptr);
  ASSERT_NE(s_order, nullptr);
  for (std::size_t i = 0; i < p.w.size(); ++i) {
    const auto at = std::find(w_order->begin(), w_order->end(), p.w[i]) - w_order->begin();
    EXPECT_EQ((*s_order)[static_cast<std::size_t>(at)], p.s[i]) << "weights and scales in one order";
  }
  graph::node_ptr shared;
  for (std::size_t i = 0; i < p.outputs.size(); ++i) {
    graph::node_ptr slice = f.result_source(p.outputs[i]);
    ASSERT_NE(dynamic_cast<ops::slice_op*>(slice.get()), nullptr);
    EXPECT_EQ(slice->single_output_static_shape(), (core::static_shape{1, 4, p.lengths[i]}));
    if (!shared) shared = slice->input_source_node(0);
    EXPECT_EQ(slice->input_source_node(0), shared);
    EXPECT_NE(shared, p.mm[i]);
  }
  auto* merged = dynamic_cast<ops::matrix_multiply_op*>(shared.get());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->input_source_node(0), p.activation);
  EXPECT_EQ(merged->transpose_second(), p.axis == 0);
}

// result(x @ convert((convert(W u8 {n, k}) - convert(Z {n, 1})) * S {n, 1})^T).
struct zero_point_output_fragment {
  graph::node_ptr activation;
  std::shared_ptr<graph::graph_input_node> w, z, s;
  std::size_t output = 0;
};

zero_point_output_fragment add_zero_point_output(sweep_fixture& f, const graph::node_ptr& x,
                                                 std::vector<double> xv, std::uint64_t n, std::uint64_t k) {
  zero_point_output_fragment p;
  p.activation = x;
  p.w = f.add_input(u8, {n, k}, ramp(n * k, 1, 2));
  std::vector<double> zv, sv;
  for (std::uint64_t j = 0; j < n; ++j)
    zv.push_back(static_cast<double>((j * 3) % 5)), sv.push_back(0.25 * static_cast<double>(j + 1));
  p.z = f.add_input(u8, {n, 1}, zv);
  p.s = f.add_input(f32, {n, 1}, sv);
  auto difference = ops::make_subtraction_op(out(convert(p.w, f32)), out(convert(p.z, f32)));
  auto weights = convert(ops::make_multiply_op(out(difference), out(p.s)), f32);
  auto mm = ops::make_matrix_multiply_op(out(x), out(weights), false, true);
  std::vector<std::vector<double>> columns(n, std::vector<double>(k));
  for (std::uint64_t j = 0; j < n; ++j)
    for (std::uint64_t c = 0; c < k; ++c) columns[j][c] = (f.value_of(p.w).values[j * k + c] - zv[j]) * sv[j];
  p.output = f.add_output(mm, times_transposed(xv, columns), half);
  return p;
}

// The output reads convert(f32) of an f16 multiply of the converted activation and the new f16
// weights {n, k} that the plan records with W, Z and S. The activation is the one built with the
// fragment unless another step has replaced it (`activation`).
void expect_output_weights_replaced(const sweep_fixture& f, const zero_point_output_fragment& p,
                                    const input_repack_plan& plan, graph::node_ptr activation = nullptr) {
  graph::node_ptr n;
  for (const auto& [node, triple] : plan.flattened_inputs) {
    if (triple.first != p.w) continue;
    n = node;
    EXPECT_EQ(triple.second, p.z);
    EXPECT_EQ(triple.third, p.s);
  }
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->single_output_element_type(), f16);
  EXPECT_EQ(n->single_output_static_shape(), p.w->single_output_static_shape());
  graph::node_ptr back = f.result_source(p.output);
  ASSERT_NE(dynamic_cast<ops::element_type_conversion_op*>(back.get()), nullptr);
  EXPECT_EQ(back->single_output_element_type(), f32);
  auto* m16 = dynamic_cast<ops::matrix_multiply_op*>(back->input_source_node(0).get());
  ASSERT_NE(m16, nullptr);
  EXPECT_TRUE(m16->transpose_second());
  EXPECT_EQ(m16->input_source_node(1), n);
  graph::node_ptr a16 = m16->input_source_node(0);
  EXPECT_EQ(a16->single_output_element_type(), f16);
  EXPECT_EQ(a16->input_source_node(0), activation ? activation : p.activation);
}

// transpose(convolution(transpose(data {1, 1, 5, 3}, {0, 3, 1, 2}), convert(W i8 {4, 3, 1, 1}) * S {4, 1, 1,
// 1}), {0, 2, 3, 1}): {1, 1, 5, 4}.
struct pointwise_fragment {
  std::shared_ptr<graph::graph_input_node> data, w, s;
  graph::node_ptr second;
  std::vector<double> values;  // the reference of the output
};

pointwise_fragment add_pointwise(sweep_fixture& f) {
  pointwise_fragment p;
  p.data = f.add_input(f32, {1, 1, 5, 3}, ramp(15, 0.25, -0.75));
  p.w = f.add_input(i8, {4, 3, 1, 1}, ramp(12, 1, -3));
  p.s = f.add_input(f32, {4, 1, 1, 1}, {0.5, -1, 2, 0.25});
  auto product = ops::make_multiply_op(out(convert(p.w, f32)), out(p.s));
  auto first = ops::make_transpose_op(out(p.data), out(constant(i64, {4}, {0, 3, 1, 2})));
  auto conv = ops::make_convolution_op(out(first), out(product), {1, 1}, {0, 0}, {0, 0}, {1, 1});
  p.second = ops::make_transpose_op(out(conv), out(constant(i64, {4}, {0, 2, 3, 1})));
  std::vector<std::vector<double>> columns(4, std::vector<double>(3));
  for (int o = 0; o < 4; ++o)
    for (int c = 0; c < 3; ++c) columns[o][c] = f.value_of(p.w).values[o * 3 + c] * f.value_of(p.s).values[o];
  p.values = times_transposed(f.value_of(p.data).values, columns);
  return p;
}

// The chain is one multiply of the data by the {4, 3} weights, transpose-B.
void expect_pointwise_multiply(const graph::node_ptr& node, const pointwise_fragment& p) {
  auto* m = dynamic_cast<ops::matrix_multiply_op*>(node.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->input_source_node(0), p.data);
  EXPECT_FALSE(m->transpose_first());
  EXPECT_TRUE(m->transpose_second());
  EXPECT_EQ(m->input_static_shape(1), (core::static_shape{4, 3}));
  EXPECT_TRUE(p.second->output_target_inputs(0).empty());
}

option_set merging_options(const char* axes = "0,2") {
  return build_testing::make_options({{std::string(branch_merge_axes_option::key), axes}});
}

input_repack_plan run_sweeps(const sweep_fixture& f, const option_set& options) {
  input_repack_plan plan = make_first_repack_plan(options, false);
  run_first_repack_sweeps(f.model, options, plan);
  return plan;
}

TEST(FirstRepackSweep, TwoMultipliesOfOneActivationBecomeOneOverConcatenatedInputsReadThroughSlices) {
  for (std::int64_t axis : {0, 2}) {
    SCOPED_TRACE(axis);
    sweep_fixture f;
    auto x = f.add_input(f32, {1, 4, 8}, ramp(32, 0.25, -0.5));
    std::vector<double> a = f.value_of(x).values;
    const graph::node_ptr gated = add_gated(f, x, a);
    auto fragment = add_merge(f, gated, a, axis, {3, 5});
    f.build();
    f.expect_values(false);
    const input_repack_plan plan = run_sweeps(f, merging_options());
    EXPECT_TRUE(plan.flattened_inputs.empty());
    EXPECT_TRUE(plan.f16_inputs.empty());
    expect_merged(f, fragment, plan);
    f.feed_planned_inputs(plan);
    f.expect_values(true);
  }
}

// The default options merge two like branches that read their weights transposed (axis 0); a
// group along axis 2 is recorded and left as it is.
TEST(FirstRepackSweep, WithTheDefaultOptionsTwoLikeTransposedBranchesMerge) {
  for (std::int64_t axis : {0, 2}) {
    SCOPED_TRACE(axis);
    sweep_fixture f;
    auto x = f.add_input(f32, {1, 4, 8}, ramp(32, 0.25, -0.5));
    std::vector<double> a = f.value_of(x).values;
    const graph::node_ptr gated = add_gated(f, x, a);
    auto fragment = add_merge(f, gated, a, axis, {3, 5});
    f.build();
    const input_repack_plan plan = run_sweeps(f, build_testing::make_options({}));
    ASSERT_EQ(plan.merge_groups.size(), 1u);
    EXPECT_EQ(plan.merge_groups.begin()->second.size(), 2u);
    if (axis == 0) {
      expect_merged(f, fragment, plan);
      f.feed_planned_inputs(plan);
    } else {
      EXPECT_TRUE(plan.concatenated_inputs.empty());
      for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(f.result_source(fragment.outputs[i]), fragment.mm[i]);
    }
    f.expect_values(true);
  }
}

TEST(FirstRepackSweep, TableDecompressionAndOutputWeightsBecomeNewHalfInputs) {
  for (bool zero_point : {true, false}) {
    SCOPED_TRACE(zero_point ? "zero-point table" : "scaled table");
    sweep_fixture f;
    const table_fragment table = add_table(f, zero_point);
    f.add_output(table.root, table.rows, half);
    const auto projection = add_zero_point_output(f, table.root, table.rows, 3, 8);
    f.build();
    f.expect_values(false);
    const input_repack_plan plan = run_sweeps(f, merging_options());
    EXPECT_EQ(plan.flattened_inputs.size(), 2u);
    EXPECT_TRUE(plan.concatenated_inputs.empty());
    EXPECT_FALSE(plan.gathered_input.has_value());
    expect_table_replaced(table, plan);
    expect_output_weights_replaced(f, projection, plan);
    f.feed_planned_inputs(plan);
    f.expect_values(true);
  }
}

// Rows of 2048 are long enough for the second sweep: with its option on, the gather from the
// table the first sweep made becomes a new input the host fills with the selected rows.
TEST(FirstRepackSweep, TheSecondSweepGathersALongDecompressedTableOnTheHost) {
  for (const char* second : {"YES", "NO"}) {
    SCOPED_TRACE(second);
    const bool on = std::string(second) == "YES";
    sweep_fixture f;
    const table_fragment table = add_table(f, true, 2048);
    f.add_output(table.root, table.rows, half);
    f.build();
    f.expect_values(false);
    const option_set options =
        build_testing::make_options({{std::string(branch_merge_axes_option::key), "0,2"},
                                     {std::string(final_pass_first_sweep_option::key), second}});
    const input_repack_plan plan = run_sweeps(f, options);
    ASSERT_EQ(plan.flattened_inputs.size(), 1u);
    const graph::node_ptr n = expect_table_replaced(table, plan, on);
    ASSERT_EQ(plan.gathered_input.has_value(), on);
    if (on) {
      EXPECT_EQ(plan.gathered_input->second, n);
      EXPECT_EQ(plan.gathered_input->third, table.index);
      EXPECT_EQ(plan.gathered_input->first->single_output_static_shape(), (core::static_shape{1, 4, 2048}));
      EXPECT_EQ(table.root->input_source_node(0), plan.gathered_input->first);
    }
    f.feed_planned_inputs(plan);
    f.expect_values(true);
  }
}

TEST(FirstRepackSweep, APointwiseConvolutionBetweenTransposesBecomesAMatrixMultiply) {
  sweep_fixture f;
  const pointwise_fragment p = add_pointwise(f);
  const std::size_t output = f.add_output(p.second, p.values, exact);
  f.build();
  f.expect_values(false);
  const input_repack_plan plan = run_sweeps(f, merging_options());
  expect_pointwise_multiply(f.result_source(output), p);
  EXPECT_TRUE(plan.flattened_inputs.empty());
  EXPECT_TRUE(plan.merge_groups.empty());
  f.feed_planned_inputs(plan);
  f.expect_values(true);
}

// One model holding every fragment, with the fragments reading each other: the table lookup feeds,
// gated, the merged pair and, directly, a multiply over an f32 weights input; the pointwise
// convolution and one of the merged pair each feed a model-output multiply over zero-point
// weights. One run rewrites all of them.
TEST(FirstRepackSweep, AllPiecesInOneModelAreRewrittenInOneRun) {
  for (std::int64_t axis : {0, 2}) {
    SCOPED_TRACE(axis);
    sweep_fixture f;
    const table_fragment table = add_table(f, axis == 0);
    std::vector<double> gated_rows = table.rows;
    const graph::node_ptr gated = add_gated(f, table.root, gated_rows);
    const auto pair = add_merge(f, gated, gated_rows, axis, {3, 5});
    // result(activation @ G) with G an f32 input {8, 2}.
    auto g = f.add_input(f32, {8, 2}, ramp(16, 0.5, -1));
    std::vector<std::vector<double>> g_columns(2, std::vector<double>(8));
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 8; ++k) g_columns[j][k] = f.value_of(g).values[k * 2 + j];
    const std::size_t g_output = f.add_output(ops::make_matrix_multiply_op(out(table.root), out(g)),
                                              times_transposed(table.rows, g_columns), half);
    const pointwise_fragment p = add_pointwise(f);
    const auto projection = add_zero_point_output(f, p.second, p.values, 2, 4);
    // A model-output multiply over zero-point weights reading the second of the merged pair: its
    // rewrite comes first, the merge then hands the new reader the slice.
    const auto on_merged = add_zero_point_output(f, pair.mm[1], f.expected[pair.outputs[1]], 2, 5);
    f.build();
    f.expect_values(false);

    const input_repack_plan plan = run_sweeps(f, merging_options());
    EXPECT_EQ(plan.flattened_inputs.size(), 3u);
    EXPECT_EQ(plan.concatenated_inputs.size(), 2u);
    expect_table_replaced(table, plan);
    expect_merged(f, pair, plan);
    expect_output_weights_replaced(f, on_merged, plan, f.result_source(pair.outputs[1]));
    EXPECT_EQ(plan.f16_inputs, (std::set<graph::node_ptr>{g}));
    EXPECT_EQ(g->single_output_element_type(), f16);
    graph::node_ptr g_back = f.result_source(g_output);
    EXPECT_EQ(g_back->single_output_element_type(), f32);
    EXPECT_EQ(g_back->input_source_node(0)->input_source_node(1), g);
    // The model-output multiply reads the multiply that replaced the convolution.
    graph::node_ptr a16 = f.result_source(projection.output)->input_source_node(0)->input_source_node(0);
    expect_pointwise_multiply(a16->input_source_node(0), p);
    expect_output_weights_replaced(f, projection, plan, a16->input_source_node(0));

    f.feed_planned_inputs(plan);
    f.expect_values(true);
  }
}

}  // namespace
}  // namespace inferium::plugin
