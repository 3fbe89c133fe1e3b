/*
 * Pairs each arena value's writing step with its reads and compares the layout names they give.
 * The kernels are switched only once every read has named the writer's layout, since nothing here
 * switches one back.
 */
#include <algorithm>
#include <string>

#include "inferium/compute/plan/memory_placement.hpp"

namespace inferium::compute {

std::size_t keep_native_layouts(std::vector<value_info>& values, std::vector<step_info>& steps) {
  struct read_at {
    std::size_t step;
    std::size_t index;
  };
  // A step that reads a value at two inputs is listed twice, so both inputs must name the layout.
  std::vector<std::vector<read_at>> reads(values.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (std::size_t k = 0; k < steps[s].inputs.size(); ++k) reads[steps[s].inputs[k]].push_back({s, k});
  }
  std::vector<std::size_t> writer(values.size(), steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s)
    for (std::size_t id : steps[s].outputs) writer[id] = s;
  std::size_t kept = 0;
  for (std::size_t id = 0; id < values.size(); ++id) {
    const value_info& v = values[id];
    if (v.kind != value_kind::arena || v.result || reads[id].empty() || writer[id] == steps.size()) continue;
    step_info& producer = steps[writer[id]];
    if (producer.outputs.size() != 1 || producer.outputs[0] != id) continue;
    const std::string layout = producer.kernel->native_output_layout();
    if (layout.empty()) continue;
    bool every = true;
    for (const read_at& r : reads[id]) {
      if (steps[r.step].kernel->native_input_layout(r.index) != layout) {
        every = false;
        break;
      }
    }
    if (!every) continue;
    producer.kernel->use_native_output_layout();
    for (const read_at& r : reads[id]) steps[r.step].kernel->use_native_input_layout(r.index);
    // The native form may need more bytes than the plain one. The size grows here because
    // place_memory compares sizes and sets offsets only after this pass.
    values[id].bytes = std::max(values[id].bytes, producer.kernel->native_output_bytes());
    ++kept;
  }
  return kept;
}

}  // namespace inferium::compute
