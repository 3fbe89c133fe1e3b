#pragma once
// The model preprocessing builder: a caller describes, for each input and output of a model, what
// the tensors it will pass or expect look like and which steps convert them; building rewrites the
// model in place so that it takes the described inputs and gives the described outputs. A build
// that fails restores the model's inputs, their readers, its results and the results' tensor names.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/transformations/preprocess/input_preprocessing.hpp"
#include "inferium/transformations/preprocess/output_postprocessing.hpp"
#include "inferium/transformations/preprocess/preprocess_info.hpp"

namespace inferium::transformations {

using preprocess_steps = preprocess_step_list;

struct preprocess_builder {
  std::vector<std::unique_ptr<input_info>> inputs;
  std::vector<std::unique_ptr<output_info>> outputs;
  std::shared_ptr<graph::model> model;
};

// One input record per model input and one output record per model output, in the model's order.
// A null model is a check failure.
std::unique_ptr<preprocess_builder> preprocess_builder_make(const std::shared_ptr<graph::model>& model);
void preprocess_builder_destroy(std::unique_ptr<preprocess_builder>& builder);

std::unique_ptr<input_info>& preprocess_builder_input_by_index(preprocess_builder& builder,
                                                               std::uint64_t index);
// The first input whose tensor names hold `name`.
std::unique_ptr<input_info>& preprocess_builder_input_by_name(preprocess_builder& builder,
                                                              const std::string& name);
std::unique_ptr<output_info>& preprocess_builder_output_by_index(preprocess_builder& builder,
                                                                 std::uint64_t index);

// Setters return the part they were given, so that calls chain.
std::unique_ptr<input_tensor_info>& tensor_info_set_element_type(std::unique_ptr<input_tensor_info>& tensor,
                                                                 core::element_type type);
std::unique_ptr<output_tensor_info>& tensor_info_set_element_type(std::unique_ptr<output_tensor_info>& tensor,
                                                                  core::element_type type);
std::unique_ptr<input_tensor_info>& tensor_info_set_layout(std::unique_ptr<input_tensor_info>& tensor,
                                                           const core::layout& layout);
std::unique_ptr<output_tensor_info>& tensor_info_set_layout(std::unique_ptr<output_tensor_info>& tensor,
                                                            const core::layout& layout);
std::unique_ptr<input_model_info>& model_info_set_layout(std::unique_ptr<input_model_info>& model_side,
                                                         const core::layout& layout);
std::unique_ptr<output_model_info>& model_info_set_layout(std::unique_ptr<output_model_info>& model_side,
                                                          const core::layout& layout);
// Sub-names, when given, must number one per plane; a one-plane format takes none.
std::unique_ptr<input_tensor_info>& tensor_info_set_color_format(
    std::unique_ptr<input_tensor_info>& tensor, std::uint32_t format,
    const std::vector<std::string>& sub_names = {});
// Height and width of the caller's images (-1 for both: dynamic). Excludes a set shape.
std::unique_ptr<input_tensor_info>& tensor_info_set_spatial_static_shape(
    std::unique_ptr<input_tensor_info>& tensor, std::int64_t first_size, std::int64_t second_size);
// Excludes a set spatial size.
std::unique_ptr<input_tensor_info>& tensor_info_set_shape(std::unique_ptr<input_tensor_info>& tensor,
                                                          const core::partial_shape& shape);

// Step recorders: each forwards to the step list's appending operation.
std::unique_ptr<preprocess_steps>& steps_convert_color(std::unique_ptr<preprocess_steps>& steps,
                                                       std::uint32_t format);
std::unique_ptr<preprocess_steps>& steps_convert_element_type(std::unique_ptr<preprocess_steps>& steps,
                                                              core::element_type type);
std::unique_ptr<preprocess_steps>& steps_convert_layout(std::unique_ptr<preprocess_steps>& steps,
                                                        const core::layout& layout);
// Mean values to subtract.
std::unique_ptr<preprocess_steps>& steps_channel_values_first(std::unique_ptr<preprocess_steps>& steps,
                                                              const std::vector<float>& values);
std::unique_ptr<preprocess_steps>& steps_channel_values_first(std::unique_ptr<preprocess_steps>& steps,
                                                              float value);
// Scale values to divide by.
std::unique_ptr<preprocess_steps>& steps_channel_values_second(std::unique_ptr<preprocess_steps>& steps,
                                                               const std::vector<float>& values);
std::unique_ptr<preprocess_steps>& steps_channel_values_second(std::unique_ptr<preprocess_steps>& steps,
                                                               float value);
// Resize to the model's spatial size.
std::unique_ptr<preprocess_steps>& steps_resize(std::unique_ptr<preprocess_steps>& steps,
                                                std::int32_t algorithm);
// Resize to the given height and width; each must be at most 2147483647.
std::unique_ptr<preprocess_steps>& steps_resize_to(std::unique_ptr<preprocess_steps>& steps,
                                                   std::int32_t algorithm, std::uint64_t first_size,
                                                   std::uint64_t second_size);

// Rewrites the builder's model (and returns it).
std::shared_ptr<graph::model> preprocess_builder_build(preprocess_builder& builder);

// Restores the model's inputs, their readers, its results and the results' tensor names when it
// is destroyed without having been committed.
class model_rollback_guard {
 public:
  explicit model_rollback_guard(std::shared_ptr<graph::model> model);
  virtual ~model_rollback_guard();
  model_rollback_guard(const model_rollback_guard&) = delete;
  model_rollback_guard& operator=(const model_rollback_guard&) = delete;
  void commit() { committed_ = true; }

 private:
  std::shared_ptr<graph::model> model_;
  graph::parameter_list saved_parameters_;
  graph::result_list saved_results_;
  std::vector<graph::tensor_name_set> saved_names_;
  // Also restored: the given name of each result's producer (the output build hands it to the
  // last inserted node) and the runtime attributes of each result's output (its layout).
  std::vector<std::pair<graph::node_ptr, std::string>> saved_producer_names_;
  std::vector<core::property_map> saved_output_attributes_;
  // The readers of each saved input's output 0, in input-port order; each reader's node is held so
  // that the restore never reaches a node that the failed build released.
  std::map<std::shared_ptr<graph::graph_input_node>, std::vector<std::pair<graph::node_ptr, std::uint64_t>>>
      saved_readers_;
  bool committed_ = false;
};

}  // namespace inferium::transformations
