/*
 * Converts tensors between element types as a graph node, and uses that node to lift 16-bit
 * floating-point inputs to f32. Callers can ask whether a node touches such types and then have it
 * copied onto promoted inputs. For each 16-bit input the copy gets a conversion, folded into a
 * constant where possible and left as a live node otherwise. Host evaluation allocates or reshapes
 * the output before the values are converted.
 */
#include "inferium/ops/element_type_conversion_op.hpp"

#include <cstring>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace inferium::ops {

namespace {
constexpr const char* one_input_message = "an element-type conversion reads one input";

bool is_16_bit_float(core::element_type t) { return t == core::element_type_bf16 || t == core::element_type_f16; }

// Converts through the constants' own readers and fills: integer sources as 64-bit integers,
// floating ones as doubles, then written with the element-wise conversion rules.
void convert_tensor(const core::tensor_handle& source, const core::tensor_handle& destination) {
  // The intermediate constant has the destination's type and the source's shape, so the
  // destination must already have that shape for the byte counts to agree.
  const graph::constant_node in(source);
  graph::constant_node out(false, core::tensor_handle_element_type(destination), in.shape());
  // The intermediate type is chosen to keep the source value intact. A double holds integers
  // exactly only up to 2^53, so 2^53 + 1 would be altered on that path, and unsigned values above
  // 2^63 - 1 do not fit a signed 64-bit integer.
  if (core::element_type_is_real(in.element_type())) {
    graph::constant_fill_from_values(out, graph::constant_values_as_vector<double>(in));
  } else if (core::element_type_is_signed(in.element_type()) || in.element_type() == core::element_type_boolean) {
    graph::constant_fill_from_values(out, graph::constant_values_as_vector<std::int64_t>(in));
  } else {
    graph::constant_fill_from_values(out, graph::constant_values_as_vector<std::uint64_t>(in));
  }
  const std::uint64_t bytes = core::tensor_handle_byte_size(destination);
  // An empty tensor has no bytes to copy, and its data pointer may be null, which memcpy does not
  // allow even for a length of 0.
  if (bytes != 0) std::memcpy(core::tensor_handle_data(destination), out.data(), bytes);
}
}  // namespace

element_type_conversion_op::element_type_conversion_op(const graph::output_port& input,
                                                       core::element_type destination)
    : node_base(graph::output_port_list{input}, 1), destination_(destination) {
  run_validation();
}

const core::type_info_record& element_type_conversion_op::type_info() {
  // The lambda lets the hash be computed on the local record before the static is initialised,
  // which happens once, on the first call.
  static const core::type_info_record record = [] {
    core::type_info_record r("convert", "opset1", &graph::common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

void element_type_conversion_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 1, one_input_message);
  // Conversion works element by element, so the shape passes through, open dimensions included.
  set_output_type(0, destination_, input_partial_shape(0));
}

graph::node_ptr element_type_conversion_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<element_type_conversion_op>(inputs[0], destination_);
}

// Returns false, without raising an error, for an unset input, a refused type or an output of the
// wrong type. These tests all precede the conversion, so no values are written in those cases.
bool element_type_conversion_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (inputs.size() != 1 || !core::handle_is_set(inputs[0])) return false;
  const core::element_type from = core::tensor_handle_element_type(inputs[0]);
  // Types with code 0 or 1 and strings are refused on both sides before any output is allocated.
  if (from.code() <= 1 || from == core::element_type_string || destination_.code() <= 1 ||
      destination_ == core::element_type_string) {
    return false;
  }
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  // The output may come in three states: no entry, an unset handle or a ready tensor. The first
  // two end in a new allocation; a ready tensor must already have the destination type and only
  // has its shape adjusted.
  if (outputs.empty()) outputs.emplace_back();
  if (!core::handle_is_set(outputs[0])) {
    outputs[0] = core::tensor_handle_allocate(destination_, shape, core::make_default_allocator());
  } else {
    if (!(core::tensor_handle_element_type(outputs[0]) == destination_)) return false;
    core::tensor_handle_set_shape(outputs[0], shape);
  }
  convert_tensor(inputs[0], outputs[0]);
  return true;
}

// Conversions are exempt because node_with_promoted_types inserts them on 16-bit inputs; if they
// counted, each inserted conversion would itself call for another. Constants are exempt as well.
// For other nodes with both inputs and outputs, one bf16 or f16 port is enough.
bool node_needs_type_promotion(const graph::node_base& node) {
  if (node.input_count() == 0 || node.output_count() == 0) return false;
  if (dynamic_cast<const element_type_conversion_op*>(&node) != nullptr) return false;
  if (dynamic_cast<const graph::constant_node*>(&node) != nullptr) return false;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (is_16_bit_float(node.input_element_type(i))) return true;
  }
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    if (is_16_bit_float(node.output_element_type(k))) return true;
  }
  return false;
}

// Leaves the given node alone and returns a copy on the promoted inputs. With inputs f16, i64 and
// f32, only the first is wrapped in a conversion to f32; the others are passed on as they are, and
// the order is kept.
graph::node_ptr node_with_promoted_types(const graph::node_base& node, const graph::output_port_list& inputs) {
  graph::output_port_list promoted;
  promoted.reserve(inputs.size());
  for (const graph::output_port& input : inputs) {
    // An empty port has no element type to read, so it is tested first and passed on unchanged.
    if (!input.empty() && is_16_bit_float(input.element_type())) {
      auto conversion = std::make_shared<element_type_conversion_op>(input, core::element_type_f32);
      // A constant input is converted at once, so that the copy reads constants again.
      graph::output_port_list folded(1);
      if (conversion->fold_constants(folded, {input})) {
        promoted.push_back(folded[0]);
      } else {
        // The port of the live conversion goes to the copy, which computes the f32 value when the
        // graph runs.
        promoted.push_back(conversion->output_port(0));
      }
    } else {
      promoted.push_back(input);
    }
  }
  return node.clone_on_inputs(promoted);
}

}  // namespace inferium::ops
