#pragma once
// The device program: the parts into which a model is cut (one program step each), the links
// from step outputs to step inputs, and the sub-models into which the steps were translated.
// The program build fills these records; the execution graph reads them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"

namespace inferium::graph {
class node_base;
class model;
}  // namespace inferium::graph

namespace inferium::plugin {

using program_node_list = std::vector<std::shared_ptr<graph::node_base>>;

inline constexpr std::int64_t no_program_position = -1;
inline constexpr std::uint64_t no_program_step = ~std::uint64_t{0};

struct program_step {
  program_node_list parameters;
  program_node_list results;
  // Second node list of a step without sub-model (only in the one-step program).
  program_node_list extra_nodes;
  std::uint64_t size = 0;
  float work = 0.0f;
  bool skip = false;
  std::string excluded_devices;
  std::string kind;
  std::string group_key;
  std::string sub_model_name;
  std::vector<core::tensor_handle> constant_tensors;
  std::vector<core::tensor_handle> constant_scales;
  std::vector<core::tensor_handle> constant_zero_points;
  std::vector<constant_expression_ptr> constant_sources;
  bool weights_flag = false;
  std::int64_t gathered_input = no_program_position;
  std::int64_t gather_table_input = no_program_position;
  std::int64_t gather_ids_input = no_program_position;
};

// The dimension that all results of a sub-model share at index 1, and the graph inputs that carry
// it: which input, at which dimension. The target is the size to reshape it to (0 until set).
struct sub_model_reshape_data {
  std::uint64_t value = 0;
  std::uint64_t target = 0;
  std::uint64_t count = 1;
  std::vector<std::pair<std::shared_ptr<graph::node_base>, std::uint64_t>> entries;
};

struct sub_model_record {
  std::shared_ptr<graph::model> model;
  std::uint64_t step_input_count = 0;
  std::uint64_t parameter_count = 0;
  std::string kind;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> input_positions;
  std::uint64_t full_length = 0;
  std::uint64_t chunk_length = 0;
  std::uint64_t output_axis = 0;
  std::vector<std::pair<std::shared_ptr<graph::node_base>, std::uint64_t>> sliced_inputs;
  bool chunking = false;
  std::optional<sub_model_reshape_data> reshape;
};

// (step index, position) pairs; (-1, -1) means no such step.
using program_port = std::pair<std::uint64_t, std::uint64_t>;
inline constexpr program_port no_program_port{no_program_step, no_program_step};

struct device_program {
  std::vector<program_step> steps;
  // (consumer step, input) -> (producer step, output), ordered by step then position.
  std::map<program_port, program_port> links;
  std::map<std::string, sub_model_record> sub_models;
  std::uint64_t total_size = 0;
  float total_work = 0.0f;
};

}  // namespace inferium::plugin
