#include "inferium/compute/kernels/data/copy_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"

namespace inferium::compute::data {
namespace {

// Whether every input and the output are dense (the plan's own values are; a caller's may not be).
bool all_dense(const tensor_list& inputs) {
  for (const core::tensor_handle& t : inputs) {
    if (!core::tensor_handle_is_dense(t)) return false;
  }
  return true;
}

// The output [outer, sum of the inputs' spans] of inputs [outer, span_i], each span the input's
// length on the axis times the inner lengths, in bytes. The rows of all inputs are the parts the
// threads share, grouped so that a part copies some tens of kilobytes at least.
class threaded_concat_kernel final : public kernel {
 public:
  threaded_concat_kernel(core::static_shape out, std::vector<std::uint64_t> spans, std::uint64_t outer,
                         kernel_ptr fallback)
      : out_(std::move(out)), spans_(std::move(spans)), outer_(outer), fallback_(std::move(fallback)) {
    std::uint64_t at = 0;
    for (std::uint64_t span : spans_) {
      starts_.push_back(at);
      at += span;
    }
    row_bytes_ = at;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() == spans_.size(), "The concatenation takes ", spans_.size(), " inputs, not ",
                   inputs.size());
    if (!all_dense(inputs)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    std::uint8_t* to = mutable_bytes_of(out);
    const std::uint64_t total = outer_ * row_bytes_;
    if (total == 0) return;
    const std::size_t count = spans_.size();
    std::vector<const std::uint8_t*> from(count);
    for (std::size_t k = 0; k < count; ++k) {
      INFERIUM_CHECK(core::tensor_handle_byte_size(inputs[k]) == outer_ * spans_[k],
                     "The concatenation's input ", k,
                     " does not hold the bytes of the shape it was made for");
      from[k] = bytes_of(inputs[k]);
    }
    const auto parts = static_cast<std::int64_t>(outer_ * count);
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, 65536 / std::max<std::uint64_t>(1, row_bytes_ / count)));
    parallel_parts(parts, least, [&](std::int64_t begin, std::int64_t end) {
      for (auto part = static_cast<std::uint64_t>(begin); part < static_cast<std::uint64_t>(end); ++part) {
        const std::uint64_t row = part / count;
        const std::size_t k = static_cast<std::size_t>(part % count);
        if (spans_[k] == 0) continue;
        std::memcpy(to + row * row_bytes_ + starts_[k], from[k] + row * spans_[k], spans_[k]);
      }
    });
  }

  // With one row, each input is a run of the output's bytes: the plan has its writer write it there.
  std::optional<std::uint64_t> input_place_in_output(std::size_t index) const override {
    if (outer_ != 1 || index >= starts_.size()) return std::nullopt;
    return starts_[index];
  }

 private:
  core::static_shape out_;
  std::vector<std::uint64_t> spans_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t outer_;
  std::uint64_t row_bytes_ = 0;
  kernel_ptr fallback_;
};

// A reshape whose output shape is static: the input's bytes, copied over the threads.
class reshape_copy_kernel final : public kernel {
 public:
  reshape_copy_kernel(core::static_shape out, kernel_ptr fallback)
      : out_(std::move(out)), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    if (inputs.empty() || !core::tensor_handle_is_dense(inputs[0])) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    const std::uint64_t bytes = core::tensor_handle_byte_size(out);
    if (!core::tensor_handle_is_dense(out) || core::tensor_handle_byte_size(inputs[0]) != bytes) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const std::uint8_t* from = bytes_of(inputs[0]);
    std::uint8_t* to = mutable_bytes_of(out);
    if (bytes == 0 || from == to) return;
    constexpr std::uint64_t chunk = 65536;
    const auto parts = static_cast<std::int64_t>((bytes + chunk - 1) / chunk);
    parallel_parts(parts, 4, [&](std::int64_t begin, std::int64_t end) {
      const std::uint64_t first = static_cast<std::uint64_t>(begin) * chunk;
      const std::uint64_t last = std::min(bytes, static_cast<std::uint64_t>(end) * chunk);
      std::memmove(to + first, from + first, last - first);
    });
  }

 private:
  core::static_shape out_;
  kernel_ptr fallback_;
};

kernel_ptr make_reshape_copy_kernel(const graph::node_base& node) {
  if (node.input_count() == 0 || node.output_count() != 1 || !movable_type(node.input_element_type(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)) ||
      !core::partial_shape_is_static(node.input_partial_shape(0)))
    return make_host_evaluation_kernel(node);
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  return std::make_unique<reshape_copy_kernel>(node.output_static_shape(0), std::move(fallback));
}

}  // namespace

kernel_ptr make_threaded_concat_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::concatenation_op*>(&node);
  if (op == nullptr || node.input_count() == 0 || node.output_count() != 1 ||
      !movable_type(node.output_element_type(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)))
    return nullptr;
  const core::static_shape out = node.output_static_shape(0);
  const auto rank = static_cast<std::int64_t>(out.size());
  if (rank == 0) return nullptr;
  const std::int64_t axis = op->concat_axis() < 0 ? op->concat_axis() + rank : op->concat_axis();
  if (axis < 0 || axis >= rank) return nullptr;
  std::uint64_t outer = 1, inner = core::element_type_byte_size(node.output_element_type(0));
  for (std::int64_t k = 0; k < rank; ++k) {
    if (k < axis) outer *= out[static_cast<std::size_t>(k)];
    if (k > axis) inner *= out[static_cast<std::size_t>(k)];
  }
  std::vector<std::uint64_t> spans;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (node.input_element_type(i) != node.output_element_type(0) ||
        !core::partial_shape_is_static(node.input_partial_shape(i)))
      return nullptr;
    const core::static_shape in = node.input_static_shape(i);
    if (in.size() != out.size()) return nullptr;
    for (std::int64_t k = 0; k < rank; ++k) {
      if (k != axis && in[static_cast<std::size_t>(k)] != out[static_cast<std::size_t>(k)]) return nullptr;
    }
    spans.push_back(in[static_cast<std::size_t>(axis)] * inner);
  }
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  return std::make_unique<threaded_concat_kernel>(out, std::move(spans), outer, std::move(fallback));
}

}  // namespace inferium::compute::data

void inferium::compute::data::add_copy_kernels(inferium::compute::kernel_table& table) {
  table.add("reshape", "opset1", inferium::compute::data::make_reshape_copy_kernel);
  table.add("squeeze", "opset1", inferium::compute::data::make_reshape_copy_kernel);
  table.add("unsqueeze", "opset1", inferium::compute::data::make_reshape_copy_kernel);
}
