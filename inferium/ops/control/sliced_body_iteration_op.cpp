/*
 * Implements a body model that is run repeatedly over parts of its inputs. Validation goes from
 * the input descriptions to the body parameters' shapes, then revalidates the body's nodes, and
 * last derives the output shapes. The iteration count it learns on the way is shared state: it
 * scales the joined outputs, and host evaluation falls back on it when no input is sliced.
 * Evaluation cuts the sliced inputs up front, runs the body in a loop while gathering its results,
 * and assembles the outputs afterwards. Body, descriptions and inputs must therefore be in place
 * before validation.
 */
#include "inferium/ops/control/sliced_body_iteration_op.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/block_copy.hpp"
#include "inferium/ops/reference/loop_body_evaluation.hpp"

namespace inferium::ops {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Saturating length x count for a joined dimension.
std::int64_t saturating_multiply(std::int64_t length, std::int64_t count) {
  // Zero is answered first, which also keeps the division below from dividing by zero. Neither
  // argument may be negative, so the caller handles an unknown count of -1 itself.
  if (length == 0 || count == 0) return 0;
  // Dividing tests for overflow without causing it: for length 4 and count 2^62 the quotient is 1,
  // 4 exceeds it, and the result is the 64-bit maximum.
  if (length > int64_max / count) return int64_max;
  return length * count;
}

// Bytes of one element of a type that host evaluation copies as raw bytes.
std::uint64_t plain_element_size(core::element_type type) {
  // The width must also be above 0 because a zero width would pass the modulo test. Types packed
  // below a byte are refused since offsets here are whole bytes.
  INFERIUM_CHECK(type != core::element_type_string && core::element_type_bit_width(type) % 8 == 0 &&
                     core::element_type_bit_width(type) > 0,
                 "Sliced body iteration evaluates whole-byte element types only, not ", type);
  return core::element_type_byte_size(type);
}

// Part `index` (of `part` elements along `axis`, first element `first`) of the source as a new tensor.
core::tensor_handle copy_part(const core::tensor_handle& source, std::uint64_t axis, std::uint64_t first,
                              std::uint64_t part) {
  const core::element_type type = core::tensor_handle_element_type(source);
  const std::uint64_t size = plain_element_size(type);
  INFERIUM_CHECK(core::tensor_handle_is_dense(source), "Sliced body iteration slices dense tensors only");
  core::static_shape shape = core::tensor_handle_shape(source);
  const std::uint64_t length = shape[axis];
  // The copy treats the tensor as `outer` blocks of `length` rows of `inner` bytes. For a 4-byte
  // type, shape {2, 6, 3}, axis 1, first 2 and part 2, outer is 2 and inner is 12, so 24 bytes are
  // copied from offset 24 and 24 more from offset 96.
  std::uint64_t outer = 1;
  for (std::uint64_t i = 0; i < axis; ++i) outer *= shape[i];
  std::uint64_t inner = size;
  for (std::uint64_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
  // The source length was read before this line overwrites the axis. The source is still stepped
  // by its full length while the new tensor is packed by `part`.
  shape[axis] = part;
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  const auto* from = static_cast<const std::uint8_t*>(core::tensor_handle_data(source));
  auto* to = static_cast<std::uint8_t*>(core::tensor_handle_data(t));
  for (std::uint64_t o = 0; o < outer; ++o) {
    // The caller must ensure that first + part stays within the axis length, because no bound is
    // checked here.
    std::memcpy(to + o * part * inner, from + (o * length + first) * inner, part * inner);
  }
  return t;
}

}  // namespace

// An empty node pointer gives null as well, so callers need a single test.
std::shared_ptr<sliced_body_iteration_op> as_sliced_body_iteration_op(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<sliced_body_iteration_op>(node);
}

// Walks depth first from the results with an explicit stack instead of recursion, so a deep body
// does not use up the call stack. A node stays on the stack until all its sources are visited and
// is revalidated only then, which lets it see their updated types and shapes. The body must be
// free of cycles for the walk to end.
void sliced_body_iteration_op::revalidate_body_in_order() {
  graph::model& model = *body(0);
  std::vector<graph::node_base*> stack;
  for (const auto& result : model.results()) stack.push_back(result.get());
  // Results are pushed in order, so the first result sits at the bottom and the last on top.
  std::unordered_set<const graph::node_base*> visited;
  while (!stack.empty()) {
    graph::node_base* n = stack.back();
    // A node that feeds several others can be pushed more than once before it is handled. The
    // later copies are dropped here, which keeps revalidation to once per node.
    if (visited.count(n) != 0) {
      stack.pop_back();
      continue;
    }
    // The cast also matches classes derived from this one. The test comes before the node's
    // sources are pushed, but nodes revalidated earlier in the walk keep their new state.
    INFERIUM_CHECK(dynamic_cast<sliced_body_iteration_op*>(n) == nullptr,
                   "A sliced body iteration inside the body of another is not supported");
    bool pushed = false;
    // Inputs are pushed from last to first, so input 0 ends on top and its branch is finished
    // first.
    for (std::uint64_t i = n->input_count(); i-- > 0;) {
      graph::node_base* source = n->input_source_node_ptr(i);
      if (source != nullptr && visited.count(source) == 0) {
        stack.push_back(source);
        pushed = true;
      }
    }
    // Nothing was pushed, so every connected source has been revalidated already or the node has
    // none.
    if (!pushed) {
      visited.insert(n);
      n->revalidate();
      stack.pop_back();
    }
  }
}

void sliced_body_iteration_op::infer_iteration_count_from_outputs() {
  // A count that is already known wins over the output descriptions.
  if (num_iterations != -1) return;
  for (const auto& d : input_descriptions()[0]) {
    // With a sliced input present the count depends on that input's length. If it is still unknown
    // here, that length is not static, and the outputs are not used to guess it.
    if (description_as<sliced_input_description>(d.get()) != nullptr) return;
  }
  for (const auto& d : output_descriptions()[0]) {
    if (const auto* concat = description_as<concat_output_description>(d.get())) {
      INFERIUM_NODE_CHECK(*this, concat->part_size >= 1, "The joined output ", concat->output_index,
                          " has a part size of ", concat->part_size, "; it must be at least 1");
      // The subtraction is done in 128 bits because end - start can exceed 64 bits. Bounds 0 and
      // 10 with part size 2 give 5 iterations, as do bounds 10 and 0.
      const __int128 distance = static_cast<__int128>(concat->end) - concat->start;
      const __int128 count = (distance < 0 ? -distance : distance) / concat->part_size;
      INFERIUM_NODE_CHECK(*this, count <= int64_max, "The joined output ", concat->output_index,
                          " spans more iterations than 64 bits hold");
      // The first joined output settles the count, and later ones are not compared with it.
      num_iterations = static_cast<std::int64_t>(count);
      return;
    }
  }
}

// Works in a fixed order: configuration checks, parameter shapes, body revalidation, iteration
// count, output types. Each stage reads what the earlier ones wrote. A check that fails midway
// leaves the parameter shapes and the count changed so far.
void sliced_body_iteration_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, body_count() == 1, "The operation needs exactly one body, not ", body_count());
  INFERIUM_NODE_CHECK(*this, input_descriptions().size() == 1,
                      "The operation needs one input description list");
  INFERIUM_NODE_CHECK(*this, output_descriptions().size() == 1,
                      "The operation needs one output description list");
  const input_description_list& inputs = input_descriptions()[0];
  const output_description_list& outputs = output_descriptions()[0];
  INFERIUM_NODE_CHECK(*this, inputs.size() == input_count(), "The operation has ", input_count(),
                      " inputs but ", inputs.size(), " input descriptions");
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr, "The body is not set");
  graph::model& model = *body(0);

  // Forgets the count of an earlier validation. Otherwise a sliced axis that has since become
  // dynamic would keep the old number, and the inference from outputs would return early.
  num_iterations = -1;
  for (const auto& d : inputs) {
    INFERIUM_NODE_CHECK(*this, d->input_index < input_count(), "An input description names input ",
                        d->input_index, " of ", input_count());
    INFERIUM_NODE_CHECK(*this, d->body_parameter_index < model.parameters().size(),
                        "An input description names body parameter ", d->body_parameter_index, " of ",
                        model.parameters().size());
    graph::graph_input_node& parameter = *model.parameters()[d->body_parameter_index];
    const core::partial_shape& source = input_partial_shape(d->input_index);
    if (const auto* sliced = description_as<sliced_input_description>(d.get())) {
      INFERIUM_NODE_CHECK(*this, sliced->part_size >= 1, "The sliced input ", d->input_index,
                          " has a part size of ", sliced->part_size, "; it must be at least 1");
      // Without a rank the axis cannot be located, so the parameter becomes fully dynamic and this
      // input contributes no count.
      if (!core::partial_shape_rank_is_static(source)) {
        parameter.set_shape_checked(core::partial_shape_make_dynamic());
        continue;
      }
      const std::int64_t axis =
          graph::normalize_axis_checked(sliced->axis, core::partial_shape_rank(source), this);
      core::partial_shape part = source;
      // The body sees the input's shape with only the sliced axis changed: {10, 3} cut along axis
      // 0 with part size 2 gives the parameter {2, 3}.
      core::partial_shape_at_mutable(part, axis) = core::dimension_from_length(sliced->part_size);
      parameter.set_shape_checked(part);
      const core::dimension& along = core::partial_shape_at(source, axis);
      if (core::dimension_is_static(along)) {
        const std::int64_t length = core::dimension_length(along);
        // Negative bounds count from the end of the axis, and both bounds are inclusive, hence the
        // + 1 in the span. Length 10, start 0, end -1 and part size 2 become b = 0, e = 9, span 10
        // and 5 iterations. Start -1 with end 0 gives the same count.
        const __int128 b = sliced->start < 0 ? static_cast<__int128>(sliced->start) + length : sliced->start;
        const __int128 e = sliced->end < 0 ? static_cast<__int128>(sliced->end) + length : sliced->end;
        const __int128 span = (e - b < 0 ? b - e : e - b) + 1;
        const __int128 count = span / sliced->part_size;
        INFERIUM_NODE_CHECK(*this, count <= int64_max, "The sliced input ", d->input_index,
                            " spans more iterations than 64 bits hold");
        // When several sliced inputs have static lengths, the last one sets the count. Evaluation
        // is where the counts of different inputs are compared.
        num_iterations = static_cast<std::int64_t>(count);
      }
    } else if (const auto* merged = description_as<merged_input_description>(d.get())) {
      INFERIUM_NODE_CHECK(*this, merged->body_result_index < model.result_count(),
                          "A merged input names body result ", merged->body_result_index, " of ",
                          model.result_count());
      // The parameter takes the shape of the initial value, which is what the first iteration
      // receives.
      parameter.set_shape_checked(source);
    } else if (description_as<invariant_input_description>(d.get()) != nullptr) {
      parameter.set_shape_checked(source);
    }
  }

  // The parameter shapes have to be final before this call, since the body's nodes derive their
  // own from them. The result shapes it produces are read in the output loop below.
  revalidate_body_in_order();
  infer_iteration_count_from_outputs();

  // All output descriptions are checked before the next loop changes any output.
  for (const auto& d : outputs) {
    // Every output has one description, so an index at or beyond their number cannot be right; it
    // is refused before it could create that many outputs.
    INFERIUM_NODE_CHECK(*this, d->output_index < outputs.size(), "An output description names output ",
                        d->output_index, " of ", outputs.size(), " described outputs");
    INFERIUM_NODE_CHECK(*this, d->body_result_index < model.result_count(),
                        "An output description names body result ", d->body_result_index, " of ",
                        model.result_count());
  }
  for (const auto& d : outputs) {
    const graph::result_node& result = *model.results()[d->body_result_index];
    const core::element_type type = result.input_element_type(0);
    core::partial_shape shape = result.input_partial_shape(0);
    const std::uint64_t o = d->output_index;
    // Outputs are created on demand, so the descriptions may name them in any order.
    if (o >= output_count()) set_output_count(o + 1);
    if (const auto* concat = description_as<concat_output_description>(d.get())) {
      INFERIUM_NODE_CHECK(*this, concat->part_size >= 1, "The joined output ", o, " has a part size of ",
                          concat->part_size, "; it must be at least 1");
      // This dynamic shape remains when the body value has no static rank; otherwise it is
      // replaced below.
      set_output_type(o, type, core::partial_shape_make_dynamic());
      if (core::partial_shape_rank_is_static(shape)) {
        if (core::partial_shape_static_rank(shape) == 0) {
          INFERIUM_NODE_CHECK(*this, concat->axis == 0,
                              "A scalar body value is joined along axis 0 only; output ", o, " names axis ",
                              concat->axis);
          // A scalar has no axis to join along, so it is treated as a one-dimensional value whose
          // single dimension is filled in below.
          shape = core::partial_shape_from_dimension_list({core::dimension{}});
        }
        const std::int64_t axis =
            graph::normalize_axis_checked(concat->axis, core::partial_shape_rank(shape), this);
        // Each iteration adds one part: part size 2 over 5 iterations gives length 10. An unknown
        // count must be tested first, as multiplying by -1 would give a negative length.
        core::partial_shape_at_mutable(shape, axis) =
            num_iterations == -1
                ? core::dimension{}
                : core::dimension_from_length(saturating_multiply(concat->part_size, num_iterations));
        set_output_type(o, type, shape);
      }
    } else if (description_as<body_output_description>(d.get()) != nullptr) {
      set_output_type(o, type, shape);
    }
  }
  // Compared after the loop because the loop may have added outputs. Two descriptions that both
  // name output 0 of a node without outputs leave one output against two descriptions and fail
  // here.
  INFERIUM_NODE_CHECK(*this, outputs.size() == output_count(), "The operation has ", output_count(),
                      " outputs but ", outputs.size(), " output descriptions");
}

bool sliced_body_iteration_op::evaluate_on_host(graph::tensor_list& outputs,
                                                const graph::tensor_list& inputs) const {
  return evaluate_on_host_with_context(outputs, inputs, core::property_map{});
}

// Runs in three phases: sort the inputs by description kind, iterate the body, then build each
// output. The iteration count comes from the actual tensor shapes when an input is sliced, so
// evaluation also works where validation saw a dynamic length.
bool sliced_body_iteration_op::evaluate_on_host_with_context(graph::tensor_list& outputs,
                                                             const graph::tensor_list& inputs,
                                                             const core::property_map& outer_context) const {
  INFERIUM_NODE_CHECK(*this, body(0) != nullptr, "The body is not set");
  INFERIUM_NODE_CHECK(*this, inputs.size() == input_count() && outputs.size() == output_count(),
                      "Evaluation takes ", input_count(), " inputs and ", output_count(), " outputs, not ",
                      inputs.size(), " and ", outputs.size());
  graph::model& model = *body(0);
  graph::tensor_list body_inputs(model.parameters().size());
  // Filled while the inputs are sorted and used after each body run to carry results into the next
  // one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> back_edges;  // parameter, body result
  struct sliced_input {
    std::uint64_t parameter;
    graph::tensor_list parts;
  };
  std::vector<sliced_input> sliced;
  std::int64_t iterations = -1;
  for (const auto& d : input_descriptions()[0]) {
    INFERIUM_NODE_CHECK(*this, d->input_index < inputs.size() && d->body_parameter_index < body_inputs.size(),
                        "An input description names input ", d->input_index, " or parameter ",
                        d->body_parameter_index, " outside the lists");
    const core::tensor_handle& value = inputs[d->input_index];
    if (const auto* s = description_as<sliced_input_description>(d.get())) {
      // The stride's sign only picks the direction; its size must equal the part size, so parts
      // neither overlap nor leave gaps.
      INFERIUM_NODE_CHECK(
          *this, s->part_size >= 1 && (s->stride == s->part_size || s->stride == -s->part_size),
          "Evaluation cuts consecutive parts: the stride must be plus or minus the part size ", s->part_size,
          ", not ", s->stride);
      const core::static_shape& shape = core::tensor_handle_shape(value);
      const auto rank = static_cast<std::int64_t>(shape.size());
      INFERIUM_NODE_CHECK(*this, s->axis >= -rank && s->axis < rank, "The slicing axis ", s->axis,
                          " is outside rank ", rank);
      const auto axis = static_cast<std::uint64_t>(s->axis < 0 ? s->axis + rank : s->axis);
      const auto length = static_cast<std::int64_t>(shape[axis]);
      const std::int64_t b = s->start < 0 ? s->start + length : s->start;
      const std::int64_t e = s->end < 0 ? s->end + length : s->end;
      const std::int64_t low = std::min(b, e);
      const std::int64_t high = std::max(b, e);
      INFERIUM_NODE_CHECK(*this, low >= 0 && high < length, "The slice bounds ", s->start, " and ", s->end,
                          " lie outside the axis length ", length);
      // Only whole parts count. Length 7 with part size 2 gives 3 parts, and one element is left
      // unused.
      const std::int64_t count = (high - low + 1) / s->part_size;
      INFERIUM_NODE_CHECK(*this, iterations == -1 || iterations == count, "Sliced inputs give ", iterations,
                          " and ", count, " iterations");
      // Kept so that the next sliced input is compared with it.
      iterations = count;
      sliced_input entry{d->body_parameter_index, {}};
      for (std::int64_t j = 0; j < count; ++j) {
        // A positive stride starts at the low bound, a negative one ends its first part at the
        // high bound. For length 7 and part size 2 the parts start at 0, 2, 4 going forward and at
        // 5, 3, 1 going backward. Elements within a part keep their order in both directions.
        const std::int64_t first = s->stride > 0 ? low + j * s->part_size : high + 1 - (j + 1) * s->part_size;
        // All parts are copied before the first iteration, so the sliced data is held in memory a
        // second time during the loop.
        entry.parts.push_back(copy_part(value, axis, static_cast<std::uint64_t>(first),
                                        static_cast<std::uint64_t>(s->part_size)));
      }
      sliced.push_back(std::move(entry));
    } else if (const auto* m = description_as<merged_input_description>(d.get())) {
      // The outer input is only the value for the first iteration; the recorded back edge replaces
      // it after each body run.
      body_inputs[d->body_parameter_index] = value;
      back_edges.emplace_back(d->body_parameter_index, m->body_result_index);
    } else {
      // An invariant value is placed once and stays in its slot for the whole loop.
      body_inputs[d->body_parameter_index] = value;
    }
  }
  // Without a sliced input there is no length to count from, so the number found by validation is
  // used.
  if (iterations == -1) iterations = num_iterations;
  // Zero is refused too, for example when the part size is larger than the sliced span: no body
  // run would mean no value for any output.
  INFERIUM_NODE_CHECK(*this, iterations >= 1, "Evaluation needs a known number of iterations, not ",
                      iterations);

  std::vector<graph::tensor_list> collected(outputs.size());
  graph::tensor_list body_outputs;
  core::property_map context = outer_context;
  for (std::int64_t k = 0; k < iterations; ++k) {
    // Only the sliced parameters are refilled here; merged ones were updated at the end of the
    // previous iteration.
    for (const sliced_input& s : sliced) body_inputs[s.parameter] = s.parts[static_cast<std::size_t>(k)];
    body_model_evaluate(model, body_outputs, body_inputs, context);
    for (const auto& d : output_descriptions()[0]) {
      INFERIUM_NODE_CHECK(*this,
                          d->body_result_index < body_outputs.size() && d->output_index < outputs.size(),
                          "An output description names body result ", d->body_result_index, " or output ",
                          d->output_index, " outside the lists");
      const auto* single = description_as<body_output_description>(d.get());
      // Joined outputs gather a value from every iteration. A single-value output with iteration
      // -1 gathers them all as well and later takes the last; with a specific iteration it gathers
      // just that one.
      if (single == nullptr || single->iteration == -1 || single->iteration == k) {
        collected[d->output_index].push_back(body_outputs[d->body_result_index]);
      }
    }
    // Runs after the outputs were gathered and reads only body results, never other parameters.
    // Two merged inputs that exchange results 0 and 1 therefore work in either order.
    for (const auto& [parameter, result] : back_edges) {
      INFERIUM_NODE_CHECK(*this, result < body_outputs.size(), "A merged input names body result ", result);
      body_inputs[parameter] = body_outputs[result];
    }
  }

  for (const auto& d : output_descriptions()[0]) {
    core::tensor_handle& outer = outputs[d->output_index];
    const graph::tensor_list& values = collected[d->output_index];
    // Catches a description that asks for an iteration beyond the last, such as iteration 5 of 5,
    // since numbering starts at 0.
    INFERIUM_NODE_CHECK(*this, !values.empty(), "Output ", d->output_index, " received no body value");
    const auto* concat = description_as<concat_output_description>(d.get());
    if (concat == nullptr) {
      // The last gathered value is either the one requested iteration or, for -1, the final one.
      core::tensor_handle_copy_into(values.back(), outer);
      continue;
    }
    std::vector<core::static_shape> shapes;
    std::vector<const void*> data;
    for (const core::tensor_handle& t : values) {
      // The join copies raw bytes without conversion, so the types must match exactly.
      INFERIUM_NODE_CHECK(*this,
                          core::tensor_handle_element_type(t) == core::tensor_handle_element_type(outer),
                          "A joined output and its body value differ in element type");
      core::static_shape shape = core::tensor_handle_shape(t);
      // Scalars are joined as one-element vectors, matching validation: five of them make an
      // output of shape {5}.
      if (shape.empty()) shape = {1};
      shapes.push_back(shape);
      data.push_back(core::tensor_handle_data(t));
    }
    // A negative stride places the first iteration's value at the end. Shapes and data pointers
    // are reversed together because they are paired by position.
    if (concat->stride < 0) {
      std::reverse(shapes.begin(), shapes.end());
      std::reverse(data.begin(), data.end());
    }
    core::static_shape out_shape = shapes.front();
    const auto rank = static_cast<std::int64_t>(out_shape.size());
    INFERIUM_NODE_CHECK(*this, concat->axis >= -rank && concat->axis < rank, "The joining axis ",
                        concat->axis, " is outside rank ", rank);
    const auto axis = static_cast<std::uint64_t>(concat->axis < 0 ? concat->axis + rank : concat->axis);
    out_shape[axis] = 0;
    // Lengths along the axis are summed from the actual values rather than taken from the part
    // size: shapes {2, 3} and {2, 3} on axis 1 give {2, 6}. The other dimensions come from the
    // first shape in the list.
    for (const core::static_shape& s : shapes) out_shape[axis] += s.at(axis);
    // The shape is set before the data pointer is fetched below, so the pointer is taken from the
    // output at its final size.
    core::tensor_handle_set_shape(outer, out_shape);
    const core::element_type type = core::tensor_handle_element_type(outer);
    concatenation_copy(data, core::tensor_handle_data(outer), shapes, out_shape, axis,
                       plain_element_size(type), core::element_type_undefined);
  }
  return true;
}

graph::node_ptr sliced_body_iteration_op::clone_on_inputs(const graph::output_port_list& new_inputs) const {
  auto copy = std::make_shared<sliced_body_iteration_op>();
  copy->set_input_sources(new_inputs);
  copy->set_output_count(body_count());
  copy->num_iterations = num_iterations;
  // The body is cloned rather than shared because validating the copy writes new parameter shapes
  // into its body, which would otherwise change this node's body too.
  copy->set_first_body(body(0) ? graph::model_clone(*body(0)) : nullptr);
  // Each description is copied as well, so editing the clone's lists leaves this node's untouched.
  for (const auto& d : input_descriptions()[0]) copy->input_descriptions()[0].push_back(d->copy());
  for (const auto& d : output_descriptions()[0]) copy->output_descriptions()[0].push_back(d->copy());
  // Validation comes last, as it reads the inputs, the body and both description lists set above.
  copy->run_validation();
  return copy;
}

bool sliced_body_iteration_op::visit_attributes(core::attribute_visitor& visitor) {
  // Checked first because the lines below index element 0 of the body and of each list.
  INFERIUM_NODE_CHECK(
      *this, body_count() == 1 && input_descriptions().size() == 1 && output_descriptions().size() == 1,
      "The operation visits one body with its description lists");
  visit_body_model_attribute(visitor, sliced_body_iteration_body_name, body(0));
  visit_input_description_list(visitor, sliced_body_iteration_input_descriptions_name,
                               input_descriptions()[0]);
  visit_output_description_list(visitor, sliced_body_iteration_output_descriptions_name,
                                output_descriptions()[0]);
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(sliced_body_iteration_op, inferium::ops::sliced_body_iteration_op)
