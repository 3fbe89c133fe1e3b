// Step tensor dumps: the input tensors of a selected step before it runs and its output tensors
// after it ran, each written raw with a description line, plus a list of the written names per
// step and direction. A chunked step is written chunk by chunk, as the regions each chunk sees.
//
// Names: <model>_<step>[_infer<count>] then _input_<k> or _output_<k>, and for chunks
// _d<axis>_<offset>. The model's name is reduced to one harmless path component, so that a name
// holding '/' or ".." cannot steer the files out of the working folder.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/debug_dumps.hpp"
#include "inferium/plugin/program_build/dump_selection.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {
namespace {

bool is_sliced_input(const step_chunking& chunking, std::uint64_t k) {
  return std::any_of(chunking.sliced_inputs.begin(), chunking.sliced_inputs.end(),
                     [&](const u64_pair& sliced) { return sliced.first == k; });
}

std::string chunk_suffix(std::uint64_t axis, std::uint64_t offset, std::uint64_t full_length) {
  return std::string(dump_chunk_axis_text) + plugin::zero_padded_number_text(axis, 10) + "_" +
         plugin::zero_padded_number_text(offset, full_length);
}

// The offset and length of every chunk of a chunked step, in order; a chunk length of 0 is an error.
std::vector<u64_pair> dump_chunks(const step_chunking& chunking, std::uint64_t s) {
  INFERIUM_CHECK(chunking.chunk_length > 0, "Chunked step ", s, " has a chunk length of 0");
  std::vector<u64_pair> chunks;
  for (std::uint64_t v = 0; v < chunking.full_length; v += chunking.chunk_length)
    chunks.emplace_back(v, std::min(chunking.chunk_length, chunking.full_length - v));
  return chunks;
}

// Writes the tensor raw under `name` and adds the name to the list of written files.
void dump_listed_tensor(const core::tensor_handle& tensor, std::string name,
                        std::vector<std::string>& names) {
  names.push_back(std::move(name));
  plugin::dump_buffer_to_binary_file(tensor, names.back());
}

}  // namespace

std::string runtime_network::network_dump_number_suffix() {
  if (!numbered_dumps_)
    numbered_dumps_ = plugin::get_typed_option<plugin::dump_request_counter_option>(graph_->options);
  if (!*numbered_dumps_) return std::string();
  return std::string(dump_number_text) + plugin::zero_padded_number_text(inference_count_, 1000);
}

std::string runtime_network::network_dump_step_part(std::uint64_t i) const {
  return "_" + plugin::zero_padded_number_text(i, step_count_);
}

std::optional<runtime_network::step_dump_target> runtime_network::network_dump_target(std::uint64_t i) {
  const std::string selection = plugin::get_typed_option<plugin::dump_step_tensors_option>(graph_->options);
  if (!plugin::option_text_selects_id(i, selection, step_count_)) return std::nullopt;
  const std::uint64_t s = network_step_name_source(i);
  const execution_step& owner = graph_->steps.at(s);
  const step_request_handle& request = step_requests_.at(s);
  INFERIUM_CHECK(request.implementation() != nullptr, "Step ", i, " is dumped, but it has no request");
  const std::string base = plugin::safe_file_name_component(graph_->model_name) + network_dump_step_part(i) +
                           network_dump_number_suffix();
  return step_dump_target{s, owner, request, base};
}

void runtime_network::network_dump_step_tensors(std::uint64_t i) {
  const std::optional<step_dump_target> target = network_dump_target(i);
  if (!target) return;
  const auto& [s, owner, request, base] = *target;
  const auto& inputs = dispatcher::compiled_model_handle_inputs(owner.compiled);
  const std::uint64_t n = inputs.size();
  const auto input_name = [&, &base = base](std::uint64_t k) {
    return base + dump_input_text + plugin::zero_padded_number_text(k, n);
  };
  // The inputs a chunked step slices are written per chunk below; every other one whole here.
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (owner.chunking && is_sliced_input(*owner.chunking, k)) continue;
    dump_listed_tensor(dispatcher::infer_request_get_tensor(request, inputs[k]), input_name(k), names);
  }
  if (!owner.chunking) {
    plugin::write_dumped_input_list(base, names);
    return;
  }
  const step_chunking& chunking = *owner.chunking;
  const std::vector<u64_pair> chunks = dump_chunks(chunking, s);
  const auto& full_inputs = step_full_tensors_.at(s).at(0);
  for (const auto& [v, length] : chunks) {
    std::vector<std::string> chunk_names = names;
    for (const auto& [k, axis] : chunking.sliced_inputs) {
      dump_listed_tensor(plugin::tensor_slice_view(full_inputs.at(k), axis, v, length),
                         input_name(k) + chunk_suffix(axis, v, chunking.full_length), chunk_names);
    }
    plugin::write_dumped_input_list(base, chunk_names);
  }
}

void runtime_network::network_dump_step_outputs(std::uint64_t i) {
  const std::optional<step_dump_target> target = network_dump_target(i);
  if (!target) return;
  const auto& [s, owner, request, base] = *target;
  const auto& outputs = dispatcher::compiled_model_handle_outputs(owner.compiled);
  const std::uint64_t n = outputs.size();
  const auto output_name = [&, &base = base](std::uint64_t k) {
    return base + dump_output_text + plugin::zero_padded_number_text(k, n);
  };
  if (!owner.chunking) {
    std::vector<std::string> names;
    for (std::uint64_t k = 0; k < n; ++k)
      dump_listed_tensor(dispatcher::infer_request_get_tensor(request, outputs[k]), output_name(k), names);
    plugin::write_dumped_output_list(base, names);
    return;
  }
  const step_chunking& chunking = *owner.chunking;
  const std::vector<u64_pair> chunks = dump_chunks(chunking, s);
  const auto& full_outputs = step_full_tensors_.at(s).at(1);
  for (const auto& [v, length] : chunks) {
    std::vector<std::string> names;
    for (std::uint64_t k = 0; k < n; ++k) {
      dump_listed_tensor(plugin::tensor_slice_view(full_outputs.at(k), chunking.output_axis, v, length),
                         output_name(k) + chunk_suffix(chunking.output_axis, v, chunking.full_length), names);
    }
    plugin::write_dumped_output_list(base, names);
  }
}

}  // namespace inferium::runtime
