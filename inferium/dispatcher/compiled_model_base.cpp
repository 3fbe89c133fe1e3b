#include "inferium/dispatcher/compiled_model_base.hpp"

#include <unordered_map>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/model_port_names.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/dispatcher/typed_reads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* no_plugin_text = "A compiled model needs the plugin that compiled it";
constexpr const char* collision_lead = "Cannot add the port name as a tensor name: '";
constexpr const char* collision_tail = "' is already a tensor name of another port";
constexpr const char* no_request_text =
    "This compiled model offers no host-facing inference request; device: ";

// The leaf names already taken, and whether names are added at all.
struct name_adder {
  bool enabled = false;
  // Filled with the tensor names of all inputs and outputs before the first add, and extended by
  // each added name.
  std::unordered_set<std::string> taken;

  // Checks the name against the other ports' names and adds it to both ports.
  void add(const std::string& name, const graph::output_port& source, const graph::output_port& copy) {
    if (!enabled) return;
    // A port's own tensor names are in the taken set too, so finding the name there is not yet a
    // collision. A port that already carries "x" may add "x" again; a port without it fails if
    // another one holds "x".
    const bool own = source.names().count(name) != 0;
    INFERIUM_CHECK(taken.count(name) == 0 || own, collision_lead, name, collision_tail);
    taken.insert(name);
    source.descriptor().add_names({name});
    copy.descriptor().add_names({name});
  }
};

using descriptor_map =
    std::unordered_map<const graph::tensor_descriptor*, std::shared_ptr<graph::tensor_descriptor>>;

// Ports that came from one shared descriptor in the source share one again.
void share_descriptor(descriptor_map& map, const graph::output_port& source, const graph::output_port& copy) {
  // Keyed by the address of the source descriptor. If two source ports share D, the first stores
  // its copy's descriptor C under D, and the second finds D and switches its copy to C.
  std::shared_ptr<graph::tensor_descriptor> original = source.descriptor_shared();
  auto found = map.find(original.get());
  if (found != map.end()) {
    copy.set_descriptor(found->second);
  } else {
    map.emplace(original.get(), copy.descriptor_shared());
  }
}

}  // namespace

// The plugin check comes before the ports are built, and the methods below rely on it: they use
// plugin_ without testing it.
compiled_model_base::compiled_model_base(const model_ptr& model, std::shared_ptr<plugin_interface> plugin,
                                         device_context_handle context,
                                         std::shared_ptr<host::task_executor> task_executor,
                                         std::shared_ptr<host::task_executor> callback_executor)
    : plugin_(std::move(plugin)),
      context_(std::move(context)),
      task_executor_(std::move(task_executor)),
      callback_executor_(std::move(callback_executor)) {
  INFERIUM_CHECK(plugin_ != nullptr, no_plugin_text);
  if (model) build_ports(model);
}

// Delegates with an empty context, so get_context() will ask the plugin for its default one.
compiled_model_base::compiled_model_base(const model_ptr& model, std::shared_ptr<plugin_interface> plugin,
                                         std::shared_ptr<host::task_executor> task_executor,
                                         std::shared_ptr<host::task_executor> callback_executor)
    : compiled_model_base(model, std::move(plugin), device_context_handle(), std::move(task_executor),
                          std::move(callback_executor)) {}

compiled_model_base::~compiled_model_base() = default;

void compiled_model_base::build_ports(const model_ptr& model) {
  name_adder names;
  // The attribute's presence is tested first, so a model without a version is never asked for its
  // value and simply gets no added names.
  if (model_has_attribute(*model, model_version_attribute) &&
      any_as_int64(model_attribute(*model, model_version_attribute)) == tensor_names_model_version) {
    names.enabled = true;
    // Names of all ports are gathered before any is added. An input called "a" therefore collides
    // with a later output that carries the tensor name "a", whatever the order of the loops below.
    for (const graph::output_port& port : model->inputs())
      for (const std::string& name : port.names()) names.taken.insert(name);
    for (const graph::output_port& port : model->outputs())
      for (const std::string& name : port.names()) names.taken.insert(name);
  }
  // One map serves both loops, so an output that shares its descriptor with an input in the source
  // shares it in the copies too.
  descriptor_map descriptors;

  for (const auto& parameter : model->parameters()) {
    const std::string name = parameter->given_name();
    // The copy comes back as a general node; the cast recovers the input type that the setters
    // below need.
    auto copy = std::dynamic_pointer_cast<graph::graph_input_node>(parameter->copy_with_new_inputs({}));
    INFERIUM_CHECK(copy != nullptr, "the copy of a graph input is a graph input");
    copy->set_given_name(name);
    const graph::output_port source = parameter->output_port(0);
    const graph::output_port own = copy->output_port(0);
    names.add(name, source, own);
    copy->set_declared_element_type(parameter->declared_element_type());
    copy->set_layout(parameter->layout());
    own.attributes() = source.attributes();
    share_descriptor(descriptors, source, own);
    // Validation comes last, when the declared type, layout, attributes and shared descriptor are
    // in place.
    copy->run_validation();
    inputs_.emplace_back(own);
  }

  for (const auto& result : model->results()) {
    // Takes the place of the result's real producer, with the same element type and shape. Copying
    // the result onto its real input would tie the private port to the source graph.
    auto stand_in =
        graph::make_graph_input_node(result->output_element_type(0), result->output_partial_shape(0));
    // The port that feeds the result. The output's name is taken from it, not from the result
    // node, whose own given name is copied separately below.
    const graph::output_port producer(result->input_source_node(0), result->input_source(0).index());
    const std::string name = port_output_name(producer);
    stand_in->set_given_name(name);
    stand_in->set_declared_element_type(result->single_output_element_type());
    stand_in->run_validation();
    graph::node_ptr copy = result->copy_with_new_inputs({stand_in->output_port(0)});
    copy->set_given_name(result->given_name());
    const graph::output_port source = result->output_port(0);
    const graph::output_port own = copy->output_port(0);
    names.add(name, source, own);
    // An output's layout is carried over through its port, whereas an input's is set on the node.
    graph::output_port_set_layout(own, graph::output_port_layout(source));
    own.attributes() = source.attributes();
    share_descriptor(descriptors, source, own);
    outputs_.emplace_back(own);
  }
}

// Every call makes a new synchronous request and wraps it with the executors held at that moment,
// so set_task_executor() has to run before the requests it is meant for.
std::shared_ptr<host::promise_task> compiled_model_base::create_infer_request() const {
  return std::make_shared<host::promise_task>(create_sync_infer_request(), task_executor_,
                                              callback_executor_);
}

std::shared_ptr<infer_request_impl> compiled_model_base::create_request() {
  INFERIUM_THROW(no_request_text, plugin_->device_name());
}

core::any_value compiled_model_base::get_property(const std::string& name) const {
  INFERIUM_THROW("The compiled model of ", plugin_->device_name(), " has no property ", name);
}

device_context_handle compiled_model_base::get_context() const {
  if (context_) return context_;
  return plugin_->get_default_context({});
}

}  // namespace inferium::dispatcher
