/*
 * Parses summation equations, infers output shapes from them and evaluates them on host tensors.
 * An equation is split into subscripts and those into labels, and shape inference maps each label
 * to the dimensions it stands for. Validation and evaluation share this path: evaluation runs
 * inference again over the real tensor shapes, and its later index arithmetic relies on the checks
 * made there. It then builds a plan of loop axes, output axes first and summed axes after, with
 * one stride per axis for each input. The kernel walks that plan; types outside its direct list go
 * through the promoted evaluation.
 */
#include "inferium/ops/matmul/einstein_summation_op.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/einstein_summation_kernel.hpp"

namespace inferium::ops {

namespace {

constexpr const char* ellipsis = "...";
constexpr const char* equation_name = "equation";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The caller keeps i within the string: the subtraction is unsigned and would wrap for a larger i.
// Comparing the remaining length first means that two trailing dots are not taken for an ellipsis.
bool ellipsis_at(const std::string& s, std::size_t i) {
  return s.size() - i >= 3 && s.compare(i, 3, ellipsis) == 0;
}

using evaluated_types = core::element_code_list<core::element_code::f32, core::element_code::f64,
                                                core::element_code::i32, core::element_code::i64>;

}  // namespace

std::string remove_whitespace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') out.push_back(c);
  }
  return out;
}

// A second ellipsis is not skipped, because has_ellipsis is already set; its first dot then fails
// the letter test and the subscript is invalid. An empty subscript is valid and labels a scalar.
subscript_check subscript_is_valid(const std::string& subscript) {
  subscript_check result;
  for (std::size_t i = 0; i < subscript.size();) {
    if (!result.has_ellipsis && ellipsis_at(subscript, i)) {
      result.has_ellipsis = true;
      i += 3;
      continue;
    }
    if (!is_letter(subscript[i])) return result;
    ++i;
  }
  result.valid = true;
  return result;
}

// Labels keep their order and their repeats: "a...b" gives "a", "...", "b", and "ii" gives "i"
// twice. The number of labels is therefore the number of dimensions, with an ellipsis counted as
// one.
std::vector<std::string> subscript_labels_split(const std::string& subscript) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < subscript.size();) {
    if (is_letter(subscript[i])) {
      labels.emplace_back(1, subscript[i]);
      ++i;
    } else {
      INFERIUM_CHECK(ellipsis_at(subscript, i), "the subscript \"", subscript, "\" holds the character '",
                     subscript[i], "', which is neither a letter nor part of an ellipsis");
      labels.emplace_back(ellipsis);
      i += 3;
    }
  }
  return labels;
}

summation_equation summation_equation_parse(const std::string& equation) {
  summation_equation result;
  // Without an arrow the position is npos, so the substr below takes the whole equation as inputs.
  // An arrow with nothing after it is different: it gives an explicit empty output, which sums
  // over every label.
  const std::size_t arrow = equation.size() < 2 ? std::string::npos : equation.find("->");
  const std::string inputs = equation.substr(0, arrow);
  // Comma-separated, as a line reader splits: a trailing empty piece is not a subscript.
  std::size_t start = 0;
  // Only a trailing empty piece is dropped. ",a" gives an empty subscript and "a", so a leading
  // scalar input keeps its place, while "a," gives just "a".
  while (start < inputs.size()) {
    const std::size_t comma = inputs.find(',', start);
    if (comma == std::string::npos) {
      result.input_subscripts.push_back(inputs.substr(start));
      break;
    }
    result.input_subscripts.push_back(inputs.substr(start, comma - start));
    start = comma + 1;
  }
  bool any_ellipsis = false;
  for (const std::string& s : result.input_subscripts) {
    const subscript_check check = subscript_is_valid(s);
    INFERIUM_CHECK(check.valid, "the input subscript \"", s, "\" of the equation \"", equation,
                   "\" is not valid");
    any_ellipsis = any_ellipsis || check.has_ellipsis;
  }
  if (arrow != std::string::npos) {
    result.output_subscript = equation.substr(arrow + 2);
    const subscript_check check = subscript_is_valid(result.output_subscript);
    INFERIUM_CHECK(check.valid, "the output subscript \"", result.output_subscript, "\" of the equation \"",
                   equation, "\" is not valid");
    // Evaluation depends on this agreement: it places the ellipsis axes while reading the output
    // subscript, so an ellipsis found only in an input would have no axes to point at.
    INFERIUM_CHECK(check.has_ellipsis == any_ellipsis, "the equation \"", equation,
                   "\" has an ellipsis on one side of the arrow only");
    return result;
  }
  // Implied output: the letters that occur exactly once in the whole equation, sorted. A letter
  // repeated anywhere, also within one subscript, is summed over.
  std::map<char, int> occurrences;
  for (const std::string& s : result.input_subscripts) {
    for (const std::string& label : subscript_labels_split(s)) {
      if (label.size() == 1) ++occurrences[label[0]];
    }
  }
  std::string implied;
  // The map iterates in character order, so upper-case letters come before lower-case ones.
  // "ab,bc" counts a and c once and b twice, which implies "ac"; "aab" implies "b".
  for (const auto& [letter, count] : occurrences) {
    if (count == 1) implied.push_back(letter);
  }
  result.output_subscript = (any_ellipsis ? std::string(ellipsis) : std::string()) + implied;
  return result;
}

// Works in two passes: the inputs fill a map from label to shape, then the output subscript reads
// from it. A letter maps to a shape of one dimension and the ellipsis to its whole run, so both
// kinds can be merged and copied out in the same way.
std::vector<core::partial_shape> einstein_summation_infer_shape(
    const einstein_summation_op& node, const std::vector<core::partial_shape>& shapes) {
  const summation_equation eq = summation_equation_parse(node.equation());
  INFERIUM_NODE_CHECK(node, eq.input_subscripts.size() == shapes.size(), "the equation \"", node.equation(),
                      "\" has ", eq.input_subscripts.size(), " input subscripts for ", shapes.size(),
                      " inputs");
  std::unordered_map<std::string, core::partial_shape> label_map;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const std::vector<std::string> labels = subscript_labels_split(eq.input_subscripts[k]);
    const bool has_ellipsis = std::find(labels.begin(), labels.end(), ellipsis) != labels.end();
    const core::partial_shape& shape = shapes[k];
    // Without a rank the dimensions cannot be assigned to labels, and the extent of an ellipsis
    // could not be worked out. Letters still get an unknown dimension so that the output may name
    // them; try_emplace leaves a length already learned from another input alone.
    if (!core::partial_shape_rank_is_static(shape)) {
      INFERIUM_NODE_CHECK(node, !has_ellipsis, "input ", k,
                          " has a dynamic rank and an ellipsis in its subscript \"", eq.input_subscripts[k],
                          "\"");
      for (const std::string& label : labels) {
        label_map.try_emplace(label, core::partial_shape_from_dimension_list({core::dimension()}));
      }
      continue;
    }
    const std::size_t rank = core::partial_shape_static_rank(shape);
    // Without an ellipsis every dimension needs its label; with one, it covers at least one.
    if (has_ellipsis) {
      INFERIUM_NODE_CHECK(node, rank >= labels.size(), "input ", k, " of rank ", rank,
                          " has too few dimensions for ", "the subscript \"", eq.input_subscripts[k], "\"");
    } else {
      INFERIUM_NODE_CHECK(node, rank == labels.size(), "input ", k, " of rank ", rank, " does not match the ",
                          labels.size(), " labels of the subscript \"", eq.input_subscripts[k], "\"");
    }
    // p is the next dimension not yet taken by a label: a letter moves it by one, the ellipsis by
    // its run. For rank 4 and "a...b", a takes dimension 0, the ellipsis 4 - 3 + 1 = 2 dimensions
    // (1 and 2), and b dimension 3.
    std::size_t p = 0;
    for (const std::string& label : labels) {
      if (p >= rank) break;
      if (label == ellipsis) {
        const std::size_t covered = rank - labels.size() + 1;
        std::vector<core::dimension> run;
        for (std::size_t i = 0; i < covered; ++i) run.push_back(core::partial_shape_at(shape, p + i));
        const core::partial_shape run_shape = core::partial_shape_from_dimensions(std::move(run));
        auto it = label_map.find(label);
        if (it == label_map.end()) {
          label_map.emplace(label, run_shape);
        } else {
          // The merge updates the stored run in place, so a third input is compared with the
          // broadcast result of the first two and not with the first run alone.
          INFERIUM_NODE_CHECK(
              node,
              core::partial_shape_broadcast_merge(
                  it->second, run_shape, core::broadcast_spec{core::broadcast_kind::right_aligned, 0}),
              "the ellipsis of input ", k, " ", core::partial_shape_to_text(run_shape),
              " does not broadcast with ", core::partial_shape_to_text(it->second));
        }
        p += covered;
        continue;
      }
      const core::partial_shape one =
          core::partial_shape_from_dimension_list({core::partial_shape_at(shape, p)});
      auto it = label_map.find(label);
      if (it == label_map.end()) {
        label_map.emplace(label, one);
      } else {
        // Letters are merged without broadcasting, unlike the ellipsis run. The merge below can
        // also fill in a length that an earlier input left unknown.
        INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(one, it->second), "label ", label,
                            " of input ", k, " has length ", core::partial_shape_at(shape, p), " but ",
                            core::partial_shape_to_text(it->second), " elsewhere");
        INFERIUM_CHECK(core::partial_shape_merge_into(it->second, one), "label ", label, " does not merge");
      }
      ++p;
    }
  }
  std::vector<core::dimension> out;
  // A letter adds one dimension and the ellipsis its whole run: a run of {2, 3} and a of length 4
  // give {2, 3, 4} for "...a". An empty output subscript gives rank 0.
  for (const std::string& label : subscript_labels_split(eq.output_subscript)) {
    auto it = label_map.find(label);
    INFERIUM_NODE_CHECK(node, it != label_map.end(), "the output label ", label, " of the equation \"",
                        node.equation(), "\" is defined by no input");
    for (const core::dimension& d : core::partial_shape_dimensions(it->second)) out.push_back(d);
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

// White space has to go before validation runs, since the subscript check accepts only letters and
// an ellipsis.
einstein_summation_op::einstein_summation_op(const graph::output_port_list& inputs,
                                             const std::string& equation)
    : op_base(inputs), equation_(remove_whitespace(equation)) {
  run_validation();
}

// Input 0 sets the type: the others only have to be compatible with it, and the output takes its
// type as it stands. The input check comes first because the type of input 0 is read right after
// it.
void einstein_summation_op::validate_node() {
  const std::uint64_t n = input_count();
  INFERIUM_NODE_CHECK(*this, n >= 1, "a summation needs at least one input");
  const core::element_type t0 = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t0) || core::element_type_is_integral_number(t0),
                      "a summation does not take inputs of type ", t0);
  for (std::uint64_t i = 1; i < n; ++i) {
    INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(i), t0), "input ", i,
                        " of type ", input_element_type(i), " does not match input 0 of type ", t0);
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < n; ++i) shapes.push_back(input_partial_shape(i));
  set_output_type(0, t0, einstein_summation_infer_shape(*this, shapes)[0]);
}

bool einstein_summation_op::visit_attributes(core::attribute_visitor& visitor) {
  core::visit_text_field(visitor, equation_name, equation_);
  return true;
}

graph::node_ptr einstein_summation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_einstein_summation_op(inputs, equation_);
}

// A node without inputs, such as a default-constructed one, has no type to read and answers false.
// The direct types listed here have to stay in step with evaluated_types, which drives the
// dispatch in evaluate_on_host.
bool einstein_summation_op::has_evaluate() const {
  if (input_count() == 0) return false;
  using C = core::element_code;
  const core::element_code c = input_element_type(0).id();
  return c == C::f32 || c == C::f64 || c == C::i32 || c == C::i64 || c == C::f16 || c == C::bf16;
}

// Broken preconditions here are check failures, not a false result. The element types must be
// equal, stricter than in validation, because the kernel reads every input buffer as one type.
bool einstein_summation_op::evaluate_on_host(graph::tensor_list& outputs,
                                             const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a summation has one output, not ", outputs.size());
  INFERIUM_CHECK(!inputs.empty(), "a summation needs at least one input tensor");
  const summation_equation eq = summation_equation_parse(equation_);
  INFERIUM_CHECK(eq.input_subscripts.size() == inputs.size(), "the equation \"", equation_, "\" has ",
                 eq.input_subscripts.size(), " input subscripts for ", inputs.size(), " input tensors");
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  for (const core::tensor_handle& t : inputs) {
    INFERIUM_CHECK(core::tensor_handle_element_type(t) == type,
                   "summation input tensors differ in element type");
  }
  // The static output shape, checked by the shape rule over the tensors' shapes.
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  // This call also guards the code below: it has compared ranks with label counts, so the unsigned
  // subtractions for the covered run cannot wrap, and it has refused lengths that do not agree.
  const core::static_shape out_shape =
      core::partial_shape_to_lengths_strict(einstein_summation_infer_shape(*this, shapes)[0]);

  // Axes: the ellipsis run first (broadcast over the inputs, right-aligned), then the letters.
  std::vector<std::vector<std::string>> labels;
  std::size_t ellipsis_rank = 0;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    labels.push_back(subscript_labels_split(eq.input_subscripts[k]));
    if (std::find(labels[k].begin(), labels[k].end(), ellipsis) != labels[k].end()) {
      // The longest run decides the number of ellipsis axes. Inputs of shape {2, 3, 4} under
      // "...a" and {3, 5} under "...b" cover 2 and 1 dimensions, so there are two axes.
      ellipsis_rank =
          std::max(ellipsis_rank, core::tensor_handle_shape(inputs[k]).size() - labels[k].size() + 1);
    }
  }
  std::vector<std::int64_t> ellipsis_lengths(ellipsis_rank, 1);
  std::map<char, std::int64_t> letter_lengths;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[k]);
    std::size_t p = 0;
    for (const std::string& label : labels[k]) {
      if (label == ellipsis) {
        const std::size_t covered = shape.size() - labels[k].size() + 1;
        for (std::size_t i = 0; i < covered; ++i) {
          const auto length = static_cast<std::int64_t>(shape[p + i]);
          // Runs are aligned at their right end: with two axes and a run of one dimension, the
          // index is 2 - 1 + 0 = 1, the last axis. Lengths start at 1 and only another length
          // replaces them, so the order of the inputs does not matter.
          std::int64_t& merged = ellipsis_lengths[ellipsis_rank - covered + i];
          if (length != 1) merged = length;
        }
        p += covered;
      } else {
        letter_lengths[label[0]] = static_cast<std::int64_t>(shape[p++]);
      }
    }
  }
  // Output axes in output order, then the summed letters.
  summation_plan plan;
  // For "ab,bc->ac" over {2, 3} and {3, 4}, a becomes axis 0, c axis 1 and the summed b axis 2.
  // The axis lengths are {2, 4, 3} and output_axes is 2, which marks where the summed axes begin.
  std::map<char, std::size_t> letter_axis;
  std::size_t ellipsis_first_axis = 0;
  for (const std::string& label : subscript_labels_split(eq.output_subscript)) {
    if (label == ellipsis) {
      ellipsis_first_axis = plan.axis_lengths.size();
      plan.axis_lengths.insert(plan.axis_lengths.end(), ellipsis_lengths.begin(), ellipsis_lengths.end());
    } else {
      // A letter owns a single axis. A repeat would overwrite its entry in letter_axis, and the
      // axis added first would be left without strides.
      INFERIUM_CHECK(letter_axis.count(label[0]) == 0, "the output label ", label, " of the equation \"",
                     equation_, "\" is repeated");
      letter_axis[label[0]] = plan.axis_lengths.size();
      plan.axis_lengths.push_back(letter_lengths.at(label[0]));
    }
  }
  plan.output_axes = plan.axis_lengths.size();
  for (const auto& [letter, length] : letter_lengths) {
    if (letter_axis.count(letter) == 0) {
      letter_axis[letter] = plan.axis_lengths.size();
      plan.axis_lengths.push_back(length);
    }
  }
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[k]);
    // Row-major strides counted in elements: shape {2, 3, 4} gives {12, 4, 1}. The loop starts at
    // the rank and stops above 1, so it does nothing for a scalar or a vector.
    std::vector<std::int64_t> element_strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i > 1; --i) {
      element_strides[i - 2] = element_strides[i - 1] * static_cast<std::int64_t>(shape[i - 1]);
    }
    // Zero means that the input does not move along that axis. In the "ab,bc->ac" example the
    // inputs get {3, 0, 1} and {0, 1, 4}.
    std::vector<std::int64_t> strides(plan.axis_lengths.size(), 0);
    std::size_t p = 0;
    for (const std::string& label : labels[k]) {
      if (label == ellipsis) {
        const std::size_t covered = shape.size() - labels[k].size() + 1;
        for (std::size_t i = 0; i < covered; ++i) {
          // A length-1 dimension repeats along the broadcast axis.
          if (shape[p + i] != 1)
            strides[ellipsis_first_axis + ellipsis_rank - covered + i] += element_strides[p + i];
        }
        p += covered;
      } else {
        // Strides are added, not assigned, so that a letter repeated within one subscript walks
        // the diagonal: "ii" over {3, 3} gets 3 + 1 = 4 and visits elements 0, 4 and 8.
        strides[letter_axis.at(label[0])] += element_strides[p++];
      }
    }
    plan.input_strides.push_back(std::move(strides));
  }

  core::tensor_handle_set_shape(outputs[0], out_shape);
  // The lambda runs with C bound to the tensors' element type if that is in evaluated_types.
  // Otherwise done is false and the promoted evaluation takes over, with the output shape already
  // set.
  const bool done = core::dispatch_element_type<evaluated_types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    std::vector<const T*> data;
    for (const core::tensor_handle& t : inputs) data.push_back(core::tensor_handle_data_as<const T>(t, type));
    einstein_summation_kernel<T>(plan, data, core::tensor_handle_data_as<T>(outputs[0], type));
  });
  if (done) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

std::shared_ptr<einstein_summation_op> make_einstein_summation_op(const graph::output_port_list& inputs,
                                                                  const std::string& equation) {
  return std::make_shared<einstein_summation_op>(inputs, equation);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(einstein_summation_op, inferium::ops::einstein_summation_op)
