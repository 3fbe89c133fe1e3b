#include "inferium/transformations/preprocess/output_postprocessing.hpp"

#include <algorithm>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::transformations {

namespace {

// Gives the saved tensor names back to a tensor unless the build got past the point where it
// hands them to the processed value.
class tensor_names_restorer {
 public:
  tensor_names_restorer(graph::output_port port, graph::tensor_name_set names)
      : port_(std::move(port)), names_(std::move(names)) {}
  ~tensor_names_restorer() {
    if (active_) port_.set_names(names_);
  }
  tensor_names_restorer(const tensor_names_restorer&) = delete;
  tensor_names_restorer& operator=(const tensor_names_restorer&) = delete;
  void release() { active_ = false; }

 private:
  graph::output_port port_;
  graph::tensor_name_set names_;
  bool active_ = true;
};

bool layout_is_empty(const core::layout& l) { return core::layout_is_default(l); }

}  // namespace

void build_output_postprocessing(const output_info& desc, graph::result_list& results) {
  const output_tensor_info& t = *desc.tensor;
  const postprocess_step_list& s = *desc.steps;
  const output_model_info& m = *desc.model_side;
  const auto r = std::dynamic_pointer_cast<graph::result_node>(desc.output.node_shared());
  INFERIUM_CHECK(r != nullptr, "The output description does not belong to a result node");

  const graph::output_port producer(r->input_source_node(0), r->input_source(0).index());
  // The names of the output's tensor move to the processed tensor, except when the tensor is a
  // graph input's: its names name the model's input and stay with it.
  const bool producer_is_input =
      dynamic_cast<const graph::graph_input_node*>(r->input_source_node(0).get()) != nullptr;
  const graph::tensor_name_set producer_names = producer.names();
  const graph::tensor_name_set saved_names = producer_is_input ? graph::tensor_name_set{} : producer_names;
  if (!producer_is_input) producer.set_names({});
  tensor_names_restorer restore(producer, producer_names);

  if (m.layout_set) graph::output_port_set_layout(r->output_port(0), m.layout);
  postprocess_context context;
  context.current_layout = graph::output_port_layout(r->output_port(0));
  context.target_layout = t.layout_set ? t.layout : core::layout();
  context.target_element_type = t.element_type_set ? t.element_type : core::element_type_undefined;
  context.color_format = m.color_format_set ? m.color_format : 0;

  graph::output_port port = producer;
  bool applied = false;
  for (const auto& entry : s.actions) {
    port = entry.action(port, context).port;
    applied = true;
  }
  postprocess_step_list implicit;
  if (port.element_type() != t.element_type && t.element_type_set &&
      port.element_type() != core::element_type_dynamic) {
    add_output_convert_element_type_step(implicit, t.element_type);
  }
  if (!layout_is_empty(context.target_layout) &&
      core::layout_not_equal(context.target_layout, context.current_layout)) {
    add_output_convert_layout_step(implicit, context.target_layout);
  }
  for (const auto& entry : implicit.actions) {
    port = entry.action(port, context).port;
    applied = true;
  }
  if (!producer_is_input || port != producer) port.set_names(saved_names);
  restore.release();

  const graph::node_ptr parent = r->input_source_node(0);
  if (!applied) return;
  // A producer that feeds several processed outputs hands its name to the first one only: once
  // another output's last node holds the name, a second node of that name would make two tensors
  // indistinguishable by their producers' names (as a legacy model names its outputs), so this
  // output's last node keeps a name of its own. A graph input is never renamed: its name is the
  // name of the model's input.
  const bool name_taken =
      producer_is_input || std::any_of(results.begin(), results.end(), [&](const auto& other) {
        const graph::node_ptr other_producer = other->input_source_node(0);
        return other.get() != r.get() && other_producer.get() != parent.get() &&
               other_producer->given_name() == parent->given_name();
      });
  if (port.node() == parent.get()) {
    // Steps ran but none inserted a node: the producer keeps its name.
  } else if (name_taken) {
    // The inserted node keeps its own name.
  } else if (parent->output_count() == 1) {
    port.node()->set_given_name(parent->given_name());
    parent->set_given_name("");
  } else {
    port.node()->set_given_name(parent->given_name() + "." + std::to_string(r->input_source(0).index()));
  }
  auto r2 = graph::make_result_node(port);
  r2->set_given_name(r->given_name());
  r2->attributes() = r->attributes();
  r2->input_port(0).entry_attributes() = r->input_port(0).entry_attributes();
  r2->output_port(0).attributes() = r->output_port(0).attributes();
  if (!layout_is_empty(context.current_layout))
    graph::output_port_set_layout(r2->output_port(0), context.current_layout);
  const auto found = std::find_if(results.begin(), results.end(),
                                  [&](const auto& result) { return result.get() == r.get(); });
  if (found != results.end()) *found = r2;
}

}  // namespace inferium::transformations
