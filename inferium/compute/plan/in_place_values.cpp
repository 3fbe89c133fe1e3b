#include <algorithm>
#include <optional>

#include "inferium/compute/plan/memory_placement.hpp"

namespace inferium::compute {

// A step whose every input lies unchanged in its output (kernel.hpp) is left out: each input
// becomes an alias of the output's bytes at its place, so that its writer writes it there, and
// those bytes live from the first input's writing to the last read of the output or of any input.
// Each input must be an arena value of bytes of its own that no other value shares, that no model
// output reads and that the step reads once; the output, an arena value no model output reads.
void place_inputs_in_outputs(std::vector<value_info>& values, std::vector<step_info>& steps) {
  std::vector<bool> shared(values.size(), false);  // some alias holds its bytes
  for (const value_info& v : values) {
    if (v.kind == value_kind::alias) shared[v.alias_of] = true;
  }
  std::vector<step_info> kept;
  kept.reserve(steps.size());
  std::vector<std::uint64_t> places;
  for (step_info& step : steps) {
    bool placed = step.outputs.size() == 1 && !step.inputs.empty() &&
                  values[step.outputs[0]].kind == value_kind::arena && !values[step.outputs[0]].result;
    places.clear();
    for (std::size_t k = 0; placed && k < step.inputs.size(); ++k) {
      const std::size_t id = step.inputs[k];
      const value_info& in = values[id];
      const value_info& out = values[step.outputs[0]];
      const std::optional<std::uint64_t> place = step.kernel->input_place_in_output(k);
      placed = place && in.kind == value_kind::arena && !in.result && !shared[id] && in.type == out.type &&
               in.bytes <= out.bytes && *place <= out.bytes - in.bytes &&
               std::count(step.inputs.begin(), step.inputs.end(), id) == 1;
      if (placed) places.push_back(*place);
    }
    if (!placed) {
      kept.push_back(std::move(step));
      continue;
    }
    const std::size_t root = step.outputs[0];
    for (std::size_t k = 0; k < step.inputs.size(); ++k) {
      value_info& in = values[step.inputs[k]];
      in.kind = value_kind::alias;
      in.alias_of = root;
      in.alias_offset = places[k];
      values[root].first_step = std::min(values[root].first_step, in.first_step);
      values[root].last_step = std::max(values[root].last_step, in.last_step);
      shared[step.inputs[k]] = true;
    }
    shared[root] = true;
  }
  steps = std::move(kept);
}

// A step whose kernel may write its output over one of its inputs (kernel.hpp) does so when the
// input's bytes are arena bytes of the output's size that no later step and no model output reads:
// the output becomes an alias of them, from the start of the value they were first made for (a
// residual block's sum over the block's input, which may itself be the sum of the block before),
// and those bytes live on as long as it is read.
void write_outputs_in_place(std::vector<value_info>& values, const std::vector<step_info>& steps) {
  // Whether value `id` is the arena value `root` or an alias of its bytes.
  const auto holds = [&values](std::size_t id, std::size_t root) {
    return id == root || (values[id].kind == value_kind::alias && values[id].alias_of == root);
  };
  // Whether a model output reads the bytes of `root`, through it or an alias of it.
  const auto read_as_result = [&](std::size_t root) {
    for (std::size_t id = 0; id < values.size(); ++id) {
      if (values[id].result && holds(id, root)) return true;
    }
    return false;
  };
  for (const step_info& step : steps) {
    const int over = step.kernel->output_over_input();
    if (over < 0 || static_cast<std::size_t>(over) >= step.inputs.size() || step.outputs.size() != 1)
      continue;
    const std::size_t in = step.inputs[static_cast<std::size_t>(over)];
    value_info& out = values[step.outputs[0]];
    const value_info& given = values[in];
    if (out.kind != value_kind::arena || out.result || given.type != out.type || given.bytes != out.bytes)
      continue;
    std::size_t root = in;
    if (given.kind == value_kind::alias) {
      if (given.alias_offset != 0) continue;
      root = given.alias_of;
    }
    value_info& bytes = values[root];
    if (bytes.kind != value_kind::arena || bytes.bytes != out.bytes || bytes.last_step != step.at ||
        read_as_result(root))
      continue;
    if (std::count_if(step.inputs.begin(), step.inputs.end(),
                      [&](std::size_t id) { return holds(id, root); }) != 1)
      continue;
    out.kind = value_kind::alias;
    out.alias_of = root;
    out.alias_offset = 0;
    bytes.last_step = std::max(bytes.last_step, out.last_step);
  }
}

}  // namespace inferium::compute
