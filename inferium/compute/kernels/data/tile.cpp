// tile of data of static shape by constant repeats: output element (o_0, ..., o_k) is data
// element (o_0 mod d_0, ..., o_k mod d_k), the data's shape taken with leading axes of length 1
// where the repeats are more, the repeats with leading 1s where they are fewer. Output rows (every
// axis but the last) go over the run's threads, each a data row copied as often as the last axis
// repeats; the values move by their bytes. Other nodes take the host evaluation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/shape/axis_replication_op.hpp"

namespace inferium::compute::data {
namespace {

class tile_kernel final : public kernel {
 public:
  // `data` and `repeats` of one rank.
  tile_kernel(core::static_shape given, core::static_shape data, std::vector<std::uint64_t> repeats,
              std::uint64_t width)
      : given_(std::move(given)), data_(std::move(data)), repeats_(std::move(repeats)), width_(width) {
    for (std::size_t k = 0; k < data_.size(); ++k) out_.push_back(data_[k] * repeats_[k]);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(!inputs.empty() && core::tensor_handle_shape(inputs[0]) == given_ &&
                       core::tensor_handle_is_dense(inputs[0]),
                   "a tile kernel runs on the dense data of the shape it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    if (element_count_of(out_) == 0) return;
    const std::uint8_t* x = bytes_of(inputs[0]);
    std::uint8_t* y = mutable_bytes_of(out);
    const std::size_t rank = out_.size();
    const std::uint64_t row = data_[rank - 1] * width_, copies = repeats_[rank - 1];
    const std::uint64_t rows = element_count_of(out_) / out_[rank - 1];
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 65536 / (row * copies)));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
        // The data row of output row r: each axis's index modulo the data's length.
        std::uint64_t rest = r, from = 0, stride = 1;
        for (std::size_t k = rank - 1; k-- > 0;) {
          from += rest % out_[k] % data_[k] * stride;
          rest /= out_[k];
          stride *= data_[k];
        }
        const std::uint8_t* source = x + from * row;
        std::uint8_t* to = y + r * row * copies;
        for (std::uint64_t c = 0; c < copies; ++c) std::memcpy(to + c * row, source, row);
      }
    });
  }

 private:
  core::static_shape given_, data_, out_;
  std::vector<std::uint64_t> repeats_;
  std::uint64_t width_;
};

kernel_ptr make_tile(const graph::node_base& node) {
  const core::element_type type = node.input_element_type(0);
  if (dynamic_cast<const ops::axis_replication_op*>(&node) == nullptr || node.input_count() != 2 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)) || !movable_type(type))
    return make_host_evaluation_kernel(node);
  // Constant counts of i64 or i32.
  const std::optional<std::vector<std::int64_t>> counts = dnnl_other::constant_integers(node, 1);
  if (!counts) return make_host_evaluation_kernel(node);
  std::vector<std::uint64_t> repeats;
  for (const std::int64_t v : *counts)
    repeats.push_back(v < 0 ? 0 : static_cast<std::uint64_t>(v));  // negative counts are 0
  const core::static_shape given = node.input_static_shape(0);
  core::static_shape data = given;
  while (data.size() < repeats.size()) data.insert(data.begin(), 1);
  while (repeats.size() < data.size()) repeats.insert(repeats.begin(), 1);
  if (data.empty()) return make_host_evaluation_kernel(node);
  // Outputs past 64 bits of bytes are the evaluation's failure to report.
  std::uint64_t bytes = core::element_type_byte_size(type);
  for (std::size_t k = 0; k < data.size(); ++k) {
    const std::uint64_t length = data[k] * repeats[k];
    if ((repeats[k] != 0 && length / repeats[k] != data[k]) || (length != 0 && bytes > UINT64_MAX / length))
      return make_host_evaluation_kernel(node);
    bytes *= length == 0 ? 1 : length;
  }
  return std::make_unique<tile_kernel>(given, data, std::move(repeats), core::element_type_byte_size(type));
}

}  // namespace

void add_tile_kernels(kernel_table& table) { table.add("tile", "opset1", make_tile); }

}  // namespace inferium::compute::data
