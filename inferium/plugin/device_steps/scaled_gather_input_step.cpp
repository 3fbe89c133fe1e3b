/*
 * Replaces the product of a gathered table and its gathered scales by a new model input that
 * already holds the selected rows. The constructor builds the pattern and binds a callback, which
 * works in two phases: it first tests shapes, types and gathers, returning false without touching
 * anything, then makes two plan entries and moves the product's readers. The second entry is built
 * on the first, so their order is fixed. The plan is held as a raw pointer and must outlive the
 * step.
 */
#include "inferium/plugin/device_steps/scaled_gather_input_step.hpp"

#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/device_steps/device_index_element_type.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/gathered_input_table_step.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// What the step's callback keeps: its pattern nodes and the repack plan.
struct scaled_gather_input_capture {
  // The constructor fills this struct and the callback unpacks it by position. Several
  // neighbouring fields have the same type, so a changed order here would compile and mix up the
  // nodes.
  graph::node_ptr product;
  graph::node_ptr table;
  graph::node_ptr scales;
  graph::node_ptr index;
  input_repack_plan* plan;
  graph::node_ptr table_gather;
  graph::node_ptr scales_gather;
};

}  // namespace

scaled_gather_input_step::scaled_gather_input_step(input_repack_plan* plan) {
  // The callback dereferences the plan without a test of its own, so a null one is stopped here.
  if (plan == nullptr) INFERIUM_THROW("The scaled gather input step needs an input repack plan");
  graph::node_ptr index = make_graph_input_op_pattern({});
  // Both gathers below are given this same pattern node, which ties them to one index value.
  graph::node_ptr index_conversion = make_optional_conversion_pattern(out(index));
  graph::node_ptr table = make_graph_input_op_pattern({});
  graph::node_ptr table_conversion = make_op_kind_pattern<ops::element_type_conversion_op>({out(table)});
  graph::node_ptr scales = make_graph_input_op_pattern({});
  // The free third input matches whatever the gather has there; gathers_leading_rows narrows it
  // down in the callback.
  graph::node_ptr table_gather =
      make_gather_op_pattern({out(table_conversion), out(index_conversion), out(make_free_input_pattern())});
  graph::node_ptr scales_gather =
      make_gather_op_pattern({out(scales), out(index_conversion), out(make_free_input_pattern())});
  graph::node_ptr product = make_op_kind_pattern<ops::multiply_op>({out(table_gather), out(scales_gather)});
  scaled_gather_input_capture capture{product, table, scales, index, plan, table_gather, scales_gather};
  pattern_callback callback;
  install_capture_callback(callback, capture, [](const scaled_gather_input_capture& held, match_context& c) {
    const auto& [product, table, scales, index, plan, table_gather, scales_gather] = held;
    const auto& map = c.pattern_map();
    const graph::output_port p = map.at(product);
    if (!has_static_shape(p)) return false;
    const core::static_shape s = p.static_shape();
    // Counts the elements of one gathered row. A product of {1, 7, 4096} gives 4096, and {1, 7,
    // 32, 128} gives 32 * 128 = 4096 too; other ranks are left alone.
    std::uint64_t n = 0;
    if (s.size() == 3) {
      n = s[2];
    } else if (s.size() == 4) {
      n = s[2] * s[3];
    } else {
      return false;
    }
    const graph::output_port t = map.at(table);
    const core::element_type type = t.element_type();
    if (n < gathered_table_min_row_length) return false;
    // The type is that of the table input itself, before the conversion that the pattern requires
    // after it.
    if (type != core::element_type_i4 && type != core::element_type_i8) return false;
    graph::node_ptr table_node = t.node_shared();
    graph::node_ptr scales_node = map.at(scales).node_shared();
    graph::node_ptr index_node = map.at(index).node_shared();
    // Everything the two plan entries require is tested here, before the first of them.
    if (!gathers_leading_rows(map.at(table_gather).node()) ||
        !gathers_leading_rows(map.at(scales_gather).node()))
      return false;
    if (!has_static_shape(out(table_node)) || !has_static_shape(out(scales_node)) ||
        !has_static_shape(out(index_node)))
      return false;
    const core::static_shape& ts = table_node->single_output_static_shape();
    const core::static_shape& ss = scales_node->single_output_static_shape();
    const core::static_shape& is = index_node->single_output_static_shape();
    // Equal ranks of 2 or 3 also make the reads of ts[1] and ts[2] below valid.
    if (ts.size() != ss.size() || (ts.size() != 2 && ts.size() != 3)) return false;
    if (is.size() != 2 || is[0] != 1) return false;
    // The row length of the table must agree with that of the product: a table of {1000, 32, 128}
    // has rows of 4096 elements and fits either product shape above. A product widened by
    // broadcasting would differ and is refused.
    const std::uint64_t row = ts.size() == 3 ? ts[1] * ts[2] : ts[1];
    if (row != n) return false;
    // Held as a separate set because set_source below takes readers away from the product while
    // the loop is still walking them.
    const std::set<graph::input_port> readers = p.target_inputs();
    // From here on the plan is changed, so no later line may give the match up. A new precondition
    // belongs above this point.
    graph::node_ptr f =
        plan_flattened_input_no_middle(*plan, table_node, scales_node, core::element_type_f16);
    graph::node_ptr gathered = plan_gathered_input(*plan, f, index_node);
    // The readers keep the shape and element type they read before.
    graph::node_ptr x = gathered;
    // If the gathered input is {1, 7, 4096} and the product {1, 7, 32, 128}, a reshape with the
    // four-element target {1, 7, 32, 128} goes between them.
    if (gathered->single_output_static_shape() != s) {
      std::vector<std::uint64_t> dims(s.begin(), s.end());
      x = make_reshape_op(x, make_constant_from_uint64_values(device_index_element_type, {s.size()}, dims),
                          false);
    }
    // Comes after the reshape and works on whichever node x is by then; a 16-bit float result is
    // converted where the readers expect 32-bit.
    if (x->single_output_element_type() != p.element_type())
      x = ops::make_element_type_conversion_op(out(x), p.element_type());
    for (const auto& reader : readers) reader.set_source(out(x));
    return true;
  });
  bind_pattern_to_step(*this, make_match_context(product, "scaled_gather_input"), std::move(callback));
}

}  // namespace inferium::transformations
