/*
 * Runs a loop whose body is a model of its own. Body inputs are filled from the outer inputs, the
 * body is evaluated until its condition result or the trip count ends the loop, and merged results
 * are fed back between iterations. Outer input 0 is the trip count and outer input 1 the first
 * condition. Afterwards the outer outputs receive either the last iteration's result or the
 * results of all iterations joined along an axis; a loop without iterations fills them by a
 * separate path.
 */
#include "inferium/ops/reference/loop_body_evaluation.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/reference/block_copy.hpp"

namespace inferium::ops {

namespace {

core::tensor_handle new_tensor(core::element_type type, const core::static_shape& shape) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

// Reads the first byte without looking at the element type, so it expects a condition of one-byte
// elements; a nonzero byte counts as true.
bool first_flag(const core::tensor_handle& t) {
  INFERIUM_CHECK(core::tensor_handle_element_count(t) >= 1, "a loop condition holds no value");
  return *static_cast<const std::uint8_t*>(core::tensor_handle_data(t)) != 0;
}

std::int64_t read_trip_count(const core::tensor_handle& t) {
  const core::element_type type = core::tensor_handle_element_type(t);
  // The type decides how the raw data is read below, so another type has to be refused before the
  // pointer is cast. The sign is passed on, since the caller gives negative counts a meaning.
  if (type != core::element_type_i32 && type != core::element_type_i64) {
    INFERIUM_THROW("the loop trip count must be i32 or i64, not ", type);
  }
  INFERIUM_CHECK(core::tensor_handle_element_count(t) >= 1, "the loop trip count holds no value");
  if (type == core::element_type_i32) return *static_cast<const std::int32_t*>(core::tensor_handle_data(t));
  return *static_cast<const std::int64_t*>(core::tensor_handle_data(t));
}

// The shape of the iteration number: the parameter's own when it is static, else one element.
core::static_shape iteration_shape(const graph::graph_input_node& parameter) {
  const core::partial_shape& shape = parameter.output_partial_shape(0);
  return core::partial_shape_is_static(shape) ? core::partial_shape_to_lengths(shape) : core::static_shape{1};
}

// The iteration number as a fresh tensor of the parameter's type and of iteration_shape: the
// number is never written into a tensor that an outer input shares.
core::tensor_handle iteration_tensor(const graph::graph_input_node& parameter, std::int64_t k) {
  const core::element_type type = parameter.output_element_type(0);
  if (type != core::element_type_i32 && type != core::element_type_i64) {
    INFERIUM_THROW("the loop's iteration parameter must be i32 or i64, not ", type);
  }
  core::tensor_handle t = new_tensor(type, iteration_shape(parameter));
  if (core::tensor_handle_element_count(t) == 0) return t;
  // An i32 parameter receives the low 32 bits of the count, so the number wraps instead of failing
  // once it passes the i32 range.
  if (type == core::element_type_i64) {
    *static_cast<std::int64_t*>(core::tensor_handle_data(t)) = k;
  } else {
    *static_cast<std::int32_t*>(core::tensor_handle_data(t)) =
        static_cast<std::int32_t>(static_cast<std::uint64_t>(k));
  }
  return t;
}

// A loop that runs no iteration (trip count 0 or a false first condition): a last-iteration
// output is the initial value of the carried input that its body result feeds back into; a
// concatenated output is empty (length 0 along its axis, the body result's other lengths).
void loop_outputs_without_iterations(const graph::model& body,
                                     const output_description_list& output_descriptions,
                                     const input_description_list& input_descriptions,
                                     graph::tensor_list& outer_outputs,
                                     const graph::tensor_list& outer_inputs) {
  for (const auto& d : output_descriptions) {
    if (const auto* last = description_as<body_output_description>(d.get())) {
      const merged_input_description* carried = nullptr;
      // Input and output descriptions are linked by the body result index they share. The search
      // does not stop at a match, so the last matching description is the one used.
      for (const auto& in : input_descriptions) {
        const auto* merged = description_as<merged_input_description>(in.get());
        if (merged != nullptr && merged->body_result_index == last->body_result_index) carried = merged;
      }
      if (carried == nullptr) {
        INFERIUM_THROW("a loop that runs no iteration has no value for output ", last->output_index,
                       ": its body result ", last->body_result_index, " is not carried from an input");
      }
      core::tensor_handle_copy_into(outer_inputs.at(carried->input_index),
                                    outer_outputs.at(last->output_index));
    } else if (const auto* joined = description_as<concat_output_description>(d.get())) {
      const core::partial_shape& result_shape =
          body.results().at(joined->body_result_index)->input_partial_shape(0);
      INFERIUM_CHECK(core::partial_shape_rank_is_static(result_shape),
                     "a loop that runs no iteration needs the rank of the concatenated body result ",
                     joined->body_result_index);
      const auto rank = static_cast<std::int64_t>(core::partial_shape_dimensions(result_shape).size());
      INFERIUM_CHECK(joined->axis >= -rank && joined->axis < rank, "the concatenation axis ", joined->axis,
                     " is outside rank ", rank);
      // A negative axis counts from the back: -1 with rank 3 becomes 2. The range check above has
      // to come first.
      const auto axis = static_cast<std::size_t>(graph::normalize_axis_value(joined->axis, rank));
      // The tensor holds no element whatever its other lengths; unknown ones are written as 0.
      core::static_shape shape(static_cast<std::size_t>(rank), 0);
      // The joined axis keeps length 0 even where the body declares a length. A result of shape
      // [2, 3, ?] joined along axis 0 gives [0, 3, 0].
      for (std::size_t i = 0; i < shape.size(); ++i) {
        const core::dimension& length = core::partial_shape_at(result_shape, static_cast<std::int64_t>(i));
        if (i != axis && core::dimension_is_static(length)) shape[i] = core::dimension_length(length);
      }
      core::tensor_handle_set_shape(outer_outputs.at(joined->output_index), shape);
    }
  }
}

}  // namespace

namespace {

// Looks up an optional runner in the context. An entry that is absent or holds another type gives
// null, which callers take as evaluating the model directly. The returned pointer is borrowed: the
// shared pointer in the context keeps the runner alive, so the entry must stay while the pointer
// is in use.
const body_runner* runner_of(const core::property_map& context) {
  const auto found = context.find(body_runner_key);
  if (found == context.end() || !found->second.is<std::shared_ptr<const body_runner>>()) return nullptr;
  return found->second.as<std::shared_ptr<const body_runner>>().get();
}

}  // namespace

// Evaluates the body once, through the runner if the context has one and through the model
// evaluation otherwise. The output list is rebuilt on each call, with one entry per body result in
// result order.
void body_model_evaluate(graph::model& body, graph::tensor_list& outputs, const graph::tensor_list& inputs,
                         core::property_map& context) {
  outputs.clear();
  for (const auto& result : body.results()) {
    const graph::const_output_port port = result->output_port_read_only(0);
    if (core::partial_shape_is_static(port.partial_shape())) {
      outputs.push_back(graph::tensor_handle_from_port(port, core::make_default_allocator()));
    } else {
      // A result without a static shape gets an empty handle. The placeholder keeps the list
      // positions equal to the result indices by which callers look values up.
      outputs.emplace_back();
    }
  }
  if (const body_runner* runner = runner_of(context)) {
    runner->run(body, outputs, inputs);
    return;
  }
  graph::model_evaluate(body, outputs, inputs, context);
}

body_runner::~body_runner() = default;

// The order of the steps matters: parameters are seeded and described inputs assigned, the case
// without iterations returns, sliced inputs are cut up in advance, the iterations run, and the
// outer outputs are written last. Indices from the descriptions go through checked access, so one
// outside its list throws.
void loop_body_evaluate(graph::model& shared_body, const output_description_list& output_descriptions,
                        const input_description_list& input_descriptions, const loop_special_ports& ports,
                        graph::tensor_list& outer_outputs, const graph::tensor_list& outer_inputs,
                        core::property_map& context) {
  // The body model belongs to the operation, which several runs (threads) evaluate at once: a run
  // never changes it. Evaluated node by node, the body must see the shapes of the values it is
  // fed, so when a value fed back takes another shape than its parameter holds, the run goes on
  // with a copy of its own, reshaped and validated. A body runner runs the body as it was
  // validated, whose shapes already take what the iterations feed it, and needs no copy.
  const bool reshapes = runner_of(context) == nullptr;
  std::shared_ptr<graph::model> own_body;
  graph::model* body = &shared_body;
  // The first call clones the shared model and points `body` at the clone, so everything that goes
  // through `body` afterwards uses it. Later calls return the same clone, which keeps shapes set
  // in earlier iterations.
  auto own = [&]() -> graph::model& {
    if (own_body == nullptr) {
      own_body = graph::model_clone(shared_body);
      body = own_body.get();
    }
    return *own_body;
  };
  const std::int64_t current = ports.current_iteration_parameter_index;
  graph::tensor_list body_inputs(shared_body.parameters().size());
  bool current_described = false;
  // Finds out whether an input description supplies the iteration parameter. If none does, the
  // block below has to seed it, or the first iteration would find an empty handle there.
  for (const auto& d : input_descriptions) {
    current_described = current_described || static_cast<std::int64_t>(d->body_parameter_index) == current;
  }
  if (current >= 0 && !current_described) {
    const auto index = static_cast<std::size_t>(current);
    // The seed tensor has shape [1] when the parameter's shape is not static, so the parameter is
    // fixed to that shape first and the body validated again. `body` is read only after this block
    // because own() may have redirected it.
    if (reshapes &&
        !core::partial_shape_is_static(shared_body.parameters().at(index)->output_partial_shape(0))) {
      graph::graph_input_node& parameter = *own().parameters().at(index);
      parameter.set_shape_checked(core::partial_shape_from_static_shape({1}));
      own().validate();
    }
    const graph::graph_input_node& parameter = *body->parameters().at(index);
    core::tensor_handle zero = new_tensor(parameter.output_element_type(0), iteration_shape(parameter));
    // The number of the first iteration is 0, which is all zero bytes in either integer width. A
    // parameter shape with no elements leaves nothing to clear.
    if (core::tensor_handle_byte_size(zero) != 0) {
      std::memset(core::tensor_handle_data(zero), 0, core::tensor_handle_byte_size(zero));
    }
    body_inputs.at(static_cast<std::size_t>(current)) = zero;
  }
  // Pairs of body parameter index and body result index: after an iteration the result becomes the
  // parameter's next value.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> back_edges;
  bool current_merged = false;
  for (const auto& d : input_descriptions) {
    body_inputs.at(d->body_parameter_index) = outer_inputs.at(d->input_index);
    if (const auto* merged = description_as<merged_input_description>(d.get())) {
      back_edges.emplace_back(merged->body_parameter_index, merged->body_result_index);
      // A merged iteration parameter takes its next value from the body itself, so the counter
      // update in the loop must leave it alone.
      current_merged = current_merged || static_cast<std::int64_t>(merged->body_parameter_index) == current;
    }
  }
  std::int64_t trip_count = read_trip_count(outer_inputs.at(0));
  // With a trip count of 0 the condition is not read at all. The outputs still have to be written,
  // which the helper does from the initial values and the body's result shapes.
  if (trip_count == 0 || !first_flag(outer_inputs.at(1))) {
    loop_outputs_without_iterations(*body, output_descriptions, input_descriptions, outer_outputs,
                                    outer_inputs);
    return;
  }

  // The pointers refer into output_descriptions and do not own anything. Entry i belongs to
  // collected[i], which gathers that output's value from each iteration.
  std::vector<const concat_output_description*> concat_outputs;
  for (const auto& d : output_descriptions) {
    if (const auto* c = description_as<concat_output_description>(d.get())) concat_outputs.push_back(c);
  }
  std::vector<graph::tensor_list> collected(concat_outputs.size());

  struct sliced_input {
    std::uint64_t parameter;
    graph::tensor_list slices;
  };
  std::vector<sliced_input> sliced;
  // Slicing happens once, before the loop, so an iteration only picks a ready tensor. An input of
  // shape [3, 4] sliced on axis 0 becomes three tensors of shape [1, 4].
  for (const auto& d : input_descriptions) {
    const auto* s = description_as<sliced_input_description>(d.get());
    if (s == nullptr) continue;
    // Iterations see one element along the axis at a time; a longer declared part would hand the
    // body values of another shape than it was validated for.
    INFERIUM_CHECK(s->part_size == 1 || s->part_size == -1,
                   "a loop slices one element per iteration, not a part of ", s->part_size);
    const core::tensor_handle& outer = outer_inputs.at(s->input_index);
    const core::static_shape& shape = core::tensor_handle_shape(outer);
    const core::element_type type = core::tensor_handle_element_type(outer);
    // The split copies whole bytes, so elements that do not fill complete bytes cannot be
    // separated, and strings cannot be moved as raw bytes.
    INFERIUM_CHECK(type != core::element_type_string && core::element_type_bit_width(type) % 8 == 0,
                   "a loop cannot slice elements of type ", type);
    const auto rank = static_cast<std::int64_t>(shape.size());
    INFERIUM_CHECK(s->axis >= -rank && s->axis < rank, "the slicing axis ", s->axis, " is outside rank ",
                   rank);
    const auto axis = static_cast<std::uint64_t>(graph::normalize_axis_value(s->axis, rank));
    core::static_shape part = shape;
    part[axis] = 1;
    sliced_input entry{s->body_parameter_index, {}};
    std::vector<void*> destinations;
    for (std::uint64_t i = 0; i < shape[axis]; ++i) {
      entry.slices.push_back(new_tensor(type, part));
      destinations.push_back(core::tensor_handle_data(entry.slices.back()));
    }
    // An axis of length 0 produces no slices and therefore nothing to split.
    if (!destinations.empty()) {
      split_copy(core::tensor_handle_data(outer), shape, core::element_type_byte_size(type), axis,
                 shape[axis], destinations);
    }
    // A stride below 1 hands out the slices from the end: with slices a, b, c the first iteration
    // receives c.
    if (s->stride < 1) std::reverse(entry.slices.begin(), entry.slices.end());
    sliced.push_back(std::move(entry));
  }

  // A negative count means no limit in practice; the loop then ends through its condition.
  if (trip_count < 0) trip_count = std::numeric_limits<std::int64_t>::max();
  graph::tensor_list body_outputs;
  std::int64_t k = 0;
  while (true) {
    for (const sliced_input& s : sliced) {
      // Once k reaches the number of slices the parameter is left as it is, so further iterations
      // see the last slice again.
      if (static_cast<std::int64_t>(s.slices.size()) > k)
        body_inputs.at(s.parameter) = s.slices[static_cast<std::size_t>(k)];
    }
    body_outputs.clear();
    body_model_evaluate(*body, body_outputs, body_inputs, context);
    // Results are collected before the condition is tested, so the iteration that ends the loop
    // still contributes its part.
    for (std::size_t i = 0; i < concat_outputs.size(); ++i) {
      collected[i].push_back(body_outputs.at(concat_outputs[i]->body_result_index));
    }
    const auto condition = static_cast<std::uint64_t>(ports.condition_result_index);
    // The tests run from index to handle to value, so the flag is read only from an existing
    // tensor. A negative index or an absent, empty or false condition ends the loop after the
    // current iteration; a body without a condition result thus runs once.
    if (ports.condition_result_index < 0 || condition >= body_outputs.size() ||
        core::handle_is_null(body_outputs[condition]) || !first_flag(body_outputs[condition])) {
      break;
    }
    // From here on k is the number of the next iteration as well as the count of finished ones, so
    // the second iteration is given 1.
    ++k;
    if (current >= 0 && !current_merged) {
      body_inputs.at(static_cast<std::size_t>(current)) =
          iteration_tensor(*body->parameters().at(static_cast<std::size_t>(current)), k);
    }
    bool reshaped = false;
    // Back edges are applied only when the condition asks for another iteration.
    for (const auto& [parameter, result] : back_edges) {
      const core::tensor_handle& value = body_outputs.at(result);
      const core::tensor_handle& old = body_inputs.at(parameter);
      // `old` refers to the slot that is overwritten below, so the shapes must be compared before
      // the assignment. A parameter that held [1, 4] and is fed [2, 4] gets the new shape set on
      // the private copy.
      if (reshapes &&
          (core::handle_is_null(old) || core::tensor_handle_shape(old) != core::tensor_handle_shape(value))) {
        own().parameters().at(parameter)->set_shape_checked(
            core::partial_shape_from_static_shape(core::tensor_handle_shape(value)));
        reshaped = true;
      }
      body_inputs.at(parameter) = value;
    }
    // Validation waits until all back edges are applied. Several parameters may change shape in
    // the same step, and checking in between would combine new shapes with old ones.
    if (reshaped) own().validate();
    // With a trip count of 5 the loop stops here when k becomes 5, after the fifth evaluation.
    if (k >= trip_count) break;
  }

  // body_outputs still holds the final iteration, whichever way the loop ended, because the list
  // is cleared only at the start of another iteration.
  for (const auto& d : output_descriptions) {
    if (description_as<body_output_description>(d.get()) == nullptr) continue;
    core::tensor_handle_copy_into(body_outputs.at(d->body_result_index), outer_outputs.at(d->output_index));
  }
  for (std::size_t i = 0; i < concat_outputs.size(); ++i) {
    const concat_output_description& d = *concat_outputs[i];
    core::tensor_handle& outer = outer_outputs.at(d.output_index);
    std::vector<core::static_shape> shapes;
    std::vector<const void*> data;
    for (const core::tensor_handle& t : collected[i]) {
      // The copy below works on raw bytes with the outer element size, so a differing type would
      // be misread rather than converted.
      INFERIUM_CHECK(core::tensor_handle_element_type(t) == core::tensor_handle_element_type(outer),
                     "a concatenated loop output and its body result differ in element type");
      shapes.push_back(core::tensor_handle_shape(t));
      data.push_back(core::tensor_handle_data(t));
    }
    // At least one part exists, since a loop without iterations has already returned. Lengths off
    // the joined axis are taken from the first iteration.
    core::static_shape out_shape = shapes.at(0);
    const auto rank = static_cast<std::int64_t>(out_shape.size());
    INFERIUM_CHECK(d.axis >= -rank && d.axis < rank, "the concatenation axis ", d.axis, " is outside rank ",
                   rank);
    const auto axis = static_cast<std::uint64_t>(graph::normalize_axis_value(d.axis, rank));
    // The joined length is the sum over the iterations, whatever length each result has on the axis.
    out_shape[axis] = 0;
    // Parts of length 2 and 3 give a joined length of 5.
    for (const core::static_shape& s : shapes) out_shape[axis] += s.at(axis);
    // The final shape is set before the data pointer is requested, so that the copy writes into
    // storage matching the joined size.
    core::tensor_handle_set_shape(outer, out_shape);
    const core::element_type type = core::tensor_handle_element_type(outer);
    concatenation_copy(data, core::tensor_handle_data(outer), shapes, out_shape, axis,
                       core::element_type_byte_size(type), core::element_type_undefined);
  }
}

}  // namespace inferium::ops
