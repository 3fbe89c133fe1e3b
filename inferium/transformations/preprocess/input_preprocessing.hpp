#pragma once
// The input side of the preprocessing build: one graph input of a model is replaced by one new
// graph input per colour plane of the described tensor, the described steps and the implicit
// conversions to the model's element type and layout are inserted after them, and the readers of
// the old input are moved to the result.

#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/transformations/preprocess/preprocess_info.hpp"

namespace inferium::transformations {

// The memory type of a new graph input, kept in the runtime attributes of its output 0.
class memory_type_attribute final : public graph::runtime_attribute {
 public:
  memory_type_attribute() = default;
  explicit memory_type_attribute(std::string value) : value(std::move(value)) {}
  static const core::type_info_record& type_info();
  // The key of the attribute in an output's runtime attributes.
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
  std::string attribute_to_text() const override { return value; }
  // Hands the text to the visitor under the attribute name.
  bool visit_attributes(core::attribute_visitor& visitor) override;
  std::string value;
};

inline constexpr const char* memory_type_attribute_name = "value";  // 5 characters

core::any_value make_memory_type_attribute_value(const memory_type_attribute& attribute);
core::any_value make_memory_type_attribute_value(memory_type_attribute&& attribute);

// Every tensor name of the model, collected on first need and then only searched.
struct existing_tensor_names {
  std::unordered_set<std::string> set;
  bool collected = false;
};

// The separator between a tensor or node name and a plane's sub-name.
inline constexpr const char* plane_name_separator = "/";

using graph_input_list = std::list<std::shared_ptr<graph::graph_input_node>>;

struct input_build_data {
  std::vector<std::shared_ptr<graph::graph_input_node>> new_inputs;  // one per plane, in plane order
  std::shared_ptr<graph::graph_input_node> old_input;
  core::layout model_layout;
  core::layout tensor_layout;
};

// Builds one input; true when the model must be validated again. The readers of the old graph
// input then read the processed data, and the old input's place in `inputs` holds the new ones.
bool build_input_preprocessing(const input_info& desc, std::shared_ptr<graph::model>& model,
                               existing_tensor_names& names, graph_input_list& inputs);

input_build_data create_plane_inputs(const input_info& desc, existing_tensor_names& names,
                                     const std::shared_ptr<graph::model>& model);
// Conversions back to the model's element type and layout, when the data differs in them.
std::unique_ptr<preprocess_step_list> make_implicit_input_steps(const preprocess_context& context,
                                                                core::element_type type);
graph::output_port_list plane_input_ports(const input_build_data& data);
std::unordered_set<std::string> collect_model_tensor_names(graph::model& model);
// True for a bounded dimension with exactly one value.
bool dimension_has_single_value(const core::dimension& d);

}  // namespace inferium::transformations
