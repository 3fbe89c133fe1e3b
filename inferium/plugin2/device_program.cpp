/*
 * Turns graph operations into device primitives and runs a finished topology of them over input
 * tensors. Registered factories add primitives through the program builder; the topology records
 * them in insertion order, which is also the order of execution. Constructing a program settles
 * what does not depend on input values: the input and output counts, the device copies of
 * constants and the kernels of operations. A run then walks the same order, keeps the values of
 * each primitive under its id for later primitives to look up, and copies the results out.
 * Factories must be registered before support is queried, because both use one process-wide
 * registry.
 */
#include "inferium/plugin2/device_program.hpp"

#include <cstring>
#include <sstream>

#include "inferium/compute/node_text.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin2/program_builder.hpp"

namespace inferium::plugin2 {

namespace {

// Copies through the tensor interface instead of as raw bytes, so it serves both string elements
// and strided sources; the callers below also use it to obtain a dense tensor.
core::tensor_handle host_tensor_like(const core::tensor_handle& source) {
  core::tensor_handle copy =
      core::tensor_handle_allocate(core::tensor_handle_element_type(source),
                                   core::tensor_handle_shape(source), core::make_default_allocator());
  core::tensor_handle_copy_into(source, copy);
  return copy;
}

// String elements own heap memory: copying their bytes would leave two strings owning one
// buffer. Values of the string type stay host tensors and are copied element by element.
bool holds_strings(const core::tensor_handle& t) {
  return core::tensor_handle_element_type(t) == core::element_type_string;
}

// Runs the operation's kernel over the values of the primitive's inputs. Outputs of a dynamic
// shape start empty; the kernel gives them their shape.
template <typename ValueOf>
graph::tensor_list run_on_device(const device_primitive& primitive, const graph::node_base& node,
                                 const compute::kernel& kernel, const ValueOf& value_of,
                                 core::property_map& evaluation) {
  // Inputs are gathered before the try block, so a missing value is reported by the lookup's own
  // message and not as a kernel failure.
  graph::tensor_list inputs;
  for (const primitive_input_info& i : primitive.inputs) inputs.push_back(value_of(i));
  graph::tensor_list outputs(node.output_count());
  for (std::uint64_t i = 0; i < outputs.size(); ++i) {
    outputs[i] =
        graph::tensor_handle_from_port(node.output_port_read_only(i), core::make_default_allocator());
  }
  compute::kernel_context context;
  context.evaluation = &evaluation;
  try {
    kernel.run(outputs, inputs, context);
  } catch (const std::exception& e) {
    // Adds the type and name of the source operation, since the kernel's own message need not say
    // which primitive was running.
    INFERIUM_THROW("The device could not run ", primitive.source_op_type, " ", primitive.source_op_name, ": ",
                   e.what());
  }
  return outputs;
}

// The kernel of an operation primitive; an operation that no kernel computes is refused here, when
// the program is built.
compute::kernel_ptr kernel_for(const graph::node_base& node) {
  compute::kernel_ptr kernel;
  try {
    kernel = compute::make_kernel(node);
  } catch (const std::exception& e) {
    INFERIUM_THROW("The device cannot run ", compute::node_text(node), ": ", e.what());
  }
  // A null kernel is refused like a thrown error, so the constructor never stores one and a run
  // can dereference its kernels without a test.
  if (kernel == nullptr) INFERIUM_THROW("The device cannot run ", compute::node_text(node));
  return kernel;
}

}  // namespace

// Insertion order becomes execution order, so a primitive must be added after those whose values
// it reads; otherwise the lookup during a run fails. Ids must be unique because they key the
// values, the constants and the kernels.
void device_topology::add(primitive_ptr primitive) {
  INFERIUM_CHECK(primitive != nullptr, "a topology holds no empty primitive");
  INFERIUM_CHECK(primitives.count(primitive->id) == 0, "The topology already holds a primitive ",
                 primitive->id);
  primitive->type_id = primitive_type_registry_instance().find(primitive->type_text());
  order.push_back(primitive->id);
  primitives.emplace(primitive->id, std::move(primitive));
}

type_handler_map& type_handler_registry() {
  // Being a function-local static, the registry is created on first use, so registration does not
  // depend on the initialization order of other globals.
  static type_handler_map registry;
  return registry;
}

void register_op_factory(const core::type_info_record& type, op_factory factory) {
  // Registering a type again replaces its earlier factory.
  type_handler_registry()[type] = std::move(factory);
}

bool device_supports_op(const graph::node_base& op) {
  // Walks from the operation's own type up through its parents, so a factory registered for a base
  // type also covers the types derived from it.
  for (const core::type_info_record* t = &op.node_type_info(); t != nullptr; t = t->parent) {
    if (type_handler_registry().count(*t) != 0) return true;
  }
  return false;
}

bool primitive_type_test(const device_primitive& primitive) {
  // This test must come first: with an empty registry the handle for inputs below is null as well,
  // and a primitive without a type would compare equal to it.
  if (primitive.type_id == nullptr) return false;
  const primitive_type_registry& registry = primitive_type_registry_instance();
  // The first registered name stands for the inputs. Both handles are looked up once, on the first
  // call that gets this far, so the registry has to be filled by then; later registrations do not
  // change them.
  static const primitive_type_handle inputs = [&registry] {
    const std::vector<std::string> names = registry.names_in_order();
    return names.empty() ? nullptr : registry.find(names.front());
  }();
  static const primitive_type_handle data = registry.find("data");
  return primitive.type_id == inputs || primitive.type_id == data;
}

device_program::device_program(std::shared_ptr<gfx_engine> engine, device_topology topology)
    : engine_(std::move(engine)), topology_(std::move(topology)) {
  for (const std::string& id : topology_.order) {
    const primitive_ptr& p = topology_.primitives.at(id);
    if (primitive_type_test(*p)) {
      // Values from outside: graph inputs are counted, constants move into device memory for the
      // life of the program (string constants stay in their host tensor).
      if (auto* in = dynamic_cast<input_layout_primitive*>(p.get())) {
        // Uses the highest index plus one, not the number of input primitives: indices 0 and 2
        // give a count of 3, so a run can index its input list directly by parameter index.
        input_count_ =
            std::max<std::uint64_t>(input_count_, static_cast<std::uint64_t>(in->parameter_index) + 1);
      } else if (auto* data = dynamic_cast<data_primitive*>(p.get())) {
        if (holds_strings(data->data)) continue;
        const std::uint64_t bytes = core::tensor_handle_byte_size(data->data);
        std::shared_ptr<void> memory = engine_->allocate(static_cast<std::size_t>(bytes));
        // A flat byte copy, which needs the constant to be dense; the constant factory below
        // provides that by copying the value into a newly allocated tensor.
        engine_->copy(memory.get(), core::tensor_handle_data(data->data), static_cast<std::size_t>(bytes));
        constants_.emplace(id, std::move(memory));
      }
    } else if (auto* out = dynamic_cast<output_primitive*>(p.get())) {
      output_count_ = std::max(output_count_, out->result_index + 1);
    } else if (auto* op = dynamic_cast<host_eval_primitive*>(p.get())) {
      // Kernels are made here so that an unsupported operation fails at construction, and a run
      // finds each one by primitive id.
      kernels_.emplace(id, kernel_for(*op->node));
    } else if (auto* custom = dynamic_cast<custom_primitive*>(p.get())) {
      kernels_.emplace(id, kernel_for(*custom->node));
    }
  }
}

// Sums the sizes of the host tensors held by the topology, string constants included, and not the
// device allocations.
std::int64_t device_program::constant_bytes() const {
  std::int64_t total = 0;
  for (const auto& [id, p] : topology_.primitives) {
    if (auto* data = dynamic_cast<data_primitive*>(p.get())) {
      total += static_cast<std::int64_t>(core::tensor_handle_byte_size(data->data));
    }
  }
  return total;
}

std::int64_t device_program::value_bytes() const {
  std::int64_t total = 0;
  for (const auto& [id, p] : topology_.primitives) {
    auto* op = dynamic_cast<host_eval_primitive*>(p.get());
    if (op == nullptr) continue;
    for (std::uint64_t i = 0; i < op->node->output_count(); ++i) {
      const core::partial_shape& shape = op->node->output_partial_shape(i);
      // One dynamic output shape makes the whole sum unknown, so -1 replaces the total gathered so
      // far.
      if (!core::partial_shape_is_static(shape)) return -1;
      // Starting at 1 gives a scalar, which has no lengths, one element. A 2 x 3 output of 32-bit
      // floats adds 6 * 4 = 24 bytes.
      std::uint64_t count = 1;
      for (std::uint64_t length : core::partial_shape_to_lengths(shape)) count *= length;
      total +=
          static_cast<std::int64_t>(count * core::element_type_byte_size(op->node->output_element_type(i)));
    }
  }
  return total;
}

// Values and input memory are local to the call; the program's own members are only read. The same
// evaluation map is handed to every kernel of the run.
std::vector<core::tensor_handle> device_program::run(const std::vector<core::tensor_handle>& inputs,
                                                     core::property_map& evaluation) const {
  INFERIUM_CHECK(inputs.size() == input_count_, "The program takes ", input_count_, " inputs, not ",
                 inputs.size());
  std::map<std::string, std::vector<core::tensor_handle>> values;
  // Owns the memory of the inputs until the call ends. The tensors wrapped around it receive only
  // a raw pointer, so releasing an entry earlier would leave them dangling.
  std::vector<std::shared_ptr<void>> device_memory;
  std::vector<core::tensor_handle> outputs(output_count_);
  // Returns a reference into the map. It stays valid while further ids are inserted, because
  // std::map does not move its elements.
  auto value_of = [&values](const primitive_input_info& in) -> const core::tensor_handle& {
    const auto found = values.find(in.id);
    INFERIUM_CHECK(found != values.end() && in.output_index < found->second.size(), "No value for input ",
                   in.id, " output ", in.output_index);
    return found->second[in.output_index];
  };
  for (const std::string& id : topology_.order) {
    const primitive_ptr& p = topology_.primitives.at(id);
    if (auto* in = dynamic_cast<input_layout_primitive*>(p.get())) {
      // The input moves into device memory.
      const core::tensor_handle& source = inputs.at(static_cast<std::size_t>(in->parameter_index));
      INFERIUM_CHECK(core::handle_is_set(source), "Input ", in->parameter_index, " has no tensor");
      if (holds_strings(source)) {
        values[id] = {host_tensor_like(source)};
        continue;
      }
      const std::uint64_t bytes = core::tensor_handle_byte_size(source);
      std::shared_ptr<void> memory = engine_->allocate(static_cast<std::size_t>(bytes));
      // The engine copies one contiguous block, so a strided input is packed into a dense host
      // tensor first.
      core::tensor_handle dense = core::tensor_handle_is_dense(source) ? source : host_tensor_like(source);
      engine_->copy(memory.get(), core::tensor_handle_data(dense), static_cast<std::size_t>(bytes));
      values[id] = {core::tensor_handle_wrap_memory(core::tensor_handle_element_type(source),
                                                    core::tensor_handle_shape(source), memory.get())};
      device_memory.push_back(std::move(memory));
    } else if (auto* data = dynamic_cast<data_primitive*>(p.get())) {
      if (holds_strings(data->data)) {
        values[id] = {data->data};
        continue;
      }
      // Wraps the memory allocated by the constructor without copying it, so every run reads the
      // same constant bytes.
      values[id] = {core::tensor_handle_wrap_memory(core::tensor_handle_element_type(data->data),
                                                    core::tensor_handle_shape(data->data),
                                                    constants_.at(id).get())};
    } else if (auto* op = dynamic_cast<host_eval_primitive*>(p.get())) {
      values[id] = run_on_device(*op, *op->node, *kernels_.at(id), value_of, evaluation);
    } else if (auto* custom = dynamic_cast<custom_primitive*>(p.get())) {
      // A description's device code cannot be compiled here (no device compiler on this
      // machine): the operation's kernel computes it instead.
      values[id] = run_on_device(*custom, *custom->node, *kernels_.at(id), value_of, evaluation);
    } else if (dynamic_cast<select_output_primitive*>(p.get()) != nullptr) {
      // The chosen output becomes the only value under this id, so readers refer to it with output
      // index 0 whatever its index was in the operation.
      values[id] = {value_of(p->inputs.at(0))};
    } else if (auto* out = dynamic_cast<output_primitive*>(p.get())) {
      INFERIUM_CHECK(out->inputs.size() == 1, "an output primitive reads one value");
      // The result moves back out of device memory into a tensor of its own.
      const core::tensor_handle& source = value_of(out->inputs[0]);
      if (holds_strings(source)) {
        outputs[out->result_index] = host_tensor_like(source);
        values[id] = {outputs[out->result_index]};
        continue;
      }
      // The result needs storage of its own: the source may lie in input memory that is released
      // on return, or in constant memory that belongs to the program.
      core::tensor_handle result =
          core::tensor_handle_allocate(core::tensor_handle_element_type(source),
                                       core::tensor_handle_shape(source), core::make_default_allocator());
      core::tensor_handle dense = core::tensor_handle_is_dense(source) ? source : host_tensor_like(source);
      engine_->copy(core::tensor_handle_data(result), core::tensor_handle_data(dense),
                    static_cast<std::size_t>(core::tensor_handle_byte_size(source)));
      outputs[out->result_index] = std::move(result);
      // Also stored under the primitive's id, so that a later primitive can read the result like
      // any other value.
      values[id] = {outputs[out->result_index]};
    }
  }
  return outputs;
}

void register_graph_input_primitives() {
  register_op_factory(graph::graph_input_node::type_info(), [](program_builder& builder,
                                                               const std::shared_ptr<graph::node_base>& op) {
    const std::int64_t index = builder.parameter_index(*op);
    // A negative index means that the builder does not know the node as a parameter; it is refused
    // here, before the index could be used to address the input list.
    INFERIUM_CHECK(index >= 0, "The graph input ", op->given_name(), " is not a model parameter");
    builder.add_primitive(*op, std::make_shared<input_layout_primitive>(op_layer_name(*op), index));
  });
}

void register_constant_primitives() {
  register_op_factory(graph::constant_node::type_info(), [](program_builder& builder,
                                                            const std::shared_ptr<graph::node_base>& op) {
    const auto& constant = static_cast<const graph::constant_node&>(*op);
    core::tensor_handle value = host_tensor_like(constant.as_tensor());
    builder.add_primitive(*op, std::make_shared<data_primitive>(op_layer_name(*op), value));
  });
}

void register_result_primitives() {
  register_op_factory(graph::result_node::type_info(),
                      [](program_builder& builder, const std::shared_ptr<graph::node_base>& op) {
                        builder.check_input_count(*op, {1});
                        // The index comes from the builder's numbering of results and later
                        // selects the slot in the output list of a run.
                        const std::uint64_t index = builder.result_index(graph::output_port(op, 0));
                        builder.add_primitive(*op, std::make_shared<output_primitive>(
                                                       op_layer_name(*op), builder.input_info(*op), index));
                      });
}

namespace {

// Adds one primitive that computes all outputs under the layer name. An operation with two outputs
// also gets two selection primitives, named by the layer name, the output suffix and 0 or 1.
void add_operation_primitive(program_builder& builder, const std::shared_ptr<graph::node_base>& op) {
  const std::string layer = op_layer_name(*op);
  builder.add_primitive(*op, std::make_shared<host_eval_primitive>(layer, builder.input_info(*op), op));
  if (op->output_count() < 2) return;
  // Readers that refer to an output by name find it as a value of its own.
  for (std::uint64_t i = 0; i < op->output_count(); ++i) {
    builder.add_primitive(*op, std::make_shared<select_output_primitive>(layer + output_suffix + std::to_string(i),
                                                                         primitive_input_info{layer, i}));
  }
  // Done after the selections, which were added for the same operation, so that the layer name
  // refers to the computing primitive.
  builder.set_primitive_id(layer, layer);
}

}  // namespace

void register_operation_primitives(
    std::initializer_list<std::reference_wrapper<const core::type_info_record>> classes) {
  for (const core::type_info_record& type : classes) register_op_factory(type, &add_operation_primitive);
}

// Registered for the common operation type, so the parent walk in device_supports_op accepts
// operations that derive from it without a factory of their own.
void register_extension_primitives() { register_op_factory(graph::common_op_type_info(), &add_operation_primitive); }

}  // namespace inferium::plugin2
