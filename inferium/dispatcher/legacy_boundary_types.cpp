#include "inferium/dispatcher/legacy_boundary_types.hpp"

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::dispatcher {

core::element_type legacy_input_type(core::element_type type) {
  return type == core::element_type_f16 ? core::element_type_f32 : type;
}

core::element_type legacy_output_type(core::element_type type) {
  if (type == core::element_type_i32 || type == core::element_type_i64 || type == core::element_type_u32 ||
      type == core::element_type_u64) {
    return core::element_type_i32;
  }
  return core::element_type_f32;
}

std::shared_ptr<graph::model> legacy_boundary_element_types(const std::shared_ptr<graph::model>& m) {
  for (const auto& parameter : m->parameters()) {
    const core::element_type own = parameter->declared_element_type();
    const core::element_type wanted = legacy_input_type(own);
    if (wanted == own) continue;
    const auto readers = parameter->output_port(0).target_inputs();
    parameter->set_declared_element_type(wanted);
    parameter->revalidate();
    auto conversion = ops::make_element_type_conversion_op(parameter->output_port(0), own);
    for (const graph::input_port& reader : readers) reader.set_source(conversion->output_port(0));
  }
  for (const auto& result : m->results()) {
    graph::output_port source(result->input_source_node(0), result->input_source(0).index());
    const core::element_type own = source.element_type();
    const core::element_type wanted = legacy_output_type(own);
    if (wanted == own) continue;
    auto conversion = ops::make_element_type_conversion_op(source, wanted);
    conversion->output_port(0).set_names(source.names());
    source.set_names({});
    result->set_input_source(0, conversion->output_port(0));
    result->revalidate();
  }
  m->validate();
  return m;
}

}  // namespace inferium::dispatcher
