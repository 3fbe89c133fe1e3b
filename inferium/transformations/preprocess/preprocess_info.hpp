#pragma once
// The description records of the preprocessing builder: for each model input, what the caller's
// tensor looks like, which steps turn it into what the model wants and what the model side looks
// like; for each model output, the same in the other direction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

namespace inferium::transformations {

struct output_tensor_info {
  core::element_type element_type = core::element_type_dynamic;
  bool element_type_set = false;
  core::layout layout;
  bool layout_set = false;
};

struct input_tensor_info {
  core::element_type element_type = core::element_type_dynamic;
  bool element_type_set = false;
  core::layout layout;
  bool layout_set = false;
  std::uint32_t color_format = 0;
  // One name suffix per plane of a multi-plane colour format.
  std::vector<std::string> sub_names;
  // Sizes of the width and the height axis; -1 in both means dynamic.
  std::int32_t spatial_second = -1;
  std::int32_t spatial_first = -1;
  bool spatial_set = false;
  std::string memory_text;
  bool memory_text_set = false;
  core::partial_shape shape = core::partial_shape_make_empty();
  bool shape_set = false;
};

struct input_model_info {
  core::layout layout;
  bool layout_set = false;
};

struct output_model_info {
  core::layout layout;
  bool layout_set = false;
  std::uint32_t color_format = 0;
  bool color_format_set = false;
};

struct input_info {
  std::unique_ptr<input_tensor_info> tensor = std::make_unique<input_tensor_info>();
  std::unique_ptr<preprocess_step_list> steps = std::make_unique<preprocess_step_list>();
  std::unique_ptr<input_model_info> model_side = std::make_unique<input_model_info>();
  std::shared_ptr<graph::graph_input_node> parameter;
};

struct output_info {
  std::unique_ptr<output_tensor_info> tensor = std::make_unique<output_tensor_info>();
  std::unique_ptr<postprocess_step_list> steps = std::make_unique<postprocess_step_list>();
  std::unique_ptr<output_model_info> model_side = std::make_unique<output_model_info>();
  // The output of the result node that the record describes.
  graph::output_port output;
};

}  // namespace inferium::transformations
