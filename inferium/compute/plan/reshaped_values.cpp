#include <algorithm>
#include <optional>
#include <string>

#include "inferium/compute/plan/memory_placement.hpp"
#include "inferium/compute/plan/node_queries.hpp"

namespace inferium::compute {

namespace {

// Whether the node's type is the named one. Reshapes and slices are known here by their type
// names.
bool type_is(const graph::node_base* node, const char* name) {
  const char* own = node->node_type_info().name;
  return own != nullptr && std::string(own) == name;
}

// Operations whose output is their input 0's bytes in another shape.
bool only_reshapes(const graph::node_base& node) {
  return type_is(&node, "reshape") || type_is(&node, "squeeze") || type_is(&node, "unsqueeze");
}

// Where the output of a slice starts in its input's bytes when it is one contiguous run of them:
// steps of 1, every axis before the first one sliced of length 1, every axis after it whole.
// nullopt for anything else (and for slices of inputs the plan does not give a static shape).
std::optional<std::uint64_t> contiguous_slice_offset(const graph::node_base& node) {
  if (!type_is(&node, "slice") || node.input_count() < 4 || node.output_count() != 1) return std::nullopt;
  if (!core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)))
    return std::nullopt;
  const core::static_shape in = node.input_static_shape(0);
  const core::static_shape out = node.output_static_shape(0);
  if (in.size() != out.size()) return std::nullopt;
  const auto rank = static_cast<std::int64_t>(in.size());
  const std::optional<std::vector<std::int64_t>> starts = integer_input(node, 1);
  const std::optional<std::vector<std::int64_t>> steps = integer_input(node, 3);
  if (!starts || !steps || steps->size() != starts->size()) return std::nullopt;
  std::vector<std::int64_t> axes(starts->size());
  if (node.input_count() > 4) {
    const std::optional<std::vector<std::int64_t>> given = integer_input(node, 4);
    if (!given || given->size() != starts->size()) return std::nullopt;
    axes = *given;
  } else {
    for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = static_cast<std::int64_t>(i);
  }
  std::vector<std::uint64_t> begin(in.size(), 0);
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const std::int64_t axis = axes[i] < 0 ? axes[i] + rank : axes[i];
    if (axis < 0 || axis >= rank || (*steps)[i] != 1) return std::nullopt;
    const auto length = static_cast<std::int64_t>(in[static_cast<std::size_t>(axis)]);
    const std::int64_t start =
        std::clamp((*starts)[i] < 0 ? (*starts)[i] + length : (*starts)[i], std::int64_t{0}, length);
    begin[static_cast<std::size_t>(axis)] = static_cast<std::uint64_t>(start);
  }
  // The first axis the slice keeps more than one of; every later one is whole.
  std::size_t first = 0;
  while (first < in.size() && out[first] == 1) ++first;
  for (std::size_t axis = 0; axis < in.size(); ++axis) {
    if (begin[axis] + out[axis] > in[axis]) return std::nullopt;
    if (axis > first && out[axis] != in[axis]) return std::nullopt;
  }
  const std::uint64_t element_bytes = core::element_type_bit_width(node.output_element_type(0)) / 8;
  std::uint64_t offset = 0;
  std::uint64_t stride = element_bytes;
  for (std::size_t axis = in.size(); axis-- > 0;) {
    offset += begin[axis] * stride;
    stride *= in[axis];
  }
  return offset;
}

}  // namespace

// A reshape of an arena value into an arena value of the same bytes makes no copy: its output
// shares its input's bytes (an alias, of the first value when reshapes follow one another), the
// shared bytes live as long as either is read, and the step is left out. So does a slice that
// keeps one contiguous run of its input's bytes: its output is that run (in the blocked layout too, when
// its kernel reads and writes it and the run is of whole groups of channels). Values a model output
// reads keep their steps: such a value may be written into the caller's tensor instead of the arena.
void share_reshaped_values(std::vector<value_info>& values, std::vector<step_info>& steps) {
  std::vector<step_info> kept;
  kept.reserve(steps.size());
  for (step_info& step : steps) {
    bool shared = false;
    const bool reshapes = only_reshapes(*step.node);
    const std::optional<std::uint64_t> run =
        reshapes ? std::optional<std::uint64_t>(0) : contiguous_slice_offset(*step.node);
    if (run && !step.inputs.empty() && step.outputs.size() == 1 && step.kernel->output_at_plain_place()) {
      std::size_t from = step.inputs[0];
      std::uint64_t offset = *run;
      if (values[from].kind == value_kind::alias) {
        offset += values[from].alias_offset;
        from = values[from].alias_of;
      }
      value_info& source = values[from];
      value_info& out = values[step.outputs[0]];
      if (source.kind == value_kind::arena && out.kind == value_kind::arena && !source.result &&
          !out.result && source.type == out.type &&
          (reshapes ? source.bytes == out.bytes : offset + out.bytes <= source.bytes)) {
        out.kind = value_kind::alias;
        out.alias_of = from;
        out.alias_offset = offset;
        shared = true;
      }
    }
    if (!shared) kept.push_back(std::move(step));
  }
  steps = std::move(kept);
  // The shared bytes live from the first value's first step to the last read of any of its aliases.
  for (value_info& v : values) {
    if (v.kind != value_kind::alias) continue;
    value_info& source = values[v.alias_of];
    source.last_step = std::max(source.last_step, v.last_step);
  }
}

}  // namespace inferium::compute
