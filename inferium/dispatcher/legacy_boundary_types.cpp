/*
 * Gives the inputs and outputs of a legacy model their boundary types through the preprocessing
 * builder. The type mapping is kept apart from the rewriting, so that the model reading can use
 * the same mapping inside its own builder pass.
 */
#include "inferium/dispatcher/legacy_boundary_types.hpp"

#include "inferium/transformations/preprocess/preprocess_builder.hpp"

namespace inferium::dispatcher {

core::element_type legacy_input_type(core::element_type type) {
  return type == core::element_type_f16 ? core::element_type_f32 : type;
}

core::element_type legacy_output_type(core::element_type type) {
  if (type == core::element_type_i32 || type == core::element_type_i64 || type == core::element_type_u32 ||
      type == core::element_type_u64) {
    return core::element_type_i32;
  }
  // Narrow types land here too: an 8-bit integer output is handed out as f32, not as i32.
  return core::element_type_f32;
}

std::shared_ptr<graph::model> legacy_boundary_element_types(const std::shared_ptr<graph::model>& m) {
  std::unique_ptr<transformations::preprocess_builder> builder = transformations::preprocess_builder_make(m);
  const graph::output_port_list inputs = m->inputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    transformations::tensor_info_set_element_type(builder->inputs[i]->tensor,
                                                  legacy_input_type(inputs[i].element_type()));
  }
  const graph::output_port_list outputs = m->outputs();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    transformations::tensor_info_set_element_type(builder->outputs[i]->tensor,
                                                  legacy_output_type(outputs[i].element_type()));
  }
  // The loops just record the wanted types in the builder; this call applies them, so it has to
  // come last.
  return transformations::preprocess_builder_build(*builder);
}

}  // namespace inferium::dispatcher
