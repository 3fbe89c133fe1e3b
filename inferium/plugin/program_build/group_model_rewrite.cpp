// Step 12 of the first chain. Device steps rewrite the group's sub-model (joining inputs,
// decompressing weights into one input, converting or transposing inputs, gathering table rows)
// and record what they did; every instance's constant sources are then rebuilt so that each
// instance still computes the value its new inputs need, and the sub-model's parameter list is
// fixed to match. The sweeps hold the device steps that the sweep routines register.

#include "inferium/plugin/program_build/group_model_rewrite.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"
#include "inferium/plugin/device_steps/merge_planned_matmul_groups.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::plugin {

namespace {

// A null node gives -1, which constant_slot_of treats like a node that is not a parameter.
std::int64_t position_in(const graph::model& model, const std::shared_ptr<graph::node_base>& node) {
  return node == nullptr ? -1 : model.parameter_index(node.get());
}

// The instance's source at the slot; a slot past its sources is a general error.
const constant_expression_ptr& source_at(const program_step& step, std::uint64_t slot) {
  INFERIUM_CHECK(slot < step.constant_sources.size(), "an instance step has ", step.constant_sources.size(),
                 " constant sources, none at slot ", slot);
  return step.constant_sources[slot];
}

// Both lists grow together so that one slot number addresses a constant's source and its tensor.
// The tensor stays empty here.
void append_source(program_step& step, constant_expression_ptr source) {
  step.constant_sources.push_back(std::move(source));
  step.constant_tensors.emplace_back();
}

// Runs once before the rewrite starts; the later loops dereference the steps without testing them
// again.
void check_steps(const program_group& group, const std::string& key) {
  for (const program_step* step : group.steps) {
    INFERIUM_CHECK(step != nullptr, "the group \"", key, "\" holds an empty step");
  }
}

}  // namespace

group_rewrite_record init_group_rewrite_record() {
  group_rewrite_record record;
  record.first_build_flag = false;
  record.second_build_flag = true;
  return record;
}

// Assigning a fresh record drops the references to graph nodes that the old one held.
void destroy_group_rewrite_record(group_rewrite_record& record) { record = group_rewrite_record{}; }

// Calls body once for each index below n, possibly from several threads at once and in no fixed
// order. A body may therefore change only the step of its own index; shared values such as slots
// and shapes are just read.
void for_each_instance(std::size_t n, const std::function<void(std::size_t)>& body) {
  const std::size_t workers = std::min<std::size_t>(
      n, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  // Zero instances give zero workers and no call at all; one worker keeps the plain loop and its
  // order.
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  // The indices are cut into contiguous runs whose lengths differ by at most one. For n = 10 and 4
  // workers, q is 3 and longer is 2, so the runs start at 0, 3, 6 and 8 and have lengths 3, 3, 2
  // and 2. When n divides evenly, longer equals workers and each run has q indices.
  const std::size_t q = (n + workers - 1) / workers;
  const std::size_t longer = n - workers * (q - 1);
  tbb::parallel_for(std::size_t{0}, workers, std::size_t{1}, [&](std::size_t c) {
    const std::size_t begin = c <= longer ? c * q : longer * q + (c - longer) * (q - 1);
    const std::size_t count = c < longer ? q : q - 1;
    for (std::size_t i = begin; i < begin + count; ++i) body(i);
  });
}

// The sub-model lists its step inputs first and its constant inputs after them, while a step
// stores sources for the constant inputs only. With 2 step inputs, parameter 5 has slot 3;
// parameters 0 and 1 have no slot and raise the error.
std::uint64_t constant_slot_of(const sub_model_record& sub_model,
                               const std::shared_ptr<graph::node_base>& node) {
  const std::int64_t p = position_in(*sub_model.model, node);
  if (p < 0 || static_cast<std::uint64_t>(p) < sub_model.step_input_count) {
    INFERIUM_THROW("a rewritten input of the sub-model ", sub_model.model->name(), " is ",
                   p < 0 ? "not one of its parameters" : "a step input, not a constant input");
  }
  return static_cast<std::uint64_t>(p) - sub_model.step_input_count;
}

void apply_transpositions(const sub_model_record& sub_model, program_group& group,
                          const group_rewrite_record& record) {
  for (const auto& [parameter, order] : record.transposed_inputs) {
    // The slot is the same for all instances, so it is looked up once, outside the parallel part.
    const std::uint64_t slot = constant_slot_of(sub_model, parameter);
    // The init-capture gives the lambda a real reference to order, because C++17 does not let a
    // lambda capture a structured binding by itself.
    for_each_instance(group.steps.size(), [&, slot, &order = order](std::size_t i) {
      program_step& step = *group.steps[i];
      // The right side is evaluated first, so the range check in source_at runs before the slot is
      // written. The old source becomes the operand of the new expression.
      step.constant_sources[slot] = make_transposition_expression(source_at(step, slot), order);
    });
  }
}

namespace {

// A retyped step input: its value comes from the step before, in the type that step gives, so the
// input keeps that type and a conversion inside the sub-model gives its readers the new one.
void convert_step_input_inside(graph::model& model, const group_rewrite_record& record,
                               const std::shared_ptr<graph::node_base>& parameter) {
  auto* input = dynamic_cast<graph::graph_input_node*>(parameter.get());
  const auto former = record.f16_input_former_types.find(parameter);
  INFERIUM_CHECK(input != nullptr && former != record.f16_input_former_types.end(), "the retyped step input ",
                 parameter->given_name(), " of the sub-model ", model.name(), " has no former element type");
  // The new type must be read before the former one is restored. Read afterwards, it would equal
  // the former type and no conversion would be inserted.
  const core::element_type retyped = parameter->single_output_element_type();
  input->set_declared_element_type(former->second);
  // Revalidating refreshes the output type, so the conversion below is built on the former type.
  // An input that was f32 and was retyped to f16 becomes f32 again, and its readers get f16 from
  // the conversion.
  input->revalidate();
  if (former->second == retyped) return;
  auto conversion = ops::make_element_type_conversion_op(parameter->output_port(0), retyped);
  INFERIUM_CHECK(graph::replace_output_port(parameter->output_port(0), conversion->output_port(0)),
                 "the readers of the retyped step input ", parameter->given_name(), " of the sub-model ",
                 model.name(), " cannot read its conversion");
}

}  // namespace

void apply_conversions(const sub_model_record& sub_model, program_group& group,
                       const group_rewrite_record& record) {
  for (const auto& parameter : record.f16_inputs) {
    const std::int64_t position = position_in(*sub_model.model, parameter);
    // A step input has no constant source to wrap, so its conversion goes into the sub-model. A
    // position of -1 falls through to constant_slot_of, which raises the error.
    if (position >= 0 && static_cast<std::uint64_t>(position) < sub_model.step_input_count) {
      convert_step_input_inside(*sub_model.model, record, parameter);
      continue;
    }
    const std::uint64_t slot = constant_slot_of(sub_model, parameter);
    for_each_instance(group.steps.size(), [&, slot](std::size_t i) {
      program_step& step = *group.steps[i];
      step.constant_sources[slot] =
          make_conversion_expression(source_at(step, slot), group_conversion_element_type);
    });
  }
}

// Sources and parameters are matched by position, and the order of the steps protects that. New
// sources are appended while the old slots still hold, the parameters are added in the same order,
// and the replaced entries are then dropped from both sides. Only after that are final positions
// read. The optional final rewrite wraps sources in place and neither adds nor drops one.
void rewrite_group_model(program_build_context& context, const std::string& key) {
  sub_model_record& sub_model = context.program.sub_models.at(key);
  program_group& group = context.groups.at(key);
  INFERIUM_CHECK(sub_model.model != nullptr, "the sub-model of group \"", key, "\" holds no model");
  check_steps(group, key);
  graph::model& model = *sub_model.model;
  INFERIUM_TRACE(4, "rewriting the sub-model of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;

  group_rewrite_record record = make_first_repack_plan(context.options, sub_model.chunking);
  // The sweeps, then the merge of the planned multiply groups over the axes the option selects.
  run_first_repack_sweeps(sub_model.model, context.options, record);

  program_node_list added;
  program_node_list removed;
  // Holds parameter positions, not slots, all taken before the parameter list changes. Being a
  // set, it tolerates a part that is used by more than one new input.
  std::set<std::uint64_t> removed_positions;
  const std::size_t n = group.steps.size();

  for (const auto& [made, joined] : record.concatenated_inputs) {
    const auto& [parts, axis] = joined;
    // The order of added must equal the order in which sources are appended to the steps: joined
    // inputs, then decompressed ones, then the gathered one.
    added.push_back(made);
    std::vector<std::uint64_t> slots;
    for (const auto& part : parts) {
      const std::uint64_t slot = constant_slot_of(sub_model, part);
      removed.push_back(part);
      slots.push_back(slot);
      removed_positions.insert(slot + sub_model.step_input_count);
    }
    if (slots.empty()) continue;
    for_each_instance(n, [&, &axis = axis](std::size_t i) {
      program_step& step = *group.steps[i];
      std::vector<constant_expression_ptr> sources;
      // Appending puts new sources at the end, so the slots of the parts stay valid from one
      // joined input to the next. The sources are collected in the order of the parts, which fixes
      // their order along the axis.
      for (std::uint64_t slot : slots) sources.push_back(source_at(step, slot));
      append_source(step, make_concatenation_expression(std::move(sources), axis));
    });
  }

  for (const auto& [made, parts] : record.flattened_inputs) {
    INFERIUM_CHECK(parts.first != nullptr && parts.third != nullptr, "a decompressed input of group \"", key,
                   "\" lacks its weights or its scale");
    const std::uint64_t weights = constant_slot_of(sub_model, parts.first);
    const std::uint64_t scale = constant_slot_of(sub_model, parts.third);
    // The zero point is the optional part; without it the expression receives a null source and
    // the placeholder slot 0 is not read.
    const bool has_zero_point = parts.second != nullptr;
    const std::uint64_t zero_point = has_zero_point ? constant_slot_of(sub_model, parts.second) : 0;
    added.push_back(made);
    for (const auto& part : {parts.first, parts.third, parts.second}) {
      if (part == nullptr) continue;
      removed.push_back(part);
      removed_positions.insert(constant_slot_of(sub_model, part) + sub_model.step_input_count);
    }
    const core::element_type type = made->output_port(0).element_type();
    const core::static_shape shape = made->single_output_static_shape();
    for_each_instance(n, [&](std::size_t i) {
      program_step& step = *group.steps[i];
      append_source(step,
                    make_decompression_expression(source_at(step, weights),
                                                  has_zero_point ? source_at(step, zero_point) : nullptr,
                                                  source_at(step, scale), type, shape));
    });
  }

  // Must run while the parameter list is still the one the slots were counted from:
  // constant_slot_of raises an error for a new input that is not yet a parameter.
  apply_conversions(sub_model, group, record);

  if (record.gathered_input) {
    const auto& gathered = record.gathered_input->first;
    INFERIUM_CHECK(gathered != nullptr, "the gathered input of group \"", key, "\" is empty");
    added.push_back(gathered);
    const core::element_type type = gathered->output_port(0).element_type();
    const core::static_shape shape = gathered->single_output_static_shape();
    for_each_instance(n, [&](std::size_t i) {
      program_step& step = *group.steps[i];
      // This is the reverse of append_source: the tensor is allocated now, one for each instance,
      // and the source stays empty because no constant expression produces the gathered rows.
      step.constant_tensors.push_back(
          core::tensor_handle_allocate(type, shape, core::make_default_allocator()));
      step.constant_sources.emplace_back();
    });
  }

  graph::parameter_list new_parameters;
  for (const auto& node : added) {
    auto input = std::dynamic_pointer_cast<graph::graph_input_node>(node);
    INFERIUM_CHECK(input != nullptr, "a new input of the sub-model of group \"", key,
                   "\" is not a graph input");
    new_parameters.push_back(std::move(input));
  }
  model.add_parameters(new_parameters);

  for (program_step* step : group.steps) {
    if (step->constant_sources.empty()) continue;
    std::vector<constant_expression_ptr> sources;
    std::vector<core::tensor_handle> tensors;
    // Dropping the replaced slots shifts the rest just as removing the parameters does. With one
    // step input and sources A, B, W, AB, where AB joins A and B, the removed positions are 1 and
    // 2. The step keeps W and AB, matching the remaining constant parameters.
    for (std::size_t i = 0; i < step->constant_sources.size(); ++i) {
      if (removed_positions.count(sub_model.step_input_count + i) != 0) continue;
      sources.push_back(step->constant_sources[i]);
      // A slot without a tensor gets an empty handle, so both lists end with the same length.
      tensors.push_back(i < step->constant_tensors.size() ? step->constant_tensors[i]
                                                          : core::tensor_handle{});
    }
    step->constant_sources = std::move(sources);
    step->constant_tensors = std::move(tensors);
  }

  // Removal comes after all slot lookups on the old list, because each removal moves the
  // parameters behind it.
  for (const auto& node : removed) model.remove_parameter(node.get());
  model.validate();
  sub_model.parameter_count = model.parameters().size();

  // These positions are looked up only now, when additions and removals are done; earlier values
  // would point at the wrong parameters. They count from the first step input, unlike constant
  // slots.
  if (record.gathered_input) {
    const std::int64_t gathered = position_in(model, record.gathered_input->first);
    const std::int64_t table = position_in(model, record.gathered_input->second);
    const std::int64_t ids = position_in(model, record.gathered_input->third);
    for (program_step* step : group.steps) {
      step->gathered_input = gathered;
      step->gather_table_input = table;
      step->gather_ids_input = ids;
    }
  }
  destroy_group_rewrite_record(record);

  // The sub-model and the sources already agree at this point, so leaving here gives a complete
  // result.
  if (!final_repack_requested(context.options)) {
    INFERIUM_TRACE(4, "no final rewrite of group \"", key, "\" of ", context.model->name());
    return;
  }
  INFERIUM_TRACE(4, "final rewrite of group \"", key, "\" of ", context.model->name());
  trace_indent_guard final_indent;
  group_rewrite_record final_record = make_final_repack_plan(context.options, sub_model.chunking);
  run_final_repack_sweep(sub_model.model, final_record);
  // The model is validated after the sweep and before the source changes, because the calls below
  // look up parameters in the model as the sweep left it.
  transformations::model_validation_step validation;
  validation.run_on_model(sub_model.model);
  // For an input that is both transposed and retyped, this order puts the conversion around the
  // transposition.
  apply_transpositions(sub_model, group, final_record);
  apply_conversions(sub_model, group, final_record);
  // Conversions of retyped step inputs were added inside the sub-model.
  sub_model.model->validate();
  INFERIUM_TRACE(4, trace_section_end_text);
  destroy_group_rewrite_record(final_record);
}

}  // namespace inferium::plugin
