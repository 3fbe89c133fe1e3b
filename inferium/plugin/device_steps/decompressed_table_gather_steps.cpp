/*
 * Binds three graph rewrites that share one pattern builder and one callback, told apart by a
 * member value. Each constructor calls bind_table_gather, which builds the pattern from the
 * constants down to the gather and captures its nodes for gather_first. On a match, gather_first
 * finds the matched values through those same nodes, finishes its checks, and only then builds the
 * new gathers, the multiply and the closing conversion and moves the readers over. A refused match
 * therefore leaves the graph as it was.
 */
#include "inferium/plugin/device_steps/decompressed_table_gather_steps.hpp"

#include <set>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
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

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

enum class member { zero_point, scaled, reshaped_scaled };

graph::node_ptr conversion_of(const graph::node_ptr& input) {
  return make_op_kind_pattern<ops::element_type_conversion_op>({out(input)});
}

// How a scale or zero point meets the gathered rows.
enum class row_use { gathered, as_is, unfit };

// Compares leading extents only. For a table of shape {1000, 64}, {1000, 1} is gathered along with
// the table, {1, 64} and a scalar are used as they are, and {1000} (other rank) and {500, 1}
// (other row count) are unfit. A shape that is not static is unfit too, since its rows cannot be
// compared.
row_use per_row(const graph::output_port& value, const core::static_shape& table) {
  if (!has_static_shape(value)) return row_use::unfit;
  const core::static_shape& s = value.static_shape();
  if (s.empty()) return row_use::as_is;
  if (s.size() != table.size()) return row_use::unfit;
  if (s[0] == table[0]) return row_use::gathered;
  if (s[0] == 1) return row_use::as_is;
  return row_use::unfit;
}

// The pattern nodes that gather_first uses as keys into the match's value map. c3 is set only for
// zero_point and reshape only for reshaped_scaled; in the other cases they stay empty and must not
// be looked up.
struct table_patterns {
  graph::node_ptr c1, c2, c3, w, g, r, table_conversion, reshape;
};

bool gather_first(member kind, const table_patterns& p, match_context& context) {
  const auto& map = context.pattern_map();
  const graph::output_port c1 = map.at(p.c1);
  const graph::output_port c2 = map.at(p.c2);
  const graph::output_port c3 = kind == member::zero_point ? map.at(p.c3) : graph::output_port{};
  const graph::output_port idx = matched_value_of_either(map, p.w, p.g);
  const graph::output_port r = map.at(p.r);
  // Only a gather of rows commutes with the decompression.
  if (!gathers_leading_rows(r.node())) return false;
  // The table's row count is read from c1, so it needs a static shape with at least one dimension.
  // The gather's own shape must be static because the reshaped case copies it into a constant.
  if (!has_static_shape(c1) || !has_static_shape(r) || c1.static_shape().empty()) return false;
  const core::static_shape table = c1.static_shape();
  if (kind == member::reshaped_scaled) {
    const graph::output_port reshaped = map.at(p.reshape);
    // With the leading extent unchanged, row i of the reshaped table holds exactly the elements of
    // row i before it, so gathering first picks the same data. {1000, 4, 16} to {1000, 64} passes;
    // a reshape to {4000, 16} would split rows and is refused.
    if (!has_static_shape(reshaped) || reshaped.static_shape().empty() ||
        reshaped.static_shape()[0] != table[0])
      return false;
  }
  const row_use use2 = per_row(c2, table);
  const row_use use3 = kind == member::zero_point ? per_row(c3, table) : row_use::as_is;
  if (use2 == row_use::unfit || use3 == row_use::unfit) return false;
  // The rows are decompressed in the compute type: the scales must be of it already.
  const graph::output_port scale = kind == member::zero_point ? c3 : c2;
  // The scale enters the multiply without a conversion, so its type has to equal that of the
  // converted rows. The zero point c2 is converted below and its type is not checked.
  if (scale.element_type() != device_compute_element_type) return false;
  const core::element_type read_type = r.element_type();

  auto zero = make_constant_filled_with_int32(device_index_element_type, {}, 0);
  auto rows = [&](const graph::output_port& data) {
    return graph::node_ptr(ops::make_gather_op_3(data, idx, out(zero), 0));
  };
  auto rows_if = [&](const graph::output_port& data, row_use use) {
    return use == row_use::gathered ? rows(data) : data.node_shared();
  };
  graph::node_ptr product;
  // Here the compressed values are gathered before they are converted; in the other branch c1 is
  // converted first and its rows gathered after. Either way the multiply works on gathered rows
  // only.
  if (kind == member::zero_point) {
    graph::node_ptr n1 = rows(c1);
    graph::node_ptr n2 = rows_if(c2, use2);
    graph::node_ptr n3 = rows_if(c3, use3);
    graph::node_ptr k1 = ops::make_element_type_conversion_op(out(n1), device_compute_element_type);
    graph::node_ptr k2 = ops::make_element_type_conversion_op(out(n2), device_compute_element_type);
    product = construct_multiply_op_from_nodes(make_subtract_op(k1, k2), n3);
  } else {
    graph::node_ptr k1 = ops::make_element_type_conversion_op(c1, device_compute_element_type);
    graph::node_ptr n1 = rows(out(k1));
    graph::node_ptr n2 = rows_if(c2, use2);
    product = make_multiply_op_from_nodes(n1, n2);
    if (kind == member::reshaped_scaled) {
      // The original reshape target describes the whole table, so the target is taken from the old
      // gather's result instead. With a table {1000, 4, 16} reshaped to {1000, 64} and indices {2,
      // 5}, the product is {2, 5, 4, 16} and is reshaped to {2, 5, 64}, 640 elements in both.
      const core::static_shape& sr = r.static_shape();
      std::vector<std::uint64_t> dims(sr.begin(), sr.end());
      auto target = make_constant_from_uint64_values(device_index_element_type, {sr.size()}, dims);
      product = ops::make_shape_reinterpret_op(out(product), out(target), false);
    }
  }
  graph::node_ptr result = ops::make_element_type_conversion_op(out(product), read_type);
  // The readers are collected in a separate set before the first one is rewired, so the loop does
  // not walk a collection that set_source may be changing.
  const std::set<graph::input_port> readers = r.target_inputs();
  for (const auto& reader : readers) reader.set_source(out(result));
  return true;
}

void bind_table_gather(pattern_rewrite_step& step, member kind, const char* name) {
  table_patterns p;
  p.c1 = make_op_kind_pattern<graph::constant_node>({});
  p.c2 = make_op_kind_pattern<graph::constant_node>({});
  graph::node_ptr decompressed;
  if (kind == member::zero_point) {
    p.c3 = make_op_kind_pattern<graph::constant_node>({});
    graph::node_ptr difference =
        make_op_kind_pattern<ops::subtraction_op>({out(conversion_of(p.c1)), out(conversion_of(p.c2))});
    decompressed = make_op_kind_pattern<ops::multiply_op>({out(difference), out(p.c3)});
  } else {
    decompressed = make_op_kind_pattern<ops::multiply_op>({out(conversion_of(p.c1)), out(p.c2)});
    if (kind == member::reshaped_scaled) {
      p.reshape =
          make_reshape_pattern({out(decompressed), out(make_free_input_pattern())}, always_true_predicate());
      decompressed = p.reshape;
    }
  }
  p.table_conversion = conversion_of(decompressed);
  p.g = make_graph_input_op_pattern({});
  p.w = make_optional_conversion_pattern(out(p.g));
  p.r = make_gather_op_pattern({out(p.table_conversion), out(p.w), out(make_free_input_pattern())},
                               always_true_predicate());
  // The root is copied out before the callback is installed, because installing moves the record
  // and leaves the pointers in p empty.
  graph::node_ptr root = p.r;
  pattern_callback callback;
  install_capture_callback(callback, p, [kind](const table_patterns& held, match_context& c) {
    return gather_first(kind, held, c);
  });
  bind_pattern_to_step(step, make_match_context(root, name), std::move(callback));
}

}  // namespace

// The three patterns exclude one another: the multiply is fed by a subtraction here and by a
// conversion in the other two, and those differ in whether a reshape stands between the multiply
// and the table's conversion.
zero_point_table_gather_step::zero_point_table_gather_step() {
  bind_table_gather(*this, member::zero_point, "zero_point_table_gather");
}

scaled_table_gather_step::scaled_table_gather_step() {
  bind_table_gather(*this, member::scaled, "scaled_table_gather");
}

reshaped_scaled_table_gather_step::reshaped_scaled_table_gather_step() {
  bind_table_gather(*this, member::reshaped_scaled, "reshaped_scaled_table_gather");
}

}  // namespace inferium::transformations
