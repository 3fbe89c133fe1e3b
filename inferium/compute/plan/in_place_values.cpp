#include <algorithm>
#include <optional>

#include "inferium/compute/plan/memory_placement.hpp"

namespace inferium::compute {

// A step whose every input lies unchanged in its output (kernel.hpp) is left out: each input
// becomes an alias of the output's bytes at its place, so that its writer writes it there, and
// those bytes live from the first input's writing to the last read of the output or of any input.
// Each input must be an arena value that the step reads once; the output, an arena value no model
// output reads. An input may already share bytes with other values (the inputs of such a step left
// out before, a reshape's output): the whole of those bytes then moves into the output, and every
// value sharing them with it, when the step's inputs among them cover them all at the places they
// hold there and no model output reads them. So a dense block's concatenations, each of the block's
// first value and every layer's new channels so far, become runs of the last one's bytes, and each
// layer's channels are written once, into them.
void place_inputs_in_outputs(std::vector<value_info>& values, std::vector<step_info>& steps) {
  // The aliases of each value's bytes.
  std::vector<std::vector<std::size_t>> aliases(values.size());
  for (std::size_t id = 0; id < values.size(); ++id) {
    if (values[id].kind == value_kind::alias) aliases[values[id].alias_of].push_back(id);
  }
  const auto read_as_result = [&](std::size_t id) {
    return values[id].result || std::any_of(aliases[id].begin(), aliases[id].end(),
                                            [&](std::size_t a) { return values[a].result; });
  };
  // The bytes each input lies in, where they go in the output, and how many of them it covers.
  struct moved {
    std::size_t bytes_of;
    std::uint64_t place;
    std::uint64_t covered;
  };
  std::vector<step_info> kept;
  kept.reserve(steps.size());
  std::vector<moved> moves;
  for (step_info& step : steps) {
    const std::size_t root = step.outputs.empty() ? 0 : step.outputs[0];
    bool placed = step.outputs.size() == 1 && !step.inputs.empty() &&
                  values[root].kind == value_kind::arena && !values[root].result;
    moves.clear();
    for (std::size_t k = 0; placed && k < step.inputs.size(); ++k) {
      const std::size_t id = step.inputs[k];
      const value_info& in = values[id];
      const bool alias = in.kind == value_kind::alias;
      const std::size_t owner = alias ? in.alias_of : id;
      const std::uint64_t offset = alias ? in.alias_offset : 0;
      const value_info& bytes = values[owner];
      const std::optional<std::uint64_t> place = step.kernel->input_place_in_output(k);
      placed = place && *place >= offset && owner != root && bytes.kind == value_kind::arena &&
               !read_as_result(owner) && in.type == values[root].type && bytes.bytes <= values[root].bytes &&
               *place - offset <= values[root].bytes - bytes.bytes &&
               std::count(step.inputs.begin(), step.inputs.end(), id) == 1;
      if (!placed) break;
      const auto same =
          std::find_if(moves.begin(), moves.end(), [&](const moved& m) { return m.bytes_of == owner; });
      if (same == moves.end()) {
        moves.push_back({owner, *place - offset, in.bytes});
      } else {
        // The step's inputs that share bytes keep their places in them.
        placed = same->place == *place - offset;
        same->covered += in.bytes;
      }
    }
    for (std::size_t k = 0; placed && k < moves.size(); ++k)
      placed = moves[k].covered == values[moves[k].bytes_of].bytes;
    if (!placed) {
      kept.push_back(std::move(step));
      continue;
    }
    for (const moved& m : moves) {
      value_info& in = values[m.bytes_of];
      in.kind = value_kind::alias;
      in.alias_of = root;
      in.alias_offset = m.place;
      values[root].first_step = std::min(values[root].first_step, in.first_step);
      values[root].last_step = std::max(values[root].last_step, in.last_step);
      aliases[root].push_back(m.bytes_of);
      for (const std::size_t a : aliases[m.bytes_of]) {
        values[a].alias_of = root;
        values[a].alias_offset += m.place;
        aliases[root].push_back(a);
      }
      aliases[m.bytes_of].clear();
    }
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
