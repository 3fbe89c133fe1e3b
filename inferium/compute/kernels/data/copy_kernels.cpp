#include "inferium/compute/kernels/data/copy_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v2.hpp"
#include "inferium/ops/shape/length_one_axis_removal_shape.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_shape.hpp"
#include "inferium/ops/shape/split_by_lengths_op.hpp"

namespace inferium::compute::data {
namespace {

// Whether every input and the output are dense (the plan's own values are; a caller's may not be).
bool all_dense(const tensor_list& inputs) {
  for (const core::tensor_handle& t : inputs) {
    if (!core::tensor_handle_is_dense(t)) return false;
  }
  return true;
}

// The rows [outer, spans[k]] (bytes) of each piece k and their place starts[k] in the joined
// rows of row_bytes: a concatenation copies the pieces into the joined rows (a Joined of bytes
// to write), a split the joined rows into the pieces (a const Joined). The rows of all pieces are
// the parts the threads share, grouped so that a part copies some tens of kilobytes at least.
template <typename Joined, typename Piece>
void move_row_pieces(Joined* joined, const std::vector<Piece*>& pieces,
                     const std::vector<std::uint64_t>& spans, const std::vector<std::uint64_t>& starts,
                     std::uint64_t outer, std::uint64_t row_bytes) {
  if (outer * row_bytes == 0) return;
  const std::size_t count = spans.size();
  const auto parts = static_cast<std::int64_t>(outer * count);
  const auto least = static_cast<std::int64_t>(
      std::max<std::uint64_t>(1, 65536 / std::max<std::uint64_t>(1, row_bytes / count)));
  parallel_parts(parts, least, [&](std::int64_t begin, std::int64_t end) {
    for (auto part = static_cast<std::uint64_t>(begin); part < static_cast<std::uint64_t>(end); ++part) {
      const std::uint64_t row = part / count;
      const std::size_t k = static_cast<std::size_t>(part % count);
      if (spans[k] == 0) continue;
      if constexpr (std::is_const_v<Joined>) {
        std::memcpy(pieces[k] + row * spans[k], joined + row * row_bytes + starts[k], spans[k]);
      } else {
        std::memcpy(joined + row * row_bytes + starts[k], pieces[k] + row * spans[k], spans[k]);
      }
    }
  });
}

// The output [outer, sum of the inputs' spans] of inputs [outer, span_i], each span the input's
// length on the axis times the inner lengths, in bytes.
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
    if (outer_ * row_bytes_ == 0) return;
    std::vector<const std::uint8_t*> from(spans_.size());
    for (std::size_t k = 0; k < spans_.size(); ++k) {
      INFERIUM_CHECK(core::tensor_handle_byte_size(inputs[k]) == outer_ * spans_[k],
                     "The concatenation's input ", k,
                     " does not hold the bytes of the shape it was made for");
      from[k] = bytes_of(inputs[k]);
    }
    move_row_pieces(mutable_bytes_of(out), from, spans_, starts_, outer_, row_bytes_);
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

// A concatenation whose shapes are known only at run time (the detections of each class of a
// detector, say): the output's shape, and each input's rows, are worked out from each run's inputs,
// which must agree on every axis but the concatenation's.
class run_time_concat_kernel final : public kernel {
 public:
  run_time_concat_kernel(std::int64_t axis, core::element_type type, kernel_ptr fallback)
      : axis_(axis), type_(type), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(!inputs.empty(), "A concatenation of no inputs");
    if (!all_dense(inputs)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    core::static_shape shape = core::tensor_handle_shape(inputs[0]);
    const auto rank = static_cast<std::int64_t>(shape.size());
    const auto axis = static_cast<std::size_t>(normalized_axis(axis_, rank, "concatenation axis"));
    std::uint64_t outer = 1, inner = core::element_type_byte_size(type_);
    for (std::size_t k = 0; k < shape.size(); ++k) {
      if (k < axis) outer *= shape[k];
      if (k > axis) inner *= shape[k];
    }
    std::vector<std::uint64_t> spans, starts;
    std::vector<const std::uint8_t*> from;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const core::static_shape& in = core::tensor_handle_shape(inputs[i]);
      INFERIUM_CHECK(core::tensor_handle_element_type(inputs[i]) == type_ && in.size() == shape.size(),
                     "The concatenation's input ", i, " has the shape ",
                     core::partial_shape_from_static_shape(in), " of ",
                     core::tensor_handle_element_type(inputs[i]), " where ", type_, " of rank ", rank,
                     " is needed");
      for (std::size_t k = 0; k < in.size(); ++k) {
        INFERIUM_CHECK(k == axis || in[k] == shape[k], "The concatenation's input ", i, " has the shape ",
                       core::partial_shape_from_static_shape(in), ", which differs from ",
                       core::partial_shape_from_static_shape(shape), " on the axis ", k);
      }
      starts.push_back(length * inner);
      spans.push_back(in[axis] * inner);
      from.push_back(bytes_of(inputs[i]));
      length += in[axis];
    }
    shape[axis] = length;
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    move_row_pieces(mutable_bytes_of(out), from, spans, starts, outer, length * inner);
  }

 private:
  std::int64_t axis_;
  core::element_type type_;
  kernel_ptr fallback_;
};

// A split of data of any shape, known when the plan is built or only at run time, into pieces
// along an axis: equal pieces (split) or pieces of given lengths (variadic_split), the shapes
// worked out from each run's inputs by the operation's own rules, each piece's rows copied out of
// the data's over the run's threads.
class split_kernel final : public kernel {
 public:
  split_kernel(const graph::node_base& node, kernel_ptr fallback)
      : node_(node), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() >= 2, "A split reads its data and its axis");
    if (!all_dense(inputs)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    std::vector<core::partial_shape> shapes;
    for (const core::tensor_handle& t : inputs) {
      shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
    }
    const ops::vector_tensor_accessor accessor(inputs);
    const auto* by_lengths = dynamic_cast<const ops::split_by_lengths_op*>(&node_);
    const std::vector<core::partial_shape> pieces =
        by_lengths != nullptr ? ops::infer_split_by_lengths_shapes(*by_lengths, shapes, accessor)
                              : ops::infer_equal_split_shapes(dynamic_cast<const ops::equal_split_op&>(node_),
                                                              shapes, accessor);
    INFERIUM_CHECK(outputs.size() == pieces.size(), "A split into ", pieces.size(), " pieces writes ",
                   pieces.size(), " tensors, not ", outputs.size());
    const core::static_shape& data = core::tensor_handle_shape(inputs[0]);
    const std::vector<std::int64_t> axis_value = numeric_values<std::int64_t>(inputs[1]);
    INFERIUM_CHECK(axis_value.size() == 1, "A split's axis is one value, not ", axis_value.size());
    const auto axis = static_cast<std::size_t>(
        normalized_axis(axis_value[0], static_cast<std::int64_t>(data.size()), "split axis"));
    std::uint64_t outer = 1, inner = byte_width(inputs[0]);
    for (std::size_t k = 0; k < data.size(); ++k) {
      if (k < axis) outer *= data[k];
      if (k > axis) inner *= data[k];
    }
    std::vector<std::uint64_t> spans, starts;
    std::vector<std::uint8_t*> to;
    std::uint64_t at = 0;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      core::tensor_handle& out = output_shaped(outputs, j, core::partial_shape_to_lengths(pieces[j]));
      if (!core::tensor_handle_is_dense(out)) {
        fallback_->run(outputs, inputs, context);
        return;
      }
      const std::uint64_t length = core::tensor_handle_shape(out)[axis];
      starts.push_back(at * inner);
      spans.push_back(length * inner);
      to.push_back(mutable_bytes_of(out));
      at += length;
    }
    INFERIUM_CHECK(at == data[axis], "A split's pieces of ", at, " along the axis do not cut the data's ",
                   data[axis]);
    move_row_pieces(bytes_of(inputs[0]), to, spans, starts, outer, data[axis] * inner);
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
  kernel_ptr fallback_;
};

kernel_ptr make_split_kernel(const graph::node_base& node) {
  const bool known = dynamic_cast<const ops::split_by_lengths_op*>(&node) != nullptr ||
                     dynamic_cast<const ops::equal_split_op*>(&node) != nullptr;
  if (!known || node.input_count() < 2 || !movable_type(node.input_element_type(0)) ||
      !core::element_type_is_integral_number(node.input_element_type(1)) ||
      (node.input_count() > 2 && !core::element_type_is_integral_number(node.input_element_type(2))))
    return make_host_evaluation_kernel(node);
  return std::make_unique<split_kernel>(node, make_unchecked_host_evaluation_kernel(node));
}

// The bytes of a dense tensor into a dense tensor of the same byte size, in chunks over the
// threads; nothing when both are the same bytes.
void copy_bytes(const core::tensor_handle& from_tensor, core::tensor_handle& to_tensor) {
  const std::uint64_t bytes = core::tensor_handle_byte_size(to_tensor);
  INFERIUM_CHECK(core::tensor_handle_byte_size(from_tensor) == bytes, "A copy of ",
                 core::tensor_handle_byte_size(from_tensor), " bytes does not fill an output of ", bytes,
                 " bytes");
  const std::uint8_t* from = bytes_of(from_tensor);
  std::uint8_t* to = mutable_bytes_of(to_tensor);
  if (bytes == 0 || from == to) return;
  constexpr std::uint64_t chunk = 65536;
  const auto parts = static_cast<std::int64_t>((bytes + chunk - 1) / chunk);
  parallel_parts(parts, 4, [&](std::int64_t begin, std::int64_t end) {
    const std::uint64_t first = static_cast<std::uint64_t>(begin) * chunk;
    const std::uint64_t last = std::min(bytes, static_cast<std::uint64_t>(end) * chunk);
    std::memmove(to + first, from + first, last - first);
  });
}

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
    if (!core::tensor_handle_is_dense(out) ||
        core::tensor_handle_byte_size(inputs[0]) != core::tensor_handle_byte_size(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    copy_bytes(inputs[0], out);
  }

 private:
  core::static_shape out_;
  kernel_ptr fallback_;
};

// The output shape of a reshape, squeeze or unsqueeze from its input tensors of one run: the
// operation's own shape rule over the tensors' shapes and the values of its shape or axes input.
using run_time_shape_rule = std::function<core::partial_shape(const tensor_list& inputs)>;

// The rule over one run's tensors: their shapes, and an accessor over their values.
template <typename Rule>
run_time_shape_rule over_tensors(Rule rule) {
  return [rule](const tensor_list& inputs) {
    const ops::vector_tensor_accessor accessor(inputs);
    return rule(ops::tensor_shapes_as_partial_shapes(inputs), accessor)[0];
  };
}

run_time_shape_rule shape_rule_of(const graph::node_base& node) {
  using shapes = std::vector<core::partial_shape>;
  using values = ops::tensor_accessor;
  const graph::node_base* n = &node;
  if (const auto* op = dynamic_cast<const ops::shape_reinterpret_op*>(n)) {
    return over_tensors([op](const shapes& s, const values& v) {
      return ops::shape_reinterpret_shape_infer(*op, op->zero_copies_input_dim(), s, v);
    });
  }
  if (const auto* op = dynamic_cast<const ops::insert_unit_axes_op*>(n)) {
    return over_tensors(
        [op](const shapes& s, const values& v) { return ops::insert_unit_axes_shape_infer(*op, s, v); });
  }
  if (const auto* op = dynamic_cast<const ops::length_one_axis_removal_op_v1*>(n)) {
    return over_tensors([op](const shapes& s, const values& v) {
      return ops::infer_length_one_axis_removal_shape_v1(*op, s, v);
    });
  }
  if (const auto* op = dynamic_cast<const ops::length_one_axis_removal_op_v2*>(n)) {
    return over_tensors([op](const shapes& s, const values& v) {
      return ops::infer_length_one_axis_removal_shape_v2(*op, s, v, op->allow_axis_skip());
    });
  }
  return nullptr;
}

// A reshape, squeeze or unsqueeze whose shapes are known only at run time: the output's shape is
// worked out from each run's inputs, and its bytes are the data's, copied over the threads as the
// static kernel copies them. The plan that holds the kernel holds the model, and so the node its
// rule reads.
class run_time_shape_copy_kernel final : public kernel {
 public:
  run_time_shape_copy_kernel(run_time_shape_rule rule, kernel_ptr fallback)
      : rule_(std::move(rule)), fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    if (inputs.empty() || !core::tensor_handle_is_dense(inputs[0])) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const core::partial_shape shape = rule_(inputs);
    INFERIUM_CHECK(core::partial_shape_is_static(shape), "The copy's output shape ", shape,
                   " is not known after its inputs are");
    core::tensor_handle& out = output_shaped(outputs, 0, core::partial_shape_to_lengths(shape));
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    copy_bytes(inputs[0], out);
  }

 private:
  run_time_shape_rule rule_;
  kernel_ptr fallback_;
};

kernel_ptr make_reshape_copy_kernel(const graph::node_base& node) {
  if (node.input_count() == 0 || node.output_count() != 1 || !movable_type(node.input_element_type(0)))
    return make_host_evaluation_kernel(node);
  kernel_ptr fallback = make_unchecked_host_evaluation_kernel(node);
  if (core::partial_shape_is_static(node.output_partial_shape(0)) &&
      core::partial_shape_is_static(node.input_partial_shape(0)))
    return std::make_unique<reshape_copy_kernel>(node.output_static_shape(0), std::move(fallback));
  run_time_shape_rule rule = shape_rule_of(node);
  if (rule == nullptr) return make_host_evaluation_kernel(node);
  return std::make_unique<run_time_shape_copy_kernel>(std::move(rule), std::move(fallback));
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

kernel_ptr make_run_time_concat_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::concatenation_op*>(&node);
  if (op == nullptr || node.input_count() == 0 || node.output_count() != 1 ||
      !movable_type(node.output_element_type(0)))
    return nullptr;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (node.input_element_type(i) != node.output_element_type(0)) return nullptr;
  }
  return std::make_unique<run_time_concat_kernel>(op->concat_axis(), node.output_element_type(0),
                                                  make_unchecked_host_evaluation_kernel(node));
}

}  // namespace inferium::compute::data

void inferium::compute::data::add_copy_kernels(inferium::compute::kernel_table& table) {
  table.add("reshape", "opset1", inferium::compute::data::make_reshape_copy_kernel);
  table.add("squeeze", "opset1", inferium::compute::data::make_reshape_copy_kernel);
  table.add("squeeze", "opset15", inferium::compute::data::make_reshape_copy_kernel);
  table.add("unsqueeze", "opset1", inferium::compute::data::make_reshape_copy_kernel);
  table.add("split", "opset1", inferium::compute::data::make_split_kernel);
  table.add("variadic_split", "opset1", inferium::compute::data::make_split_kernel);
}
