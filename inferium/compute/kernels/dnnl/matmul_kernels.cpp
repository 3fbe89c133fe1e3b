// The matrix product over oneDNN's matmul primitive, in f32: the transpose flags become strides of
// the operands' memory descriptions (no copy), a rank-1 operand a one-row or one-column matrix,
// and the batch axes, aligned from the right and padded with ones, broadcast where an operand has
// length 1. The primitive is made when the kernel is, from the node's static shapes; a constant
// second operand is reordered into the primitive's layout then, once.
//
// A node of another element type or of a dynamic shape runs through its host evaluation.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/dnnl/dnnl_conv_support.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// One operand as a stack of matrices: its batch lengths and the logical matrix [rows, columns]
// with the strides by which its data holds them.
struct matrix_operand {
  dnnl::memory::dims batch;
  dnnl::memory::dim rows = 0;
  dnnl::memory::dim columns = 0;
  dnnl::memory::dim row_stride = 0;
  dnnl::memory::dim column_stride = 0;
};

// The operand's matrices; a vector is one row (`vector_is_row`) or one column.
matrix_operand operand_of(const core::static_shape& shape, bool transpose, bool vector_is_row) {
  matrix_operand m;
  const dnnl::memory::dims d = to_dims(shape);
  if (d.size() == 1) {
    if (vector_is_row) {
      m.rows = 1;
      m.columns = d[0];
      m.row_stride = d[0];
      m.column_stride = 1;
    } else {
      m.rows = d[0];
      m.columns = 1;
      m.row_stride = 1;
      m.column_stride = 1;
    }
    return m;
  }
  const dnnl::memory::dim outer = d[d.size() - 2], inner = d[d.size() - 1];
  m.batch.assign(d.begin(), d.end() - 2);
  if (transpose) {
    m.rows = inner;
    m.columns = outer;
    m.row_stride = 1;
    m.column_stride = inner;
  } else {
    m.rows = outer;
    m.columns = inner;
    m.row_stride = inner;
    m.column_stride = 1;
  }
  return m;
}

// The operand's memory description over `rank` batch axes (leading ones added).
dnnl::memory::desc operand_desc(const matrix_operand& m, std::size_t rank) {
  dnnl::memory::dims dims(rank - m.batch.size(), 1);
  dims.insert(dims.end(), m.batch.begin(), m.batch.end());
  dnnl::memory::dims strides(rank, 0);
  dnnl::memory::dim step = m.rows * m.columns;
  for (std::size_t i = rank; i-- > 0;) {
    strides[i] = step;
    step *= dims[i];
  }
  dims.push_back(m.rows);
  dims.push_back(m.columns);
  strides.push_back(m.row_stride);
  strides.push_back(m.column_stride);
  return dnnl::memory::desc(dims, dnnl::memory::data_type::f32, strides);
}

class matmul_kernel final : public kernel {
 public:
  matmul_kernel(const graph::node_base& node, const dnnl::memory::desc& a, const dnnl::memory::desc& b,
                const dnnl::memory::desc& c)
      : fallback_(make_host_evaluation_kernel(node)), output_shape_(node.output_static_shape(0)), a_(a), c_(c) {
    const graph::constant_node* second = constant_input(node, 1);
    const dnnl::memory::desc b_taken =
        second != nullptr ? dnnl::memory::desc(b.dims(), dnnl::memory::data_type::f32, dnnl::memory::format_tag::any) : b;
    const dnnl::matmul::desc d(a, b_taken, c);
    const dnnl::matmul::primitive_desc pd(d, user_scratchpad_attr(), cpu_engine());
    primitive_ = dnnl::matmul(pd);
    scratchpad_ = pd.scratchpad_desc();
    b_ = pd.weights_desc();
    if (second != nullptr) packed_ = pack_weights(b, second->data(), pd.weights_desc());
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    if (!all_dense(inputs)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, output_shape_);
    if (!core::tensor_handle_is_dense(out)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    dnnl::stream stream(cpu_engine());
    std::unordered_map<int, dnnl::memory> args;
    args[DNNL_ARG_SRC] = dnnl::memory(a_, cpu_engine(), core::tensor_handle_data(inputs[0]));
    args[DNNL_ARG_WEIGHTS] = packed_ ? dnnl::memory(packed_->desc, cpu_engine(), packed_->data.get())
                                     : dnnl::memory(b_, cpu_engine(), core::tensor_handle_data(inputs[1]));
    args[DNNL_ARG_DST] = dnnl::memory(c_, cpu_engine(), core::tensor_handle_data(out));
    add_scratchpad(args, scratchpad_);
    primitive_.execute(stream, args);
    stream.wait();
  }

 private:
  kernel_ptr fallback_;
  core::static_shape output_shape_;
  dnnl::memory::desc a_;
  dnnl::memory::desc b_;
  dnnl::memory::desc c_;
  dnnl::memory::desc scratchpad_;
  dnnl::matmul primitive_;
  std::optional<packed_weights> packed_;
};

kernel_ptr make_matmul_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::matrix_multiply_op*>(&node);
  if (op == nullptr) return nullptr;
  if (node.input_count() != 2 || !shapes_static(node) || node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 || node.output_element_type(0) != core::element_type_f32)
    return fallback_kernel(node);
  const core::static_shape& as = node.input_static_shape(0);
  const core::static_shape& bs = node.input_static_shape(1);
  if (as.empty() || bs.empty()) return fallback_kernel(node);
  const matrix_operand a = operand_of(as, op->transpose_first(), true);
  const matrix_operand b = operand_of(bs, op->transpose_second(), false);
  if (a.columns != b.rows) return fallback_kernel(node);
  const std::size_t rank = std::max(a.batch.size(), b.batch.size());
  if (rank + 2 > DNNL_MAX_NDIMS) return fallback_kernel(node);
  // The broadcast batch of the output.
  dnnl::memory::dims batch(rank, 1);
  for (const matrix_operand* m : {&a, &b}) {
    const std::size_t shift = rank - m->batch.size();
    for (std::size_t i = 0; i < m->batch.size(); ++i) {
      dnnl::memory::dim& o = batch[shift + i];
      const dnnl::memory::dim v = m->batch[i];
      if (v == o || v == 1) continue;
      if (o != 1) return fallback_kernel(node);
      o = v;
    }
  }
  dnnl::memory::dims c_dims = batch;
  c_dims.push_back(a.rows);
  c_dims.push_back(b.columns);
  dnnl::memory::dim count = 1;
  for (dnnl::memory::dim v : c_dims) count *= v;
  std::uint64_t expected = 1;
  for (std::uint64_t v : node.output_static_shape(0)) expected *= v;
  if (count == 0 || static_cast<std::uint64_t>(count) != expected) return fallback_kernel(node);
  try {
    return std::make_unique<matmul_kernel>(node, operand_desc(a, rank), operand_desc(b, rank), dense_f32(c_dims));
  } catch (const std::exception&) {
    // A layout or a broadcast that the primitive does not take: the host evaluation runs it.
  }
  return fallback_kernel(node);
}

}  // namespace

INFERIUM_COMPUTE_KERNEL(dnnl_matmul_v1, "matmul", "opset1", make_matmul_kernel);

}  // namespace inferium::compute::dnnl_conv
