#pragma once
// Device primitives, the topology a program is built from, the operation-factory registry and the
// built program. On this machine a program runs the compute floor's execution plan of the model it
// was built from (the plan that the host graph extension runs too): the operations in dependency
// order with their element-wise tails fused, the intermediate values placed in one arena by their
// lifetimes. The topology stays beside the plan for what reads it: descriptions, properties, byte
// counts and the checks of custom operations.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/gfx/gfx_device.hpp"
#include "inferium/gfx/primitive_type_registry.hpp"

namespace inferium::gfx {

class program_builder;

struct primitive_input_info {
  std::string id;
  std::uint64_t output_index = 0;
  bool operator==(const primitive_input_info&) const = default;
};

class device_primitive {
 public:
  device_primitive(std::string primitive_id, std::vector<primitive_input_info> primitive_inputs)
      : id(std::move(primitive_id)), inputs(std::move(primitive_inputs)) {}
  virtual ~device_primitive() = default;
  virtual std::string type_text() const = 0;

  std::string id;
  std::string source_op_name;
  std::string source_op_type;
  std::vector<primitive_input_info> inputs;
  // The identity of the primitive's type in the primitive-type registry (null for a type the
  // registry does not hold); a topology stores it when the primitive is added.
  primitive_type_handle type_id = nullptr;
};
using primitive_ptr = std::shared_ptr<device_primitive>;

// Whether a primitive is of the first registered type (the graph inputs) or of "data": the two
// kinds of primitive whose values come from outside the program rather than from a kernel.
bool primitive_type_test(const device_primitive& primitive);

// A graph input: the tensor bound to parameter `parameter_index`.
class input_layout_primitive final : public device_primitive {
 public:
  input_layout_primitive(std::string id, std::int64_t index)
      : device_primitive(std::move(id), {}), parameter_index(index) {}
  std::string type_text() const override { return "input_layout"; }
  std::int64_t parameter_index;
};

// Constant data, kept in device memory: on the host device, the constant's own bytes.
class data_primitive final : public device_primitive {
 public:
  data_primitive(std::string id, core::tensor_handle value)
      : device_primitive(std::move(id), {}), data(std::move(value)) {}
  std::string type_text() const override { return "data"; }
  core::tensor_handle data;
};

// An operation, run by the compute floor's kernel for it. It carries the place of its weights in a
// weights file (offset and size) when the model gives one.
class host_eval_primitive final : public device_primitive {
 public:
  host_eval_primitive(std::string id, std::vector<primitive_input_info> inputs,
                      std::shared_ptr<const graph::node_base> op)
      : device_primitive(std::move(id), std::move(inputs)), node(std::move(op)) {}
  std::string type_text() const override { return "host_eval"; }
  std::shared_ptr<const graph::node_base> node;
  std::uint64_t weights_offset = 0;
  std::uint64_t weights_size = 0;
};

// A graph output: output `result_index` of the program reads its one input.
class output_primitive final : public device_primitive {
 public:
  output_primitive(std::string id, std::vector<primitive_input_info> inputs, std::uint64_t index)
      : device_primitive(std::move(id), std::move(inputs)), result_index(index) {}
  std::string type_text() const override { return "output"; }
  std::uint64_t result_index;
};

// One output of a multi-output primitive, as a value of its own.
class select_output_primitive final : public device_primitive {
 public:
  select_output_primitive(std::string id, primitive_input_info source)
      : device_primitive(std::move(id), {std::move(source)}) {}
  std::string type_text() const override { return "output_select"; }
};

// Primitives by id, and the order they were added in (a program runs them in that order).
struct device_topology {
  // By id; `order` keeps the order of adding. A hashed map: a large model's build looks ids up for
  // every input of every operation.
  std::unordered_map<std::string, primitive_ptr> primitives;
  std::vector<std::string> order;
  // A second primitive under a known id is a check failure.
  void add(primitive_ptr primitive);
};

using op_factory = std::function<void(program_builder&, const std::shared_ptr<graph::node_base>&)>;

struct type_info_less {
  bool operator()(const core::type_info_record& a, const core::type_info_record& b) const {
    return core::type_info_record_less(a, b);
  }
};
using type_handler_map = std::map<core::type_info_record, op_factory, type_info_less>;

// The process-wide map from operation types to the handlers that build their primitives: empty
// when the library loads, filled by the primitive registrations; registration replaces an earlier
// handler of the same type.
type_handler_map& type_handler_registry();
void register_op_factory(const core::type_info_record& type, op_factory factory);

// The built program: the topology and the execution plan of the model it was built from. The plan
// is built with the program, under the calling thread's OpenMP count (the runs' own: the kernels
// keep the count they are made under); an operation that it cannot run is refused here with the
// plan's error. A run needs a workspace of the plan's (make_workspace), one per request.
class device_program {
 public:
  device_program(device_topology topology, std::shared_ptr<graph::model> model);
  // A workspace for the runs of one request: the arena of the plan's values and the evaluation
  // context, which keeps the request's state values (variables) between runs.
  std::unique_ptr<compute::plan_workspace> make_workspace() const;
  // Runs the plan: one input tensor per parameter, in parameter order; one entry per result, a
  // tensor of the result's type and static shape that the run writes (in place where the plan
  // computes the value into it), or an empty handle that the run sets. An input of a shape the
  // model's input does not take is refused before any operation runs.
  void run(compute::plan_workspace& workspace, const compute::tensor_list& inputs,
           compute::tensor_list& outputs) const;
  const device_topology& topology() const { return topology_; }
  const compute::execution_plan& plan() const { return *plan_; }
  std::uint64_t output_count() const { return plan_->output_count(); }
  std::uint64_t input_count() const { return plan_->input_count(); }
  // Bytes of constant data (the fixed need) and of every computed value (the need of one run).
  std::int64_t constant_bytes() const;
  std::int64_t value_bytes() const;

 private:
  device_topology topology_;
  std::shared_ptr<const compute::execution_plan> plan_;
};

// Whether the device runs the operation: a factory for its type or an ancestor type.
bool device_supports_op(const graph::node_base& op);

// A dense host tensor of its own holding the source's elements.
core::tensor_handle host_tensor_like(const core::tensor_handle& source);

// The registration routines of the device-side factories, run by the plugin's constructor.
void register_graph_input_primitives();
void register_constant_primitives();
void register_result_primitives();
// The primitive that evaluates the operation on device memory, under each given class.
void register_operation_primitives(
    std::initializer_list<std::reference_wrapper<const core::type_info_record>> classes);
// The same primitive for every operation class without a routine of its own (classes of
// extensions and of the caller): it is registered under the common operation record.
void register_extension_primitives();

}  // namespace inferium::gfx
