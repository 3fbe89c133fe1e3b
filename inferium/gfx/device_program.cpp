/*
 * Turns graph operations into device primitives and runs the model they came from. The register
 * routines put factories into a process-wide registry keyed by operation type, and the factories
 * here add primitives through a program_builder; device_supports_op asks the same registry. A
 * device_program then pairs the finished topology with an execution plan built from the model: run
 * goes through the plan alone, while the byte counts read the topology. The registry starts empty,
 * so registration has to come before any lookup.
 */
#include "inferium/gfx/device_program.hpp"

#include "inferium/compute/run_thread_policy.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/gfx/program_builder.hpp"

namespace inferium::gfx {

core::tensor_handle host_tensor_like(const core::tensor_handle& source) {
  // The new handle takes its element type and shape from the source but its memory from the
  // default allocator, so later writes to one tensor do not reach the other.
  core::tensor_handle copy =
      core::tensor_handle_allocate(core::tensor_handle_element_type(source),
                                   core::tensor_handle_shape(source), core::make_default_allocator());
  core::tensor_handle_copy_into(source, copy);
  return copy;
}

void device_topology::add(primitive_ptr primitive) {
  INFERIUM_CHECK(primitive != nullptr, "a topology holds no empty primitive");
  // Checked before anything changes, so a refused duplicate leaves the map, the order and the
  // primitive as they were.
  INFERIUM_CHECK(primitives.count(primitive->id) == 0, "The topology already holds a primitive ",
                 primitive->id);
  // The lookup goes by the type's text. A primitive whose text the registry does not hold gets a
  // null type_id, and primitive_type_test then answers false for it.
  primitive->type_id = primitive_type_registry_instance().find(primitive->type_text());
  order.push_back(primitive->id);
  // std::move only casts here, so reading the id in the same call is still valid; the pointer
  // moves when the map builds its entry, after the key has been copied.
  primitives.emplace(primitive->id, std::move(primitive));
}

type_handler_map& type_handler_registry() {
  // Built on the first call, so a registration that runs during static initialisation still finds
  // a constructed map.
  static type_handler_map registry;
  return registry;
}

void register_op_factory(const core::type_info_record& type, op_factory factory) {
  // The record is copied in as the key and ordered by type_info_record_less, so two records that
  // compare equal there share one handler.
  type_handler_registry()[type] = std::move(factory);
}

bool device_supports_op(const graph::node_base& op) {
  // The walk starts at the operation's own type and climbs to the root, so a factory of a parent
  // is enough. This is what lets the registration under the common operation record cover classes
  // whose parent chain leads to it.
  for (const core::type_info_record* t = &op.node_type_info(); t != nullptr; t = t->parent) {
    if (type_handler_registry().count(*t) != 0) return true;
  }
  return false;
}

bool primitive_type_test(const device_primitive& primitive) {
  if (primitive.type_id == nullptr) return false;
  const primitive_type_registry& registry = primitive_type_registry_instance();
  // Both handles are looked up once, on the first call, and kept; types registered afterwards do
  // not change them. If a lookup gave null, it matches nothing, because a null type_id has already
  // been turned away.
  static const primitive_type_handle inputs = [&registry] {
    const std::vector<std::string> names = registry.names_in_order();
    return names.empty() ? nullptr : registry.find(names.front());
  }();
  static const primitive_type_handle data = registry.find("data");
  return primitive.type_id == inputs || primitive.type_id == data;
}

device_program::device_program(device_topology topology, std::shared_ptr<graph::model> model)
    : topology_(std::move(topology)) {
  // The plan runs every operation of the topology: each operation primitive, a custom one too (no
  // device code of a description can be compiled here), computes its operation's kernel, which
  // the plan binds to the same node. An operation that no kernel computes is refused here. A
  // sample of the machine's load first: a run a quarter of a second on knows the load.
  compute::run_thread_policy::of_process().start_following_load();
  // Setting plan_ in the body, not in the initialiser list, keeps the load sampling ahead of the
  // build.
  plan_ = compute::execution_plan::build(std::move(model));
}

std::unique_ptr<compute::plan_workspace> device_program::make_workspace() const {
  return std::make_unique<compute::plan_workspace>(*plan_);
}

void device_program::run(compute::plan_workspace& workspace, const compute::tensor_list& inputs,
                         compute::tensor_list& outputs) const {
  plan_->run(workspace, inputs, outputs);
}

// The sum goes by primitive, so a tensor held by two data primitives counts twice.
std::int64_t device_program::constant_bytes() const {
  std::int64_t total = 0;
  for (const auto& [id, p] : topology_.primitives) {
    if (auto* data = dynamic_cast<data_primitive*>(p.get())) {
      total += static_cast<std::int64_t>(core::tensor_handle_byte_size(data->data));
    }
  }
  return total;
}

// A single output of dynamic shape gives up the whole sum with -1, so a caller never gets a
// partial figure. Select primitives are passed over, since their values are already counted as
// outputs of the operation. Sharing of arena memory between values is not taken into account.
std::int64_t device_program::value_bytes() const {
  std::int64_t total = 0;
  for (const auto& [id, p] : topology_.primitives) {
    auto* op = dynamic_cast<host_eval_primitive*>(p.get());
    if (op == nullptr) continue;
    for (std::uint64_t i = 0; i < op->node->output_count(); ++i) {
      const core::partial_shape& shape = op->node->output_partial_shape(i);
      if (!core::partial_shape_is_static(shape)) return -1;
      // Starting at 1 gives a scalar, which has no lengths, one element. An f32 output of shape
      // 2x3 gives 2 * 3 = 6 elements and 6 * 4 = 24 bytes; a zero length makes it 0.
      std::uint64_t count = 1;
      for (std::uint64_t length : core::partial_shape_to_lengths(shape)) count *= length;
      total +=
          static_cast<std::int64_t>(count * core::element_type_byte_size(op->node->output_element_type(i)));
    }
  }
  return total;
}

void register_graph_input_primitives() {
  register_op_factory(graph::graph_input_node::type_info(), [](program_builder& builder,
                                                               const std::shared_ptr<graph::node_base>& op) {
    const std::int64_t index = builder.parameter_index(*op);
    // Checked before the primitive is made, so the parameter_index stored by this factory is never
    // negative.
    INFERIUM_CHECK(index >= 0, "The graph input ", op->given_name(), " is not a model parameter");
    builder.add_primitive(*op, std::make_shared<input_layout_primitive>(op_layer_name(*op), index));
  });
}

void register_constant_primitives() {
  register_op_factory(graph::constant_node::type_info(), [](program_builder& builder,
                                                            const std::shared_ptr<graph::node_base>& op) {
    // The cast is not checked at run time; it relies on this factory being registered under
    // constant_node's type record alone.
    const auto& constant = static_cast<const graph::constant_node&>(*op);
    // The constant's own bytes: the host device's memory is the host's, and the program's plan
    // reads (or packs) the same constant, so a copy would only hold the weights a second time.
    builder.add_primitive(*op, std::make_shared<data_primitive>(op_layer_name(*op), constant.as_tensor()));
  });
}

void register_result_primitives() {
  register_op_factory(graph::result_node::type_info(),
                      [](program_builder& builder, const std::shared_ptr<graph::node_base>& op) {
                        // The count is checked first because an output_primitive reads exactly one
                        // input. The result's place among the program's outputs is then looked up
                        // by its output port 0.
                        builder.check_input_count(*op, {1});
                        const std::uint64_t index = builder.result_index(graph::output_port(op, 0));
                        builder.add_primitive(*op, std::make_shared<output_primitive>(
                                                       op_layer_name(*op), builder.input_info(*op), index));
                      });
}

namespace {

// A single-output operation gets one primitive. With two outputs, layer "split" gets three:
// "split" itself, then one select for each output, named "split" + output_suffix + "0" and "1",
// which read {split, 0} and {split, 1}.
void add_operation_primitive(program_builder& builder, const std::shared_ptr<graph::node_base>& op) {
  const std::string layer = op_layer_name(*op);
  builder.add_primitive(*op, std::make_shared<host_eval_primitive>(layer, builder.input_info(*op), op));
  if (op->output_count() < 2) return;
  // Readers that refer to an output by name find it as a value of its own.
  for (std::uint64_t i = 0; i < op->output_count(); ++i) {
    builder.add_primitive(*op,
                          std::make_shared<select_output_primitive>(layer + output_suffix + std::to_string(i),
                                                                    primitive_input_info{layer, i}));
  }
  // Comes after the selects, which were added for the same operation, so that the layer name ends
  // up standing for the evaluating primitive.
  builder.set_primitive_id(layer, layer);
}

}  // namespace

void register_operation_primitives(
    std::initializer_list<std::reference_wrapper<const core::type_info_record>> classes) {
  // An initializer_list cannot hold references, hence the wrappers; the loop variable binds to the
  // caller's record without a copy.
  for (const core::type_info_record& type : classes) register_op_factory(type, &add_operation_primitive);
}

void register_extension_primitives() {
  register_op_factory(graph::common_op_type_info(), &add_operation_primitive);
}

}  // namespace inferium::gfx
