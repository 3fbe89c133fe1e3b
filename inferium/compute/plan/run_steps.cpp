// The run loop of a plan: the inputs and outputs bound to the values, each step's kernel run over
// its values in step order, and the outputs handed to the caller.
#include <omp.h>

#include <sstream>
#include <string>

#include "inferium/compute/node_text.hpp"
#include "inferium/compute/plan/plan_layout.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/host/executor/openmp_threads.hpp"

namespace inferium::compute {

namespace {

bool binds_directly(const core::tensor_handle& out, const value_info& v) {
  return core::handle_is_set(out) && core::tensor_handle_element_type(out) == v.type &&
         core::tensor_handle_shape(out) == v.lengths && core::tensor_handle_is_dense(out);
}

void bind_inputs(const execution_plan::layout& l, const tensor_list& inputs, tensor_list& values) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const value_info& v = l.values[l.input_values[i]];
    const core::tensor_handle& in = inputs[i];
    if (!core::handle_is_set(in)) INFERIUM_THROW("Input ", i, " has no tensor");
    if (core::tensor_handle_element_type(in) != v.type) {
      INFERIUM_THROW("Input ", i, " holds ", core::element_type_name(core::tensor_handle_element_type(in)),
                     ", not ", core::element_type_name(v.type));
    }
    if (!core::partial_shape_compatible(
            v.shape, core::partial_shape_from_static_shape(core::tensor_handle_shape(in)))) {
      std::ostringstream message;
      message << "Input " << i << " has the shape " << core::static_shape_text(core::tensor_handle_shape(in))
              << ", which the model's " << v.shape << " does not take";
      INFERIUM_THROW(message.str());
    }
    values[l.input_values[i]] = in;
  }
}

// A caller's output tensor of the value's own type and shape is written by the kernel directly.
void bind_caller_outputs(const execution_plan::layout& l, const plan_workspace::buffers& b,
                         const tensor_list& outputs, tensor_list& values) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::size_t id = l.output_values[i];
    const value_info& v = l.values[id];
    if (v.kind == value_kind::arena && values[id].implementation() == b.views[id].implementation() &&
        binds_directly(outputs[i], v)) {
      values[id] = outputs[i];
    }
  }
}

void run_step(const execution_plan::layout& l, const step_info& step, plan_workspace::buffers& b,
              tensor_list& values, const kernel_context& context) {
  b.step_inputs.clear();
  for (std::size_t id : step.inputs) b.step_inputs.push_back(values[id]);
  b.step_outputs.clear();
  for (std::size_t id : step.outputs) {
    const value_info& v = l.values[id];
    if (v.kind == value_kind::dynamic) {
      core::tensor_handle& kept = b.kept[id];
      if (b.keeps[id] == 0) {
        b.step_outputs.push_back(core::tensor_handle_allocate(v.type, {0}, core::make_default_allocator()));
      } else {
        // Empty again, its memory kept for the shape the kernel gives it.
        if (!core::handle_is_set(kept))
          kept = core::tensor_handle_allocate(v.type, {0}, core::make_default_allocator());
        core::tensor_handle_set_shape(kept, {0});
        b.step_outputs.push_back(kept);
      }
    } else {
      b.step_outputs.push_back(values[id]);
    }
  }
  try {
    step.kernel->run(b.step_outputs, b.step_inputs, context);
  } catch (const std::exception& e) {
    const std::string text = node_text(*step.node);
    if (std::string(e.what()).find(text) != std::string::npos) throw;
    INFERIUM_THROW(text, ": ", e.what());
  }
  for (std::size_t k = 0; k < step.outputs.size(); ++k) {
    const std::size_t id = step.outputs[k];
    core::tensor_handle& made = b.step_outputs[k];
    if (made.implementation() != values[id].implementation() && l.values[id].kind != value_kind::dynamic) {
      // A kernel that made a tensor of its own: its value goes where readers look for it.
      if (core::tensor_handle_shape(made) != l.values[id].lengths) {
        INFERIUM_THROW(node_text(*step.node), " gave output ", k, " the shape ",
                       core::static_shape_text(core::tensor_handle_shape(made)), ", not ",
                       core::static_shape_text(l.values[id].lengths));
      }
      core::tensor_handle_copy_into(made, values[id]);
    } else {
      values[id] = std::move(made);
    }
  }
}

void hand_out_outputs(const execution_plan::layout& l, const plan_workspace::buffers& b,
                      const tensor_list& values, tensor_list& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::size_t id = l.output_values[i];
    const core::tensor_handle& value = values[id];
    core::tensor_handle& out = outputs[i];
    if (core::handle_is_set(out)) {
      if (out.implementation() == value.implementation()) continue;
      if (core::tensor_handle_shape(out) != core::tensor_handle_shape(value)) {
        core::tensor_handle_set_shape(out, core::tensor_handle_shape(value));
      }
      core::tensor_handle_copy_into(value, out);
      continue;
    }
    // A value that the workspace, a caller's input or a constant holds is handed out as a copy.
    const value_kind kind = l.values[id].kind;
    if (kind == value_kind::dynamic) {
      // A tensor that another output or a kept value holds (a kernel may hand on its input) goes out
      // as a copy: the next run writes a kept one again.
      bool shared = false;
      for (std::size_t j = 0; j < i; ++j)
        shared = shared || outputs[j].implementation() == value.implementation();
      for (const core::tensor_handle& kept : b.kept)
        shared = shared || (core::handle_is_set(kept) && kept.implementation() == value.implementation());
      if (!shared) {
        out = value;
        continue;
      }
    }
    out = core::tensor_handle_allocate(core::tensor_handle_element_type(value),
                                       core::tensor_handle_shape(value), core::make_default_allocator());
    core::tensor_handle_copy_into(value, out);
  }
}

}  // namespace

void execution_plan::run_steps(plan_workspace& arena_of, core::property_map& evaluation,
                               const tensor_list& inputs, tensor_list& outputs) const {
  const layout& l = *layout_;
  plan_workspace::buffers& b = *arena_of.buffers_;
  // The run's teams, its own and oneDNN's, are no larger than the OpenMP runtime can start now
  // (fewer under a cap on the address space that leaves no room for their threads).
  const host::scoped_thread_count fitting(omp_get_max_threads());
  const scoped_short_slices slices(omp_get_max_threads());
  if (inputs.size() != l.input_values.size())
    INFERIUM_THROW("The plan takes ", l.input_values.size(), " inputs, not ", inputs.size());
  if (outputs.size() != l.output_values.size())
    INFERIUM_THROW("The plan gives ", l.output_values.size(), " outputs, not ", outputs.size());
  tensor_list& values = b.values;
  for (std::size_t id = 0; id < values.size(); ++id) values[id] = b.views[id];
  bind_inputs(l, inputs, values);
  bind_caller_outputs(l, b, outputs, values);
  kernel_context context;
  context.evaluation = &evaluation;
  for (const step_info& step : l.steps) run_step(l, step, b, values, context);
  hand_out_outputs(l, b, values, outputs);
  // The workspace keeps no reference to the caller's tensors between runs.
  for (core::tensor_handle& value : values) value = core::tensor_handle();
}

}  // namespace inferium::compute
