// String tensors and their byte-range form: splitting a tensor of strings into begin and end
// offsets (one pair per string, of the strings' shape) over one flat byte buffer that holds
// every string one after the other, and building strings back from such ranges.

#include <cstring>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/text/byte_ranges_to_strings_op.hpp"
#include "inferium/ops/text/string_tensor_split_op.hpp"

namespace inferium::compute::seq {
namespace {

// Works in two passes, because the size of the third output is known only once the lengths are
// summed: the first pass sets the offsets, the second copies the bytes to them. "ab", "" and "c"
// give begins 0, 2, 2, ends 2, 2, 3 and a buffer of 3 bytes.
class split_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const std::uint64_t count = core::tensor_handle_element_count(inputs[0]);
    const auto* strings =
        static_cast<const std::string*>(core::tensor_handle_data(inputs[0], core::element_type_string));
    std::vector<std::int64_t> begins(count), ends(count);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      begins[i] = static_cast<std::int64_t>(total);
      total += strings[i].size();
      ends[i] = static_cast<std::int64_t>(total);
    }
    write_indices(output_shaped(outputs, 0, shape), begins);
    write_indices(output_shaped(outputs, 1, shape), ends);
    core::tensor_handle& bytes = output_shaped(outputs, 2, {total});
    auto* to = static_cast<char*>(core::tensor_handle_data(bytes));
    for (std::uint64_t i = 0; i < count; ++i) {
      // An empty string has begin equal to end and no bytes to copy; when all are empty the buffer
      // has no elements, and its pointer is never used.
      if (!strings[i].empty()) std::memcpy(to + begins[i], strings[i].data(), strings[i].size());
    }
  }
};

// Checks every range before it shapes the output, so a bad one throws with no string written.
// Ranges may overlap, repeat, leave gaps or come in any order, as each string is copied on its
// own.
class join_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    const std::vector<std::int64_t> begins = read_indices(inputs[0]);
    const std::vector<std::int64_t> ends = read_indices(inputs[1]);
    // Equal shapes also mean equal counts, which the loops rely on when they index ends by the
    // size of begins.
    INFERIUM_CHECK(core::tensor_handle_shape(inputs[1]) == shape,
                   "begin and end offsets of different shapes");
    // Kept signed so that the comparison with the signed offsets below involves no unsigned
    // conversion.
    const std::int64_t length = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[2]));
    const auto* bytes = static_cast<const char*>(core::tensor_handle_data(inputs[2]));
    for (std::size_t i = 0; i < begins.size(); ++i) {
      // With 5 bytes, 5 to 5 passes and gives an empty string, while 4 to 6 throws.
      INFERIUM_CHECK(begins[i] >= 0 && begins[i] <= ends[i] && ends[i] <= length, "the byte range ",
                     begins[i], " to ", ends[i], " of string ", i, " lies outside a buffer of ", length,
                     " bytes");
    }
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    auto* strings = static_cast<std::string*>(core::tensor_handle_data(out, core::element_type_string));
    for (std::size_t i = 0; i < begins.size(); ++i) strings[i].assign(bytes + begins[i], bytes + ends[i]);
  }
};

// Returns null for a node it can't serve. The u8 check is what makes the element count of the
// third output its byte count in run.
kernel_ptr make_split(const graph::node_base& node) {
  if (dynamic_cast<const ops::string_tensor_split_op*>(&node) == nullptr ||
      node.input_element_type(0) != core::element_type_string ||
      !is_index_type(node.output_element_type(0)) || node.output_element_type(2) != core::element_type_u8)
    return nullptr;
  return std::make_unique<split_kernel>();
}

// Here too run takes the element count of the third input as a length in bytes, which holds only
// for u8.
kernel_ptr make_join(const graph::node_base& node) {
  if (dynamic_cast<const ops::byte_ranges_to_strings_op*>(&node) == nullptr ||
      !is_index_type(node.input_element_type(0)) || !is_index_type(node.input_element_type(1)) ||
      node.input_element_type(2) != core::element_type_u8 ||
      node.output_element_type(0) != core::element_type_string)
    return nullptr;
  return std::make_unique<join_kernel>();
}

}  // namespace

void add_string_kernels(kernel_table& table) {
  table.add("string_to_byte_ranges", "opset15", make_split);
  table.add("string_from_byte_ranges", "opset15", make_join);
}

}  // namespace inferium::compute::seq
