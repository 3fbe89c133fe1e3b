/*
 * Prepares a node for attribute writing by zeroing, on a copy, padding lists that carry no
 * meaning. normalize_node_for_writing walks a table of windowed classes; the first entry whose
 * record the node can be cast to decides, and its functions read the mode and the list lengths and
 * set the new lists. The table hides that the classes differ in their accessors and in signed or
 * unsigned lists. The view holds the copy, so it has to stay alive while view.node is in use.
 */
#include "inferium/transformations/xml/xml_padding_normalisation.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/convolution/offset_convolution_ops.hpp"
#include "inferium/ops/convolution/pad_value_convolution_op.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "inferium/ops/framework/windowed_op_bases.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* wrong_copy_class_text =
    "the padding copy is not of the windowed class it was made from";
}  // namespace

namespace {

// The convolution family keeps its mode and signed padding lists in the common windowed base.
template <typename Op>
windowed_class_entry convolution_entry() {
  // Op supplies the type record alone; the functions go through the common base. Their reference
  // casts throw std::bad_cast on a node of another kind, so call them only after the record test
  // has passed.
  windowed_class_entry entry;
  entry.record = &Op::type_info();
  entry.padding_mode = [](const graph::node_base& n) {
    return static_cast<std::int32_t>(dynamic_cast<const ops::windowed_op_base&>(n).get_padding_mode());
  };
  entry.begin_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(dynamic_cast<const ops::windowed_op_base&>(n).padding_begin().size());
  };
  entry.end_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(dynamic_cast<const ops::windowed_op_base&>(n).padding_end().size());
  };
  entry.set_begin = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::windowed_op_base&>(n).set_padding_begin(v);
  };
  entry.set_end = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::windowed_op_base&>(n).set_padding_end(v);
  };
  return entry;
}

// Converts element by element without a range test, so the input must not be negative: {0, 0}
// stays {0, 0}, but -1 would turn into 18446744073709551615.
std::vector<std::uint64_t> unsigned_list(const std::vector<std::int64_t>& v) {
  return std::vector<std::uint64_t>(v.begin(), v.end());
}

// Average pooling keeps unsigned padding lists in its windowed fields.
windowed_class_entry average_pool_entry() {
  windowed_class_entry entry;
  entry.record = &ops::windowed_op_base_a::type_info();
  entry.padding_mode = [](const graph::node_base& n) {
    return static_cast<std::int32_t>(
        dynamic_cast<const ops::windowed_op_base_a&>(n).windowed_op_padding_mode());
  };
  entry.begin_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(
        dynamic_cast<const ops::windowed_op_base_a&>(n).windowed_op_begin_pads().size());
  };
  entry.end_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(
        dynamic_cast<const ops::windowed_op_base_a&>(n).windowed_op_end_pads().size());
  };
  entry.set_begin = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::windowed_op_base_a&>(n).windowed_op_set_begin_pads(unsigned_list(v));
  };
  entry.set_end = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::windowed_op_base_a&>(n).windowed_op_set_end_pads(unsigned_list(v));
  };
  return entry;
}

// Max pooling, with and without indices.
windowed_class_entry max_pool_entry() {
  windowed_class_entry entry;
  // With the record of the base, this single entry serves every class that can be cast to it,
  // unlike the convolution entries, which are made from one class each.
  entry.record = &ops::max_pool_base::type_info();
  entry.padding_mode = [](const graph::node_base& n) {
    return static_cast<std::int32_t>(dynamic_cast<const ops::max_pool_base&>(n).get_padding_mode());
  };
  entry.begin_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(dynamic_cast<const ops::max_pool_base&>(n).pads_begin().size());
  };
  entry.end_length = [](const graph::node_base& n) {
    return static_cast<std::uint64_t>(dynamic_cast<const ops::max_pool_base&>(n).pads_end().size());
  };
  entry.set_begin = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::max_pool_base&>(n).set_pads_begin(unsigned_list(v));
  };
  entry.set_end = [](graph::node_base& n, const std::vector<std::int64_t>& v) {
    dynamic_cast<ops::max_pool_base&>(n).set_pads_end(unsigned_list(v));
  };
  return entry;
}

}  // namespace

// Built on the first call and handed out by reference, so an appended entry is seen by later
// walks. It is tried after the existing ones: an entry for a class that can already be cast to an
// earlier record would not be reached.
std::vector<windowed_class_entry>& windowed_class_table() {
  static std::vector<windowed_class_entry> table = {
      convolution_entry<ops::convolution_op>(),
      convolution_entry<ops::grouped_convolution_op>(),
      convolution_entry<ops::transposed_convolution_op>(),
      convolution_entry<ops::grouped_transposed_convolution_op>(),
      convolution_entry<ops::offset_convolution_op_base>(),
      convolution_entry<ops::pad_value_convolution_op>(),
      average_pool_entry(),
      max_pool_entry(),
  };
  return table;
}

const std::array<std::int32_t, 4>& padding_mode_table() {
  // The modes whose paddings are derived from the input (the automatic mode is the upper same-size
  // mode under another name) and the no-padding mode; explicit paddings are written as they are.
  static const std::array<std::int32_t, 4> modes = {
      static_cast<std::int32_t>(ops::padding_mode::same_upper),
      static_cast<std::int32_t>(ops::padding_mode::same_lower),
      static_cast<std::int32_t>(ops::padding_mode::valid),
      automatic_padding_mode,
  };
  return modes;
}

node_write_view normalize_node_for_writing(graph::node_base* node) {
  node_write_view view;
  view.node = node;
  view.modes = std::set<std::int32_t>(padding_mode_table().begin(), padding_mode_table().end());
  for (const windowed_class_entry& entry : windowed_class_table()) {
    if (entry.record == nullptr || !node->node_type_info().is_castable(*entry.record)) continue;
    // A match with an unlisted mode ends the search with the model's own node, so that explicit
    // paddings are written as they were set.
    if (view.modes.count(entry.padding_mode(*node)) == 0) return view;
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      // The copy gets inputs of its own with the same element types and shapes, so it is not built
      // on the nodes that feed the original.
      auto input = graph::make_graph_input_node(node->input_element_type(i), node->input_partial_shape(i));
      view.substitute_inputs.push_back(input->output_port(0));
    }
    view.copy = node->copy_with_new_inputs(view.substitute_inputs);
    // Tested before the setters run, as their casts would otherwise fail with std::bad_cast and
    // without this text.
    INFERIUM_CHECK(view.copy && view.copy->node_type_info().is_castable(*entry.record),
                   wrong_copy_class_text);
    // Lengths come from the original and the zeros go to the copy: begin paddings {1, 2} have
    // length 2 and become {0, 0}. The parentheses select the vector constructor that takes a count
    // and a value.
    entry.set_begin(*view.copy, std::vector<std::int64_t>(entry.begin_length(*node), 0));
    entry.set_end(*view.copy, std::vector<std::int64_t>(entry.end_length(*node), 0));
    // The pointer targets the object held by view.copy, not the view itself, so returning the view
    // leaves it valid. It dangles once the last holder of the copy is gone.
    view.node = view.copy.get();
    return view;
  }
  return view;
}

}  // namespace inferium::transformations
