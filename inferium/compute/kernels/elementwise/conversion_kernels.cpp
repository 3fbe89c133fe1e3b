// Conversion to an element type over the run's threads. Conversion to the element type of a second input,
// whose values are never read: the elements of input 0 converted as the element-type conversion operation
// converts them. The promotion of two inputs to their common type, each converted the same way. And clamp,
// whose host evaluation the operation has without declaring it: the kernel runs that evaluation for the types
// it computes (f32 and the integers directly, the 16-bit floats through f32).

#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/framework/element_conversion.hpp"
#include "inferium/ops/reference/clamp_kernel.hpp"

namespace inferium::compute::elementwise {

namespace {

class convert_like_kernel final : public kernel {
 public:
  explicit convert_like_kernel(core::element_type source) : source_(source) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 1, "convert-like takes data and a type sample");
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(inputs[0]));
    const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
    if (n == 0) return;
    INFERIUM_CHECK(ops::convert_elements(source_, inputs[0], out, n), "no conversion from ",
                   core::element_type_name(source_), " to ",
                   core::element_type_name(core::tensor_handle_element_type(out)));
  }

 private:
  core::element_type source_;
};

kernel_ptr make_convert_like(const graph::node_base& node) {
  if (node.input_count() != 2 || node.output_count() != 1) return nullptr;
  const core::element_type from = node.input_element_type(0);
  const core::element_type to = node.output_element_type(0);
  if (!ops::element_conversion_supported(from, to)) return nullptr;
  return std::make_unique<convert_like_kernel>(from);
}

// Each input converted to its output's element type (the common type the operation's shape rule
// chose), shapes kept.
class promote_types_kernel final : public kernel {
 public:
  promote_types_kernel(core::element_type first, core::element_type second) : sources_{first, second} {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 2,
                   "type promotion takes two inputs and gives two outputs");
    for (std::size_t i = 0; i < 2; ++i) {
      core::tensor_handle& out = output_shaped(outputs, i, core::tensor_handle_shape(inputs[i]));
      const std::uint64_t n = core::tensor_handle_element_count(inputs[i]);
      if (n == 0) continue;
      INFERIUM_CHECK(ops::convert_elements(sources_[i], inputs[i], out, n), "no conversion from ",
                     core::element_type_name(sources_[i]), " to ",
                     core::element_type_name(core::tensor_handle_element_type(out)));
    }
  }

 private:
  core::element_type sources_[2];
};

kernel_ptr make_promote_types(const graph::node_base& node) {
  if (node.input_count() != 2 || node.output_count() != 2) return nullptr;
  for (std::uint64_t i = 0; i < 2; ++i) {
    if (!ops::element_conversion_supported(node.input_element_type(i), node.output_element_type(i)))
      return nullptr;
  }
  return std::make_unique<promote_types_kernel>(node.input_element_type(0), node.input_element_type(1));
}

// Conversion to the node's destination type, elements converted as the operation's evaluation
// converts them (ops::convert_element_run), in parts of least_part_elements at least over the
// run's threads, on the shapes of each run. Types of whole bytes only: the packed ones keep the
// evaluation.
class convert_kernel final : public kernel {
 public:
  convert_kernel(core::element_type from, core::element_type to) : from_(from), to_(to) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 1 && outputs.size() == 1, "a conversion of one input and one output");
    INFERIUM_CHECK(
        core::tensor_handle_element_type(inputs[0]) == from_ && core::tensor_handle_is_dense(inputs[0]),
        "a conversion from dense ", core::element_type_name(from_));
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(inputs[0]));
    const auto n = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[0]));
    if (n == 0) return;
    const auto* x = static_cast<const unsigned char*>(core::tensor_handle_data(inputs[0], from_));
    auto* y = static_cast<unsigned char*>(core::tensor_handle_data(out, to_));
    const std::uint64_t in_bytes = core::element_type_byte_size(from_);
    const std::uint64_t out_bytes = core::element_type_byte_size(to_);
    parallel_parts(n, least_part_elements, [&](std::int64_t begin, std::int64_t end) {
      const auto first = static_cast<std::uint64_t>(begin);
      INFERIUM_CHECK(ops::convert_element_run(from_, x + first * in_bytes, to_, y + first * out_bytes,
                                              static_cast<std::uint64_t>(end - begin)),
                     "no conversion from ", core::element_type_name(from_), " to ",
                     core::element_type_name(to_));
    });
  }

 private:
  core::element_type from_;
  core::element_type to_;
};

// Whether a type is of whole bytes (1, 2, 4 or 8 a value), so that a part starts at a byte.
bool whole_byte_type(core::element_type type) {
  if (!core::element_type_is_static(type) || type == core::element_type_string) return false;
  const std::uint64_t bits = core::element_type_bit_width(type);
  return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}

kernel_ptr make_convert(const graph::node_base& node) {
  if (node.input_count() != 1 || node.output_count() != 1) return nullptr;
  const core::element_type from = node.input_element_type(0);
  const core::element_type to = node.output_element_type(0);
  if (!whole_byte_type(from) || !whole_byte_type(to) || !ops::element_conversion_supported(from, to))
    return make_host_evaluation_kernel(node);
  return std::make_unique<convert_kernel>(from, to);
}

using clamp_evaluated_types =
    core::element_code_list<code::f16, code::bf16, code::f32, code::i8, code::i16, code::i32, code::i64,
                            code::u8, code::u16, code::u32, code::u64>;
static_assert(ops::clamp_types::size + 2 == clamp_evaluated_types::size);

}  // namespace

kernel_ptr make_clamp(const graph::node_base& node) {
  if (node.input_count() != 1 || !clamp_evaluated_types::contains(node.input_element_type(0))) return nullptr;
  return make_unchecked_host_evaluation_kernel(node);
}

void add_conversion_kernels(kernel_table& table) {
  table.add("convert", "opset1", make_convert);
  table.add("convert_like", "opset1", make_convert_like);
  table.add("convert_promote_types", "opset14", make_promote_types);
}

}  // namespace inferium::compute::elementwise
