// Step 11 of the first chain: a chunked group's sub-model gets the dimension its results share
// (index 1 of rank-3 results) fixed to the size an option gives, by reshaping the step inputs
// that carry that dimension.

#include "inferium/plugin/program_build/shared_dimension_reshape.hpp"

#include <cstdint>
#include <map>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/layer_records.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/steps/model_reshape.hpp"

namespace inferium::plugin {

namespace {

// The rank of the results whose dimension 1 is shared.
constexpr std::size_t shared_result_rank = 3;

}  // namespace

// Takes dimension 1 of the first result as the candidate size and requires it of all results:
// shapes [1,256,64] and [4,256,32] share 256, while [1,256,64] and [1,128,64] share nothing. The
// early returns leave record.reshape untouched.
void find_reshape_inputs(sub_model_record& record) {
  if (record.kind != chunking_kind_text) {
    INFERIUM_THROW("the shared-dimension analysis needs a sub-model of the ", chunking_kind_text,
                   " kind, not \"", record.kind, "\"");
  }
  INFERIUM_CHECK(record.model != nullptr, "the sub-model record holds no model");
  const graph::model& model = *record.model;
  if (model.results().empty()) INFERIUM_THROW("the sub-model ", model.name(), " has no result to analyse");
  const core::static_shape first = model.results().front()->single_output_static_shape();
  // The rank is tested first because first[1] is read right after. A size of 1 or less is not
  // treated as shared.
  if (first.size() != shared_result_rank || first[1] <= 1) return;
  for (const auto& result : model.results()) {
    const core::static_shape& shape = result->single_output_static_shape();
    if (shape.size() != shared_result_rank || shape[1] != first[1]) return;
  }
  if (model.parameters().empty()) {
    INFERIUM_THROW("the sub-model ", model.name(), " shares a result dimension but has no parameter");
  }
  sub_model_reshape_data data;
  data.value = first[1];
  // Only the leading parameters, up to step_input_count, are considered; the minimum keeps the
  // loop inside the list when the count is larger.
  const std::size_t step_inputs =
      std::min<std::size_t>(static_cast<std::size_t>(record.step_input_count), model.parameters().size());
  for (std::size_t p = 0; p < step_inputs; ++p) {
    const auto& parameter = model.parameters()[p];
    const core::static_shape& shape = parameter->single_output_static_shape();
    for (std::size_t d = 0; d < shape.size(); ++d) {
      // The match is by size alone, and the break keeps the first one: with a shared size of 256,
      // a parameter shaped [256,256] yields the single entry d = 0.
      if (shape[d] != data.value) continue;
      data.entries.emplace_back(parameter, d);
      break;
    }
  }
  record.reshape = std::move(data);
}

// Runs the analysis, then fixes the found dimensions to the size from the options. An unknown key
// raises std::out_of_range.
void reshape_group_model(program_build_context& context, const std::string& key) {
  sub_model_record& record = context.program.sub_models.at(key);
  // The kind is tested here because the analysis raises an error for any other kind, whereas such
  // a group should simply pass through.
  if (!get_typed_option<subgraph_reshape_option>(context.options) || record.kind != chunking_kind_text) {
    INFERIUM_TRACE(4, "group \"", key, "\" of ", context.model->name(), " is not reshaped");
    return;
  }
  INFERIUM_TRACE(4, "reshaping the shared dimension of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  find_reshape_inputs(record);
  if (!record.reshape) {
    INFERIUM_TRACE(2, "the results of group \"", key, "\" share no dimension to reshape");
    return;
  }
  INFERIUM_TRACE(4, "the results share the size ", record.reshape->value);
  record.reshape->target = get_typed_option<subgraph_reshape_value_option>(context.options);
  if (record.reshape->target == 0) {
    INFERIUM_TRACE(2, "the reshape size of group \"", key, "\" is 0: the sub-model keeps its shapes");
    // Dropping the data keeps the record consistent: reshape data stays only on a record whose
    // model was actually reshaped.
    record.reshape.reset();
    return;
  }
  transformations::port_shape_map shapes;
  for (const auto& [node, d] : record.reshape->entries) {
    // Changes a copy of the shape in one dimension: with target 1 and d = 1, [1,256,64] becomes
    // [1,1,64]. Each entry has its own parameter, so no later entry overwrites an earlier shape.
    core::static_shape shape = node->single_output_static_shape();
    shape[d] = record.reshape->target;
    shapes[node->output_port(0)] = core::partial_shape_from_static_shape(shape);
  }
  transformations::model_reshape(*record.model, shapes);
  INFERIUM_TRACE(4, "reshaped to ", record.reshape->target);
}

}  // namespace inferium::plugin
