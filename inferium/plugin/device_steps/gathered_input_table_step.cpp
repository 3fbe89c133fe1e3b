#include "inferium/plugin/device_steps/gathered_input_table_step.hpp"

#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/plugin/device_steps/device_step_checks.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

// The device steps' shared source path; the lines below are fixed.
constexpr const char* step_source = "inferium/plugin/device_steps/device_steps.cpp";

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// What the step's callback keeps: its pattern nodes and the repack plan.
struct gathered_input_table_capture {
  graph::node_ptr root;
  graph::node_ptr table;
  graph::node_ptr index;
  input_repack_plan* plan;
};

}  // namespace

gathered_input_table_step::gathered_input_table_step(input_repack_plan* plan) {
  if (plan == nullptr) INFERIUM_THROW("The gathered input table step needs an input repack plan");
  graph::node_ptr table = make_graph_input_op_pattern({});
  graph::node_ptr index = make_graph_input_op_pattern({});
  graph::node_ptr index_conversion = make_optional_conversion_pattern(out(index));
  graph::node_ptr root =
      make_gather_op_pattern({out(table), out(index_conversion), out(make_free_input_pattern())});
  gathered_input_table_capture capture{root, table, index, plan};
  pattern_callback callback;
  install_capture_callback(callback, capture, [](const gathered_input_table_capture& held, match_context& m) {
    const auto& [root, table, index, plan] = held;
    const auto& map = m.pattern_map();
    const graph::output_port g = map.at(root);
    const graph::output_port t = map.at(table);
    const graph::output_port i = map.at(index);
    // Dynamic shapes do not fit the rewrite: no change, the compile goes on.
    if (!core::partial_shape_is_static(g.partial_shape()) ||
        !core::partial_shape_is_static(t.partial_shape()) ||
        !core::partial_shape_is_static(i.partial_shape())) {
      return false;
    }
    // The new input holds gathered rows, so only a gather of the table's rows qualifies.
    if (!gathers_leading_rows(g.node())) return false;
    const core::static_shape& s = g.static_shape();
    const core::element_type type = t.element_type();
    if (s.empty() || s.back() < gathered_table_min_row_length) return false;
    if (type != core::element_type_f16 && type != core::element_type_f32) return false;
    const std::set<graph::input_port> readers = g.target_inputs();
    if (readers.empty())
      core::throw_general_error(step_source, 1179, "The gathered table value has no reader");
    if (readers.size() == 1 &&
        dynamic_cast<const ops::element_type_conversion_op*>(readers.begin()->node()) == nullptr) {
      return false;
    }
    graph::node_ptr table_node = t.node_shared();
    graph::node_ptr index_node = i.node_shared();
    // The gathered input's rank checks run before the table is retyped, so a rejected match
    // leaves the table input as it was.
    const core::static_shape& ts = table_node->single_output_static_shape();
    const core::static_shape& is = index_node->single_output_static_shape();
    if (ts.size() != 2 || is.size() != 2 || is[0] != 1) return false;
    // Retyping a table that others read too would hand them 16-bit values against their
    // 32-bit operands: an f32 table is taken only when the gather is its only reader.
    if (type == core::element_type_f32 && t.target_inputs().size() != 1) return false;
    if (type == core::element_type_f32) plan_f16_input(*plan, table_node);
    graph::node_ptr n = plan_gathered_input(*plan, table_node, index_node);
    graph::node_ptr x =
        type == core::element_type_f16
            ? n
            : graph::node_ptr(ops::make_element_type_conversion_op(out(n), core::element_type_f32));
    if (!x) core::throw_general_error(step_source, 1202, "No replacement for the gathered table was made");
    for (const auto& reader : readers) reader.set_source(out(x));
    return true;
  });
  bind_pattern_to_step(*this, make_match_context(root, "table_rows"), std::move(callback));
}

}  // namespace inferium::transformations
