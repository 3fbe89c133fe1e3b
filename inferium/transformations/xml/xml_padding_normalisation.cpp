#include "inferium/transformations/xml/xml_padding_normalisation.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* wrong_copy_class_text =
    "the padding copy is not of the windowed class it was made from";
}  // namespace

std::vector<windowed_class_entry>& windowed_class_table() {
  static std::vector<windowed_class_entry> table;
  return table;
}

namespace {

// Padding modes for which the description shows zero paddings: the two same-size modes and the
// no-padding mode (explicit paddings, mode 0, are written as they are).
const std::set<std::int32_t>& zero_padding_modes() {
  static const std::set<std::int32_t> modes = {1, 2, 3};
  return modes;
}

}  // namespace

node_write_view normalize_node_for_writing(graph::node_base* node) {
  node_write_view view;
  view.node = node;
  view.modes = zero_padding_modes();
  for (const windowed_class_entry& entry : windowed_class_table()) {
    if (entry.record == nullptr || !node->node_type_info().is_castable(*entry.record)) continue;
    if (view.modes.count(entry.padding_mode(*node)) == 0) return view;
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      auto input = graph::make_graph_input_node(node->input_element_type(i), node->input_partial_shape(i));
      view.substitute_inputs.push_back(input->output_port(0));
    }
    view.copy = node->copy_with_new_inputs(view.substitute_inputs);
    INFERIUM_CHECK(view.copy && view.copy->node_type_info().is_castable(*entry.record),
                   wrong_copy_class_text);
    entry.set_begin(*view.copy, std::vector<std::int64_t>(entry.begin_length(*node), 0));
    entry.set_end(*view.copy, std::vector<std::int64_t>(entry.end_length(*node), 0));
    view.node = view.copy.get();
    return view;
  }
  return view;
}

}  // namespace inferium::transformations
