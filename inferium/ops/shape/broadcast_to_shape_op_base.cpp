/*
 * Shared base for operations that broadcast a data tensor to a target shape given as an input,
 * with an optional axes mapping as a third input. The mode selects how data axes meet target axes:
 * aligned at the end, placed behind a start axis, or named one by one by the mapping. Validation
 * derives as much of the output shape as the graph knows; evaluation repeats the checks on real
 * values. It then reduces each mode to the same three things, an output shape, a placement of the
 * data axes and a set of repeated axes, which broadcast_with_axes turns into one copy.
 */
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/reference/block_copy.hpp"
#include "inferium/ops/shape/broadcast_to_shape_shape_inference.hpp"

namespace inferium::ops {

namespace {

// Many of these texts are fragments with values streamed between them, so their outer spaces
// matter: target_ranks_text, 2, data_rank_text, 3 reads "target rank 2 is too small for data rank
// 3".
constexpr const char* not_integral_text = "broadcast values must be integers of 8 to 64 bits, not ";
constexpr const char* rank_zero_text = "broadcast values need a tensor of rank 1 or more";
constexpr const char* start_axis_negative_text = "the start axis of a broadcast is negative: ";
constexpr const char* start_axis_fit_text = "the data of rank ";
constexpr const char* start_axis_fit_middle = " does not fit behind start axis ";
constexpr const char* start_axis_fit_end = " of an output of rank ";
constexpr const char* target_ranks_text = "target rank ";
constexpr const char* data_rank_text = " is too small for data rank ";
constexpr const char* lengths_text = "data length ";
constexpr const char* target_length_text = " does not broadcast to target length ";
constexpr const char* trailing_text = "data dimension ";
constexpr const char* trailing_middle = " does not broadcast to target dimension ";
constexpr const char* trailing_note_one = ": only a data length of 1 repeats";
constexpr const char* trailing_note_other = ": the lengths must be equal or the data length 1";
constexpr const char* mapping_sorted_text = "the axes mapping must be strictly ascending: ";
constexpr const char* scalar_mapping_text = "scalar data maps to a target dimension that is not 1: ";
constexpr const char* mapping_index_text = "axes mapping entry ";
constexpr const char* mapping_value_text = " is ";
constexpr const char* mapping_rank_text = ", outside a target of rank ";
constexpr const char* mapping_mismatch_text = " maps data dimension ";
constexpr const char* mapping_target_text = " to target dimension ";
constexpr const char* input_count_text = "a broadcast evaluates two or three inputs, not ";
constexpr const char* output_count_text = "a broadcast evaluates into 1 output tensor, not ";
constexpr const char* mapping_count_text = "the axes mapping has ";
constexpr const char* mapping_count_middle = " entries for data of rank ";
constexpr const char* mode_unknown_text = "unsupported broadcast mode ";
constexpr const char* axes_rank_text = "the target shape input must be one-dimensional, not of rank ";
constexpr const char* negative_target_text = "broadcast target length is negative: ";
constexpr const char* target_type_text = "the target shape must have an integral element type, not ";
constexpr const char* mapping_type_text = "the axes mapping must have an integral element type, not ";
constexpr const char* target_rank_text = "the target shape input must be one-dimensional, its rank is ";
constexpr const char* mapping_rank1_text = "the axes mapping input must be one-dimensional, its rank is ";
constexpr const char* mapping_length_text = "the axes mapping of shape ";
constexpr const char* mapping_length_middle = " must have as many entries as the data rank ";

std::string message_of(const std::ostringstream& out) { return out.str(); }

// An empty shape gives 1, the element count of a scalar; a length of 0 gives 0.
std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t l : shape) n *= l;
  return n;
}

}  // namespace

// Neither base constructor runs validation. A virtual call made from here would reach this class's
// own methods and not the overrides of a derived class. Only the target shape, input 1, is marked;
// the mapping is not.
broadcast_to_shape_op_base::broadcast_to_shape_op_base(const graph::output_port& data,
                                                       const graph::output_port& target_shape,
                                                       const graph::output_port& axes_mapping,
                                                       const broadcast_mode_spec& spec)
    : op_base(graph::output_port_list{data, target_shape, axes_mapping}), mode_spec_(spec) {
  graph::add_input_marker_attribute(input_port(1));
}

// For modes without a mapping. The node then has two inputs, so code that reads input 2 has to
// test the mode or the input count first.
broadcast_to_shape_op_base::broadcast_to_shape_op_base(const graph::output_port& data,
                                                       const graph::output_port& target_shape,
                                                       const broadcast_mode_spec& spec)
    : op_base(graph::output_port_list{data, target_shape}), mode_spec_(spec) {
  graph::add_input_marker_attribute(input_port(1));
}

void visit_broadcast_mode_attribute(core::attribute_visitor& visitor, const std::string& name,
                                    broadcast_mode_spec& spec) {
  core::visit_adapted_field<core::broadcast_spec_adapter<broadcast_mode_spec>>(visitor, name, spec);
}

// Takes the same route as visit_broadcast_mode_attribute, with the adapter built for the core spec
// type.
void visit_broadcast_spec_as_field(core::attribute_visitor& visitor, const std::string& name,
                                   core::broadcast_spec& spec) {
  core::visit_adapted_field<core::broadcast_spec_adapter<core::broadcast_spec>>(visitor, name, spec);
}

// Reads a target shape or an axes mapping from a tensor. The number of values is the length of the
// first axis, so the tensor is expected to be one-dimensional; a scalar is refused because it has
// no such length.
std::vector<std::int64_t> broadcast_tensor_values_as_int64(const core::tensor_handle& tensor) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  if (!core::integer_element_codes::contains(type))
    INFERIUM_THROW(not_integral_text, core::element_type_name(type));
  const core::static_shape& shape = core::tensor_handle_shape(tensor);
  if (shape.empty()) INFERIUM_THROW(rank_zero_text);
  return graph::values_as_int64(type, core::tensor_handle_data(tensor, type), shape[0]);
}

// Starts from the full set of target axes and removes the mapped ones, which leaves the axes the
// data is repeated along. For mapping {0, 2} and target rank 3 the result is {1}. An entry that
// names no target axis removes nothing.
broadcast_axes_result explicit_broadcast_axes(const std::vector<std::int64_t>& mapping,
                                              std::uint64_t target_rank) {
  // Removed by value: a mapping entry names a target axis.
  broadcast_axes_result result;
  for (std::uint64_t i = 0; i < target_rank; ++i) result.axes.insert(static_cast<std::int64_t>(i));
  for (auto it = mapping.rbegin(); it != mapping.rend(); ++it) result.axes.erase(*it);
  result.known = true;
  return result;
}

// Finds the repeated axes by comparing lengths. Data {3} behind start axis 1 of output {2, 3, 4}
// matches at axis 1, so the result is {0, 2}.
broadcast_axes_result aligned_broadcast_axes(const core::static_shape& data, const core::static_shape& output,
                                             const broadcast_mode_spec& spec) {
  const std::int64_t rank_difference =
      static_cast<std::int64_t>(output.size()) - static_cast<std::int64_t>(data.size());
  // An axis of -1, like the trailing mode, aligns the last data axis with the last output axis:
  // data of rank 2 in an output of rank 5 starts at 3.
  const std::int64_t start =
      spec.kind == broadcast_mode_start_axis && spec.axis != -1 ? spec.axis : rank_difference;
  // Must come before the conversion to unsigned below, where a negative start would turn into a
  // huge one.
  INFERIUM_CHECK(start >= 0, start_axis_negative_text, start);
  INFERIUM_CHECK(static_cast<std::uint64_t>(start) + data.size() <= output.size(), start_axis_fit_text,
                 data.size(), start_axis_fit_middle, start, start_axis_fit_end, output.size());
  const std::uint64_t first = static_cast<std::uint64_t>(start);
  broadcast_axes_result result;
  for (std::uint64_t i = 0; i < output.size(); ++i) {
    // Output axes before and after the data's axes have no data axis: the data repeats there.
    if (i < first || i >= first + data.size() || data[i - first] != output[i]) {
      result.axes.insert(static_cast<std::int64_t>(i));
    }
  }
  result.known = true;
  return result;
}

// Derives the output shape of the start axis mode. The target may be stretched by the data here:
// where the target length is 1 and the data length is 5, the output length is 5.
core::partial_shape start_axis_broadcast_shape(const graph::node_base& node, const core::partial_shape& data,
                                               const core::partial_shape& target,
                                               const broadcast_mode_spec& spec) {
  // The loop below reads the target lengths as plain numbers, so a target with any unknown
  // dimension yields its rank and no more.
  if (!core::partial_shape_is_static(target)) {
    return core::partial_shape_dynamic_of_rank(core::partial_shape_rank(target));
  }
  const std::uint64_t target_rank = core::partial_shape_static_rank(target);
  // Without a data rank it is unknown which target axes the data covers, and a covered axis can
  // still change its length, so only the rank is certain.
  if (!core::partial_shape_rank_is_static(data)) {
    return core::partial_shape_dynamic_of_rank(
        core::dimension_from_length(static_cast<std::int64_t>(target_rank)));
  }
  const std::uint64_t data_rank = core::partial_shape_static_rank(data);
  // For data of rank 2 and a target of rank 5, axis -1 gives start 3; another axis value is used
  // as it stands.
  const std::int64_t start =
      spec.kind == broadcast_mode_start_axis && spec.axis == -1
          ? static_cast<std::int64_t>(target_rank) - static_cast<std::int64_t>(data_rank)
          : spec.axis;
  if (start < 0) {
    std::ostringstream out;
    stream_text_count_text_int(out, target_ranks_text, target_rank, data_rank_text,
                               static_cast<std::int64_t>(data_rank));
    INFERIUM_NODE_CHECK(node, start >= 0, message_of(out));
  }
  // The data's axes must fit behind the start axis: reading past its last axis would read
  // dimensions that do not exist. Target axes after them repeat the data.
  if (static_cast<std::uint64_t>(start) + data_rank > target_rank) {
    std::ostringstream out;
    out << start_axis_fit_text << data_rank << start_axis_fit_middle << start << start_axis_fit_end
        << target_rank;
    INFERIUM_NODE_CHECK(node, static_cast<std::uint64_t>(start) + data_rank <= target_rank, message_of(out));
  }
  // Target axes not covered by the data keep their target length.
  std::vector<core::dimension> dims = core::partial_shape_dimensions(target);
  for (std::uint64_t i = static_cast<std::uint64_t>(start); i < static_cast<std::uint64_t>(start) + data_rank;
       ++i) {
    const core::dimension& p = core::partial_shape_dimensions(data)[i - static_cast<std::uint64_t>(start)];
    const std::int64_t t = core::dimension_length(dims[i]);
    if (core::dimension_is_static(p)) {
      const std::int64_t u = core::dimension_length(p);
      // The lengths must be equal unless one of them is 1. Data length 3 against target length 4
      // fails.
      if (!(u == 1 || t == 1 || u == t)) {
        std::ostringstream out;
        stream_text_int64_text_int64_text(out, lengths_text, u, target_length_text, t, "");
        INFERIUM_NODE_CHECK(node, false, message_of(out));
      }
      dims[i] = core::dimension_from_length(std::max(u, t));
    } else {
      // An unknown data length may be 1 or may stretch a target length of 1, so the output length
      // is left open.
      dims[i] = core::dimension();
    }
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

// Checks data against target with the last axes aligned. Only the data can repeat in this mode, so
// a target length of 1 does not accept a data length of 3. Data {3, 1} fits target {2, 3, 4}: 3
// meets 3, and 1 repeats to 4.
void trailing_broadcast_check(const graph::node_base& node, const core::partial_shape& data,
                              const core::partial_shape& target) {
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) return;
  const std::int64_t d = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
  const std::int64_t r = static_cast<std::int64_t>(core::partial_shape_static_rank(target));
  // The data has more axes than the target, and the loop below would start at a negative index.
  if (r - d < 0) {
    std::ostringstream out;
    stream_text_count_text_int(out, target_ranks_text, static_cast<std::uint64_t>(r), data_rank_text, d);
    INFERIUM_NODE_CHECK(node, r - d >= 0, message_of(out));
  }
  const auto& pd = core::partial_shape_dimensions(data);
  const auto& td = core::partial_shape_dimensions(target);
  for (std::int64_t i = r - d; i < r; ++i) {
    const core::dimension& p = pd[static_cast<std::size_t>(i - (r - d))];
    const core::dimension& t = td[static_cast<std::size_t>(i)];
    // A pair with an unknown side cannot be judged yet. Evaluation calls this check again with
    // static shapes.
    if (!core::dimension_is_static(p) || !core::dimension_is_static(t)) continue;
    const bool ok = core::dimension_length(p) == 1 || core::interval_equal(p.interval, t.interval);
    if (!ok) {
      std::ostringstream out;
      // Picks the closing note: with a target length of 1 the likely confusion is the direction of
      // the repetition, so that note says that only the data repeats.
      const bool target_is_one = core::dimension_length(t) == 1;
      stream_dimension_pair_with_note(out, trailing_text, p, trailing_middle, t, "",
                                      target_is_one ? trailing_note_one : trailing_note_other);
      INFERIUM_NODE_CHECK(node, ok, message_of(out));
    }
  }
}

// Checks the mapping of the explicit mode entry by entry against both shapes. Mapping {0, 2} fits
// data {2, 4} and target {2, 3, 4}, because 2 meets 2 and 4 meets 4.
void explicit_axes_check(const graph::node_base& node, const core::partial_shape& data,
                         const std::vector<std::int64_t>& mapping, const core::partial_shape& target) {
  // Without both ranks neither the range of the entries nor the dimensions they pair can be
  // tested, so nothing is checked, not even the order.
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(target)) return;
  // Strictly ascending: a repeated entry would send two data axes to one target axis.
  for (std::size_t i = 1; i < mapping.size(); ++i) {
    if (mapping[i] <= mapping[i - 1]) {
      std::ostringstream out;
      stream_text_int_list_text(out, mapping_sorted_text, mapping, "");
      INFERIUM_NODE_CHECK(node, mapping[i] > mapping[i - 1], message_of(out));
    }
  }
  const std::int64_t r = static_cast<std::int64_t>(core::partial_shape_static_rank(target));
  const std::uint64_t data_rank = core::partial_shape_static_rank(data);
  const auto& td = core::partial_shape_dimensions(target);
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    // Precedes the read of the target dimension, which the entry indexes directly.
    if (mapping[i] < 0 || mapping[i] >= r) {
      std::ostringstream out;
      out << mapping_index_text << i << mapping_value_text << mapping[i] << mapping_rank_text << r;
      INFERIUM_NODE_CHECK(node, mapping[i] >= 0 && mapping[i] < r, message_of(out));
    }
    const core::dimension& t = td[static_cast<std::size_t>(mapping[i])];
    if (data_rank == 0) {
      // Scalar data has no dimension to compare, so the first entry is held to a target dimension
      // that can be 1.
      if (i == 0 && !core::dimension_compatible(t, core::dimension_from_length(1))) {
        std::ostringstream out;
        stream_text_dimension_text(out, scalar_mapping_text, t, "");
        INFERIUM_NODE_CHECK(node, false, message_of(out));
      }
      continue;
    }
    // A mapping longer than the data rank has entries without a data dimension; their range was
    // still checked above.
    if (i >= data_rank) continue;
    const core::dimension& p = core::partial_shape_dimensions(data)[i];
    // Compatible means that unknown dimensions pass. The pair fails only if the two cannot be
    // equal and the data dimension cannot be 1.
    if (!core::dimension_compatible(t, p) && !core::dimension_compatible(p, core::dimension_from_length(1))) {
      std::ostringstream out;
      stream_text_count_text_dimension_text_dimension(out, mapping_index_text, i, mapping_mismatch_text, p,
                                                      mapping_target_text, t);
      INFERIUM_NODE_CHECK(node, false, message_of(out));
    }
  }
}

// Turns the target values into lengths. Zero is accepted and gives an empty axis; a negative value
// is refused because the unsigned conversion would make it a very large length.
core::static_shape broadcast_target_lengths(const graph::node_base& node,
                                            const std::vector<std::int64_t>& values) {
  core::static_shape lengths;
  lengths.reserve(values.size());
  for (std::int64_t v : values) {
    INFERIUM_NODE_CHECK(node, v >= 0, negative_target_text, v);
    lengths.push_back(static_cast<std::uint64_t>(v));
  }
  return lengths;
}

// Spreads the data lengths over the output rank and leaves 1 on the axes without data. Data {2, 4}
// with placement {0, 2} and rank 3 becomes {2, 1, 4}, so data and output can be compared axis by
// axis.
core::static_shape place_data_shape(const core::static_shape& data,
                                    const std::vector<std::uint64_t>& placement, std::uint64_t rank) {
  core::static_shape placed(rank, 1);
  for (std::size_t j = 0; j < data.size() && j < placement.size(); ++j) {
    // An entry outside the rank is dropped, which keeps the write within the vector.
    if (placement[j] < rank) placed[placement[j]] = data[j];
  }
  return placed;
}

// The common last step of the modes. The placed shape describes the data bytes as they lie; adding
// axes of length 1 does not change the order of the elements.
bool broadcast_with_axes(graph::tensor_list& outputs, const core::tensor_handle& data,
                         const core::static_shape& placed_data_shape, const core::static_shape& output_shape,
                         const broadcast_axes_result& axes) {
  // Returns before the output is touched, so a set that is not known leaves the output tensor as
  // it was.
  if (!axes.known) return false;
  // The shape is set before the data pointer of the output is fetched, so the pointer belongs to a
  // tensor of the final size.
  core::tensor_handle_set_shape(outputs[0], output_shape);
  const core::element_type type = core::tensor_handle_element_type(data);
  core::static_shape data_shape = placed_data_shape;
  // An output of rank 0 leaves the placed shape empty; its single data element is described as one
  // axis of length 1.
  if (data_shape.empty()) data_shape = {1};
  broadcast_copy(core::tensor_handle_data(data), core::tensor_handle_data(outputs[0]), data_shape,
                 output_shape, axes.axes, core::element_type_byte_size(type));
  return true;
}

// The placement for data axes that lie side by side: first 1 and count 2 give {1, 2}.
std::vector<std::uint64_t> consecutive_placement(std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint64_t> placement(count);
  for (std::uint64_t j = 0; j < count; ++j) placement[j] = first + j;
  return placement;
}

// Checks and shapes are worked out per mode, then one shared copy follows. Modes other than the
// three handled here throw.
bool broadcast_to_shape_op_base::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 2 || inputs.size() == 3, input_count_text, inputs.size());
  INFERIUM_CHECK(!outputs.empty(), output_count_text, outputs.size());
  const std::vector<std::int64_t> target_values = broadcast_tensor_values_as_int64(inputs[1]);
  const core::static_shape target = broadcast_target_lengths(*this, target_values);
  const core::static_shape& data = core::tensor_handle_shape(inputs[0]);
  const core::partial_shape data_shape = core::partial_shape_from_static_shape(data);
  const core::partial_shape target_shape = core::partial_shape_from_static_shape(target);
  core::static_shape output;
  broadcast_axes_result axes;
  std::vector<std::uint64_t> placement;
  switch (mode_spec_.kind) {
    case broadcast_mode_start_axis:
    case broadcast_mode_trailing: {
      if (mode_spec_.kind == broadcast_mode_start_axis) {
        // The output can differ from the target, since the data may stretch target lengths of 1.
        // Both shapes are static here, so the strict conversion has the lengths it needs.
        output = core::partial_shape_to_lengths_strict(
            start_axis_broadcast_shape(*this, data_shape, target_shape, mode_spec_));
      } else {
        output = target;
        // Runs before aligned_broadcast_axes, which compares lengths for inequality and would take
        // a mismatch such as 3 against 4 for a repeated axis.
        trailing_broadcast_check(*this, data_shape, target_shape);
      }
      axes = aligned_broadcast_axes(data, output, mode_spec_);
      // Has to match the start chosen in aligned_broadcast_axes, or the placement and the repeated
      // axes would describe different layouts. That function has already refused a negative start,
      // so the conversion below does not wrap.
      const std::int64_t start =
          mode_spec_.kind == broadcast_mode_start_axis && mode_spec_.axis != -1
              ? mode_spec_.axis
              : static_cast<std::int64_t>(output.size()) - static_cast<std::int64_t>(data.size());
      placement = consecutive_placement(static_cast<std::uint64_t>(start), data.size());
      break;
    }
    case broadcast_mode_explicit_axes: {
      // Two inputs pass the count check at the top, but this mode reads a third.
      INFERIUM_CHECK(inputs.size() == 3, input_count_text, inputs.size());
      const std::vector<std::int64_t> mapping = broadcast_tensor_values_as_int64(inputs[2]);
      // One entry per data axis is needed, because place_data_shape pairs them by position and
      // would skip data axes without an entry.
      INFERIUM_CHECK(mapping.size() == data.size(), mapping_count_text, mapping.size(), mapping_count_middle,
                     data.size());
      // Comes before the mapping is used, so the entries are known to be ascending and within the
      // target rank when they are converted to unsigned.
      explicit_axes_check(*this, data_shape, mapping, target_shape);
      axes = explicit_broadcast_axes(mapping, target.size());
      output = target;
      placement.assign(mapping.begin(), mapping.end());
      break;
    }
    default:
      INFERIUM_THROW(mode_unknown_text, static_cast<std::int32_t>(mode_spec_.kind));
  }
  return broadcast_with_axes(outputs, inputs[0], place_data_shape(data, placement, output.size()), output,
                             axes);
}

// Tells which output axes repeat the data, from graph information alone. The result stays not
// known when the shapes or the mapping are not available, and callers must test that flag before
// they use the axes.
broadcast_axes_result broadcast_to_shape_op_base::broadcast_axes() const {
  broadcast_axes_result result;
  switch (mode_spec_.kind) {
    case broadcast_mode_explicit_axes: {
      // Only the number of target values matters here, not the values: a target input of shape {3}
      // means an output of rank 3.
      if (input_count() < 3 || !core::partial_shape_is_static(input_partial_shape(1))) break;
      const auto constant = graph::cast_to_constant(input_source_node(2));
      if (constant == nullptr) break;
      const core::static_shape& target_shape = input_static_shape(1);
      INFERIUM_CHECK(target_shape.size() == 1, axes_rank_text, target_shape.size());
      const std::vector<std::int64_t> mapping = graph::values_as_int64(
          constant->element_type(), constant->data(), element_count(constant->shape()));
      // Unchecked constants must not remove axes they do not name.
      for (std::size_t i = 0; i < mapping.size(); ++i) {
        // Applies the range and order rules of explicit_axes_check but answers "not known" and
        // does not fail. For target rank 3, mappings {0, 3} and {2, 1} both end here.
        if (mapping[i] < 0 || static_cast<std::uint64_t>(mapping[i]) >= target_shape[0] ||
            (i > 0 && mapping[i] <= mapping[i - 1])) {
          return result;
        }
      }
      result = explicit_broadcast_axes(mapping, target_shape[0]);
      break;
    }
    case broadcast_mode_trailing:
    case broadcast_mode_start_axis:
      // The comparison needs plain lengths on both sides. The output shape is the one stored by
      // the last validation.
      if (core::partial_shape_is_static(input_partial_shape(0)) &&
          core::partial_shape_is_static(output_partial_shape(0))) {
        result = aligned_broadcast_axes(input_static_shape(0), output_static_shape(0), mode_spec_);
      }
      break;
    default:
      INFERIUM_THROW(mode_unknown_text, static_cast<std::int32_t>(mode_spec_.kind));
  }
  return result;
}

// True when the target shape, and the mapping if there is one, have lower and upper bounds that
// share their data, so each has one value. The data input is not tested: its bounds may differ.
bool broadcast_to_shape_op_base::target_known_exactly() const {
  if (input_count() < 2 || !input_descriptor(1).bounds_share_data()) return false;
  return input_count() < 3 || input_descriptor(2).bounds_share_data();
}

// With a fixed target and mapping, broadcasting only copies elements, so the lower bounds of the
// output are the broadcast lower bounds of the data. The same reasoning holds for the upper bounds
// and the symbols below.
bool broadcast_to_shape_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  return target_known_exactly() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool broadcast_to_shape_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return target_known_exactly() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool broadcast_to_shape_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  return target_known_exactly() && graph::propagate_value_symbols(*this, {0}, symbols);
}

// Checks types and ranks first, then narrows the output shape from dynamic to rank only to full
// dimensions as more of the target is known. The mapping is examined last, as it can fail the node
// but does not alter the shape.
void broadcast_to_shape_op_base::validate_node() {
  const bool explicit_mode = mode_spec_.kind == broadcast_mode_explicit_axes;
  const core::element_type target_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(target_type), target_type_text,
                      core::element_type_name(target_type));
  const core::dimension target_rank = core::partial_shape_rank(input_partial_shape(1));
  // An unknown rank is compatible with 1 and passes.
  INFERIUM_NODE_CHECK(*this, core::dimension_compatible(target_rank, core::dimension_from_length(1)),
                      target_rank_text, core::dimension_to_text(target_rank));
  if (explicit_mode) {
    const core::element_type mapping_type = input_element_type(2);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(mapping_type), mapping_type_text,
                        core::element_type_name(mapping_type));
    const core::dimension mapping_rank = core::partial_shape_rank(input_partial_shape(2));
    INFERIUM_NODE_CHECK(*this, core::dimension_compatible(mapping_rank, core::dimension_from_length(1)),
                        mapping_rank1_text, core::dimension_to_text(mapping_rank));
  }
  const core::partial_shape& data = input_partial_shape(0);
  const core::partial_shape& target_input = input_partial_shape(1);
  core::partial_shape result = core::partial_shape_make_dynamic();
  // The length of the target list is the output rank, even when its values are unknown: a list of
  // shape {4} gives an output of rank 4.
  if (core::partial_shape_rank_is_static(target_input) &&
      core::partial_shape_static_rank(target_input) >= 1 &&
      core::dimension_is_static(core::partial_shape_dimensions(target_input)[0])) {
    std::int64_t length = core::dimension_length(core::partial_shape_dimensions(target_input)[0]);
    if (mode_spec_.kind == broadcast_mode_two_way) {
      if (core::partial_shape_rank_is_static(data)) {
        // In the two-way mode the data may have more axes than the target: a list of length 2 with
        // data of rank 4 gives rank 4. With an unknown data rank the result stays dynamic.
        length = std::max(length, static_cast<std::int64_t>(core::partial_shape_static_rank(data)));
        result = core::partial_shape_dynamic_of_rank(core::dimension_from_length(length));
      }
    } else {
      result = core::partial_shape_dynamic_of_rank(core::dimension_from_length(length));
    }
  }
  // There are no tensors during validation, so the target comes from what the graph knows about
  // input 1, and it may be absent.
  const std::optional<core::partial_shape> target =
      broadcast_target_from_input(*this, empty_tensor_accessor());
  if (target) {
    switch (mode_spec_.kind) {
      case broadcast_mode_trailing:
        result = *target;
        trailing_broadcast_check(*this, data, *target);
        break;
      case broadcast_mode_start_axis:
        result = start_axis_broadcast_shape(*this, data, *target, mode_spec_);
        break;
      case broadcast_mode_explicit_axes:
        // The target is the output as it stands; the data is compared with it further down, where
        // the mapping is at hand.
        result = *target;
        break;
      // Other modes, the two-way one among them, keep the rank-only result from above.
      default:
        break;
    }
  }
  if (explicit_mode && core::partial_shape_is_static(data) && core::partial_shape_is_static(target_input) &&
      core::partial_shape_is_static(input_partial_shape(2))) {
    const core::static_shape& mapping_shape = input_static_shape(2);
    const std::uint64_t count = element_count(mapping_shape);
    std::uint64_t expected = core::partial_shape_static_rank(data);
    // Scalar data accepts an empty mapping or one entry: shape {0} has count 0 and expects 0,
    // shape {1} has count 1 and expects 1, while shape {2} fails.
    if (expected == 0 && (mapping_shape.empty() || count != 0)) expected = 1;
    if (count != expected) {
      std::ostringstream out;
      stream_text_shape_text_count(out, mapping_length_text, input_partial_shape(2), mapping_length_middle,
                                   expected);
      INFERIUM_NODE_CHECK(*this, count == expected, message_of(out));
    }
    // The entries can be checked only if the target is known and the mapping is a constant. In
    // other cases the check waits for evaluate_on_host, which has the real values.
    if (target && graph::output_value_is_known(input_source(2))) {
      const auto constant = graph::cast_to_constant(input_source_node(2));
      if (constant != nullptr) {
        const std::vector<std::int64_t> mapping =
            graph::values_as_int64(constant->element_type(), constant->data(), count);
        explicit_axes_check(*this, data, mapping, *target);
      }
    }
  }
  set_output_type(0, input_element_type(0), result);
}

}  // namespace inferium::ops
