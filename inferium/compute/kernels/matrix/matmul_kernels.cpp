// The matrix product over oneDNN's matmul primitive, in f32: the transpose flags become strides of
// the operands' memory descriptions (no copy), a rank-1 operand a one-row or one-column matrix,
// and the batch axes, aligned from the right and padded with ones, broadcast where an operand has
// length 1. The primitive is made when the kernel is, from the node's static shapes; a constant
// second operand is reordered into the primitive's layout then, once. A product of two-dimensional
// result also has a fused kernel (kernel.hpp): a bias of one value per column, relu and an added
// tensor become the primitive's bias and post-operations.
//
// A node of another element type or of a dynamic shape runs through its host evaluation.

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/crowd_switch_kernel.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/matrix/batched_product.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/matmul/einstein_summation_op.hpp"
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

// Runs `primitive`, a product of `source` by `weights` (plus the bias `bias` of `bias_desc`, when not
// null) into `destination`. `added` is the tensor that the tail's sum post-operation adds, or null:
// the sum adds what the destination holds, so it is copied there first. `bounds` are the tail's
// last clamps and the relus among them (tail_of), applied over the destination after the primitive.
void run_product(const dnnl::primitive& primitive, const dnnl::memory& source, const dnnl::memory& weights,
                 const dnnl::memory::desc& bias_desc, void* bias, const dnnl::memory& destination,
                 const dnnl::memory::desc& scratchpad, const void* added,
                 const std::vector<dnnl_other::value_bounds>& bounds) {
  void* out = destination.get_data_handle();
  if (added != nullptr && added != out) parallel_copy(out, added, destination.get_desc().get_size());
  std::unordered_map<int, dnnl::memory> args;
  args[DNNL_ARG_SRC] = source;
  args[DNNL_ARG_WEIGHTS] = weights;
  if (bias != nullptr) args[DNNL_ARG_BIAS] = dnnl::memory(bias_desc, cpu_engine(), bias);
  args[DNNL_ARG_DST] = destination;
  add_scratchpad(args, scratchpad);
  dnnl_support::execute(primitive, args);
  dnnl_other::bound_in_place(static_cast<float*>(out),
                             static_cast<std::int64_t>(destination.get_desc().get_size() / sizeof(float)),
                             bounds.data(), bounds.size());
}

class matmul_kernel final : public fused_sum_kernel {
 public:
  // `tail` null: the node alone. Else the kernel computes the chain's last value (a bias of one
  // value per column, relu and an added tensor as post-operations), and a primitive that only a
  // slower implementation makes with the tail is refused (a general error).
  matmul_kernel(const graph::node_base& node, const dnnl::memory::desc& a, const dnnl::memory::desc& b,
                const dnnl::memory::desc& c, const primitive_tail* tail, kernel_ptr fallback)
      : fallback_(std::move(fallback)), output_shape_(node.output_static_shape(0)), a_(a), c_(c) {
    const graph::constant_node* second = constant_input(node, 1);
    const dnnl::memory::desc b_taken =
        second != nullptr
            ? dnnl::memory::desc(b.dims(), dnnl::memory::data_type::f32, dnnl::memory::format_tag::any)
            : b;
    const dnnl::matmul::desc d(a, b_taken, c);
    std::optional<dnnl::matmul::primitive_desc> pd;
    if (tail == nullptr) {
      pd.emplace(d, user_scratchpad_attr(), cpu_engine());
    } else {
      dnnl::primitive_attr attr = user_scratchpad_attr();
      attr.set_post_ops(tail->post_ops);
      const dnnl::memory::dims c_dims = c.dims();
      dnnl::memory::dims bias_dims(c_dims.size(), 1);
      bias_dims.back() = c_dims.back();
      const dnnl::memory::desc bias_desc = dense_f32(bias_dims);
      if (tail->bias.empty()) {
        pd.emplace(d, attr, cpu_engine());
      } else {
        pd.emplace(dnnl::matmul::desc(a, b_taken, bias_desc, c), attr, cpu_engine());
        bias_desc_ = bias_desc;
        bias_ = allocate_aligned(tail->bias.size() * sizeof(float));
        std::copy(tail->bias.begin(), tail->bias.end(), static_cast<float*>(bias_.get()));
      }
      const dnnl::matmul::primitive_desc plain(d, user_scratchpad_attr(), cpu_engine());
      if (std::string(pd->impl_info_str()) != plain.impl_info_str()) {
        INFERIUM_THROW("The fused matrix product runs on ", pd->impl_info_str(), ", not ",
                       plain.impl_info_str());
      }
      adds_tensor_ = tail->adds_tensor;
      bounds_after_ = tail->bounds_after;
    }
    primitive_ = dnnl::matmul(*pd);
    scratchpad_ = pd->scratchpad_desc();
    b_ = pd->weights_desc();
    // A constant matrix that the primitive reads in a plain layout lies 16 bytes past a 64-byte
    // boundary. The matrix product of oneDNN's AVX2 code copies panels of it as it goes, and with
    // rows a multiple of 4 KiB long and 32-byte aligned starts it ran up to twice as slow
    // (197x768 by 768x3072: 22 ms against 12 ms on one thread, at 16, 48 or 80 bytes past the
    // boundary 12 ms; at 0, 32 or 64 bytes, 21 to 28 ms).
    if (second != nullptr) {
      const bool plain_layout =
          b_.data.format_kind == dnnl_blocked && b_.data.format_desc.blocking.inner_nblks == 0;
      packed_ = pack_weights(b, second->data(), b_, plain_layout ? 16 : 0);
    }
    input_count_ = node.input_count() + (adds_tensor_ ? 1 : 0);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, input_count_, output_shape_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    run_product(primitive_, dnnl::memory(a_, cpu_engine(), core::tensor_handle_data(inputs[0])),
                packed_ ? dnnl::memory(packed_->desc, cpu_engine(), packed_->get())
                        : dnnl::memory(b_, cpu_engine(), core::tensor_handle_data(inputs[1])),
                bias_desc_, bias_.get(), dnnl::memory(c_, cpu_engine(), core::tensor_handle_data(*dense_out)),
                scratchpad_, added_data(inputs), bounds_after_);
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
  dnnl::memory::desc bias_desc_;
  aligned_block bias_;
  std::vector<dnnl_other::value_bounds> bounds_after_;  // the tail's last clamps (tail_of)
};

// The eight sums of block `w` (`rows` rows of eight columns) times the row `x`, plus `bias`.
__attribute__((target("avx2,fma"))) void row_block_avx2(const float* w, const float* x, std::uint64_t rows,
                                                        const float* bias, float* sums) {
  __m256 acc[4] = {_mm256_loadu_ps(bias), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  std::uint64_t k = 0;
  for (; k + 4 <= rows; k += 4) {
    for (std::uint64_t u = 0; u < 4; ++u)
      acc[u] = _mm256_fmadd_ps(_mm256_set1_ps(x[k + u]), _mm256_loadu_ps(w + (k + u) * 8), acc[u]);
  }
  for (; k < rows; ++k) acc[0] = _mm256_fmadd_ps(_mm256_set1_ps(x[k]), _mm256_loadu_ps(w + k * 8), acc[0]);
  _mm256_storeu_ps(sums, _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
}

void row_block_sse(const float* w, const float* x, std::uint64_t rows, const float* bias, float* sums) {
  __m128 low[2] = {_mm_loadu_ps(bias), _mm_setzero_ps()};
  __m128 high[2] = {_mm_loadu_ps(bias + 4), _mm_setzero_ps()};
  for (std::uint64_t k = 0; k < rows; ++k) {
    const __m128 v = _mm_set1_ps(x[k]);
    low[k % 2] = _mm_add_ps(low[k % 2], _mm_mul_ps(v, _mm_loadu_ps(w + k * 8)));
    high[k % 2] = _mm_add_ps(high[k % 2], _mm_mul_ps(v, _mm_loadu_ps(w + k * 8 + 4)));
  }
  _mm_storeu_ps(sums, _mm_add_ps(low[0], low[1]));
  _mm_storeu_ps(sums + 4, _mm_add_ps(high[0], high[1]));
}

// One row times a constant matrix ([1, K] x [K, N], the classifier at the end of a network), with
// an optional bias per column, on several threads. oneDNN's product of one row gains little from
// more threads (1280 x 1000 on eight: 0.21-0.27 ms against 0.47-0.61 on one); this kernel packs the
// matrix in blocks of eight columns, each block's K rows of eight one after the other, and splits
// the blocks over the run's threads (0.14-0.16 ms on eight). On one thread oneDNN's is faster
// (0.61 ms against 0.85), and runs it, but for matrices that stay in the core's cache. A relu or
// clamp after the bias (the hidden layers of a classifier: AlexNet's and VGG's 9216 x 4096 and
// 4096 x 4096) bounds the sums: those products read 151 and 67 MB of matrix a run, and oneDNN's
// primitive with the relu took 5.2 ms for the first on eight threads, where ONNX Runtime's took
// 4.5. A swish after the bias is the first 1x1 convolution of a squeeze-and-excitation block.
class row_product_kernel final : public kernel {
 public:
  static constexpr std::uint64_t block = 8;

  row_product_kernel(const core::static_shape& output_shape, std::uint64_t rows, std::uint64_t columns,
                     std::int64_t row_stride, std::int64_t column_stride, const float* values,
                     std::vector<float> bias, row_tail tail, kernel_ptr fallback)
      : fallback_(std::move(fallback)),
        output_shape_(output_shape),
        rows_(rows),
        columns_(columns),
        blocks_((columns_ + block - 1) / block),
        bias_(std::move(bias)),
        tail_(tail) {
    const row_packing layout = row_packing_of(rows, columns, row_stride, column_stride);
    // The packing may be written after this constructor (a deferred one): it reads copies.
    const std::uint64_t blocks = blocks_;
    packed_ = own_packing(values, layout.plain, layout.wanted, [=](float* packed) {
      for (std::uint64_t j = 0; j < blocks; ++j) {
        for (std::uint64_t k = 0; k < rows; ++k) {
          for (std::uint64_t l = 0; l < block; ++l) {
            packed[(j * rows + k) * block + l] =
                j * block + l < columns ? values[k * static_cast<std::uint64_t>(row_stride) +
                                                 (j * block + l) * static_cast<std::uint64_t>(column_stride)]
                                        : 0.0f;
          }
        }
      }
    });
    if (bias_.empty()) bias_.assign(columns_, 0.0f);
    bias_.resize(blocks_ * block, 0.0f);
  }

  // The matrix as the model holds it and as the kernel packs it: blocks of 8 columns, each the
  // rows one after the other (the key of the packing in the cache of packed weights).
  struct row_packing {
    dnnl::memory::desc plain;
    dnnl::memory::desc wanted;
  };
  static row_packing row_packing_of(std::uint64_t rows, std::uint64_t columns, std::int64_t row_stride,
                                    std::int64_t column_stride) {
    const auto k = static_cast<dnnl::memory::dim>(rows), n = static_cast<dnnl::memory::dim>(columns);
    const auto blocks = static_cast<dnnl::memory::dim>((columns + block - 1) / block);
    return {dnnl::memory::desc({k, n}, dnnl::memory::data_type::f32, {row_stride, column_stride}),
            dense_f32({blocks, k, static_cast<dnnl::memory::dim>(block)})};
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, 2, output_shape_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    auto* y = static_cast<float*>(core::tensor_handle_data(*dense_out));
    const std::uint64_t rows = rows_;
    const std::uint64_t columns = columns_;
    const auto* packed = static_cast<const float*>(packed_.get());
    const float* bias = bias_.data();
    static const bool avx2 = has_avx2_fma();
    // A part reads 32 KiB of the matrix at least: with 128 KiB, the squeeze-and-excitation blocks'
    // products (a few tens of thousands of values) ran on one thread while the team waited, and
    // EfficientNet-B0 on eight threads took 10.6 ms a run against 10.0. In a crowded run (the
    // pool's) 256 KiB: a part that a thread has taken and the scheduler then holds back holds up
    // the step, and those products, a few microseconds of work a part, then cost more to hand out
    // than to compute (EfficientNet-B0's on four loaded cores 15 % less time).
    const std::uint64_t least_values = host::loops_on_pool() ? 65536 : 8192;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_values / (rows * block)));
    parallel_parts(static_cast<std::int64_t>(blocks_), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto j = static_cast<std::uint64_t>(begin); j < static_cast<std::uint64_t>(end); ++j) {
        float sums[block];
        (avx2 ? row_block_avx2 : row_block_sse)(packed + j * rows * block, x, rows, bias + j * block, sums);
        finish(sums, avx2);
        const std::uint64_t count = std::min(block, columns - j * block);
        std::memcpy(y + j * block, sums, count * sizeof(float));
      }
    });
  }

 private:
  void finish(float* sums, bool avx2) const {
    switch (tail_.what) {
      case row_tail::kind::none:
        break;
      case row_tail::kind::bounds:
        // As the convolutions' relu and clamp steps bound a value: a NaN stays NaN.
        for (std::uint64_t l = 0; l < block; ++l)
          sums[l] = dnnl_other::bounded(sums[l], tail_.low, tail_.high);
        break;
      case row_tail::kind::swish:
        if (avx2) {
          swish_block(sums);
        } else {
          for (std::uint64_t l = 0; l < block; ++l) sums[l] = sums[l] / (1.0f + std::exp(-sums[l]));
        }
        break;
      case row_tail::kind::hard_swish:
        // (ramp(x) x) / 6, ramp(x) = min(max(x + 3, 0), 6), as the convolutions' tails compute it:
        // a NaN stays NaN.
        if (avx2) {
          hard_swish_block(sums);
        } else {
          for (std::uint64_t l = 0; l < block; ++l) {
            float ramp = sums[l] + 3.0f;
            ramp = ramp < 0.0f ? 0.0f : ramp;
            ramp = ramp > 6.0f ? 6.0f : ramp;
            sums[l] = ramp * sums[l] / 6.0f;
          }
        }
        break;
      case row_tail::kind::hard_sigmoid_gate:
        // x max(0, min(1, alpha x + beta)) in single precision, as the convolutions' tails compute it.
        if (avx2) {
          dnnl_other::hard_sigmoid_gate_in_place_avx2(sums, static_cast<std::int64_t>(block), tail_.low,
                                                      tail_.high);
        } else {
          for (std::uint64_t l = 0; l < block; ++l)
            sums[l] *= dnnl_other::hard_sigmoid_of(sums[l], tail_.low, tail_.high);
        }
        break;
    }
  }

  [[gnu::target("avx2,fma")]] static void swish_block(float* sums) {
    _mm256_storeu_ps(sums, dnnl_other::swish_avx2(_mm256_loadu_ps(sums)));
  }

  [[gnu::target("avx2,fma")]] static void hard_swish_block(float* sums) {
    _mm256_storeu_ps(sums, dnnl_other::hard_swish_avx2(_mm256_loadu_ps(sums)));
  }

  kernel_ptr fallback_;
  core::static_shape output_shape_;
  std::uint64_t rows_;
  std::uint64_t columns_;
  std::uint64_t blocks_;
  // Shared with the row products of the same matrix in the plans of other thread counts.
  std::shared_ptr<void> packed_;
  std::vector<float> bias_;
  row_tail tail_;
};

// Whether a row product kernel holds the matrix packed.
bool row_packing_held(const float* values, std::uint64_t rows, std::uint64_t columns, std::int64_t row_stride,
                      std::int64_t column_stride) {
  const auto layout = row_product_kernel::row_packing_of(rows, columns, row_stride, column_stride);
  return packed_weights_cache::instance().find(values, layout.plain, layout.wanted, 0) != nullptr;
}

// The row product kernel of the node when it is one row times a constant matrix and `ops` (the
// tail `tail` was made of) holds what row_tail_of takes; null else.
kernel_ptr make_row_product(const graph::node_base& node, const primitive_tail* tail, const fused_tail* ops,
                            kernel_ptr& fallback) {
  const auto* op = dynamic_cast<const ops::matrix_multiply_op*>(&node);
  const graph::constant_node* second = constant_input(node, 1);
  if (op == nullptr || second == nullptr || node.input_count() != 2 || !shapes_static(node)) return nullptr;
  if (node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 ||
      second->element_type() != core::element_type_f32)
    return nullptr;
  const std::optional<row_tail> taken = row_tail_of(ops);
  if (!taken) return nullptr;
  const core::static_shape& as = node.input_static_shape(0);
  const core::static_shape& bs = node.input_static_shape(1);
  if (bs.size() != 2) return nullptr;
  const matrix_operand a = operand_of(as, op->transpose_first(), true);
  const matrix_operand b = operand_of(bs, op->transpose_second(), false);
  for (dnnl::memory::dim length : a.batch)
    if (length != 1) return nullptr;
  if (a.rows != 1 || a.columns != b.rows || a.column_stride != 1 || b.rows < 1 || b.columns < 1)
    return nullptr;
  const auto rows = static_cast<std::uint64_t>(b.rows), columns = static_cast<std::uint64_t>(b.columns);
  // A plan of another thread count may hold the matrix packed for this kernel already: it costs
  // less to run it on one thread than to hold the matrix a second time in oneDNN's layout (VGG-16's
  // 25088 x 4096 classifier, 411 MB).
  const auto* values = static_cast<const float*>(second->data());
  if (!row_product_pays(rows, columns) &&
      !row_packing_held(values, rows, columns, b.row_stride, b.column_stride))
    return nullptr;
  return std::make_unique<row_product_kernel>(node.output_static_shape(0), rows, columns, b.row_stride,
                                              b.column_stride, static_cast<const float*>(second->data()),
                                              tail != nullptr ? tail->bias : std::vector<float>{}, *taken,
                                              std::move(fallback));
}

// The operand and result descriptions of the node as the primitive takes them, or nullopt.
struct matmul_descs {
  dnnl::memory::desc a, b, c;
  matrix_operand first, second;  // the operands' matrices (a stack of rows of the first merged)
  dnnl::memory::dims batch;      // the output's batch axes
};

// Rows times a constant matrix ([M, K] x [K, N], the rows of a stack of token vectors taken as one
// matrix) as a convolution of 1x1 windows over M positions of K channels, in the channels-last
// layout, which is the rows' own: oneDNN's pointwise convolution reads the matrix packed once in
// blocks of its own, where its matrix product packs panels of it again on every call. 197 x 768 by
// 768 x 3072 (a transformer's feed-forward layer): 11.8 ms against 14.7 on one thread, 2.2 against
// 2.6 on eight; 197 x 3072 by 3072 x 768: 12.2 against 14.3, 3.0 against 4.0. A bias per column, an
// activation and an added tensor are the convolution's bias and post-operations, as for the
// product's primitive. Only oneDNN's pointwise implementation is taken; the matrix product runs
// when the convolution would go through another.
class pointwise_product_kernel final : public fused_sum_kernel {
 public:
  // `fallback` is taken once nothing can fail, and left to the caller else.
  pointwise_product_kernel(const graph::node_base& node, const matrix_operand& b, const float* values,
                           const primitive_tail* tail, kernel_ptr& fallback)
      : output_shape_(node.output_static_shape(0)) {
    const dnnl::memory::dim columns = b.columns;
    const dnnl::memory::dim depth = b.rows;
    dnnl::memory::dim rows = 1;
    for (std::uint64_t v : output_shape_) rows *= static_cast<dnnl::memory::dim>(v);
    rows /= columns;
    using tag = dnnl::memory::format_tag;
    src_ = dnnl::memory::desc({1, depth, rows, 1}, dnnl::memory::data_type::f32, tag::nhwc);
    dst_ = dnnl::memory::desc({1, columns, rows, 1}, dnnl::memory::data_type::f32, tag::nhwc);
    const dnnl::memory::desc weights_any({columns, depth, 1, 1}, dnnl::memory::data_type::f32, tag::any);
    const dnnl::memory::desc bias_desc({columns}, dnnl::memory::data_type::f32, tag::x);
    const dnnl::memory::dims ones = {1, 1};
    const dnnl::memory::dims zeros = {0, 0};
    const dnnl::convolution_forward::desc plain_desc(dnnl::prop_kind::forward_inference,
                                                     dnnl::algorithm::convolution_direct, src_, weights_any,
                                                     dst_, ones, zeros, zeros);
    const dnnl::convolution_forward::primitive_desc plain(plain_desc, user_scratchpad_attr(), cpu_engine());
    const std::string implementation = plain.impl_info_str();
    if (implementation.rfind("jit_1x1", 0) != 0) {
      INFERIUM_THROW("The pointwise product runs on ", implementation);
    }
    std::optional<dnnl::convolution_forward::primitive_desc> pd;
    if (tail == nullptr) {
      pd.emplace(plain);
    } else {
      dnnl::primitive_attr attr = user_scratchpad_attr();
      attr.set_post_ops(tail->post_ops);
      if (tail->bias.empty()) {
        pd.emplace(plain_desc, attr, cpu_engine());
      } else {
        pd.emplace(dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                   dnnl::algorithm::convolution_direct, src_, weights_any,
                                                   bias_desc, dst_, ones, zeros, zeros),
                   attr, cpu_engine());
        bias_desc_ = bias_desc;
        bias_ = allocate_aligned(tail->bias.size() * sizeof(float));
        std::copy(tail->bias.begin(), tail->bias.end(), static_cast<float*>(bias_.get()));
      }
      if (implementation != pd->impl_info_str()) {
        INFERIUM_THROW("The fused pointwise product runs on ", pd->impl_info_str(), ", not ", implementation);
      }
      adds_tensor_ = tail->adds_tensor;
      bounds_after_ = tail->bounds_after;
    }
    primitive_ = dnnl::convolution_forward(*pd);
    scratchpad_ = pd->scratchpad_desc();
    // The constant's element (k, n) is output channel n's weight of input channel k.
    const dnnl::memory::desc constant({columns, depth, 1, 1}, dnnl::memory::data_type::f32,
                                      dnnl::memory::dims{b.column_stride, b.row_stride, 1, 1});
    packed_ = pack_weights(constant, values, pd->weights_desc());
    input_count_ = node.input_count() + (adds_tensor_ ? 1 : 0);
    fallback_ = std::move(fallback);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, input_count_, output_shape_, fallback_.get(), context);
    if (dense_out == nullptr) return;
    run_product(primitive_, dnnl::memory(src_, cpu_engine(), core::tensor_handle_data(inputs[0])),
                dnnl::memory(packed_.desc, cpu_engine(), packed_.get()), bias_desc_, bias_.get(),
                dnnl::memory(dst_, cpu_engine(), core::tensor_handle_data(*dense_out)), scratchpad_,
                added_data(inputs), bounds_after_);
  }

 private:
  kernel_ptr fallback_;
  core::static_shape output_shape_;
  dnnl::memory::desc src_;
  dnnl::memory::desc dst_;
  dnnl::memory::desc scratchpad_;
  dnnl::convolution_forward primitive_;
  packed_weights packed_;
  dnnl::memory::desc bias_desc_;
  aligned_block bias_;
  std::vector<dnnl_other::value_bounds> bounds_after_;  // the tail's last clamps (tail_of)
};

// The constant second operand of a product whose first operand's rows, read in order, times that
// matrix give its result, and that matrix's description.
struct rows_product_operand {
  const graph::constant_node* constant = nullptr;
  matrix_operand matrix;
};

// The node's, when its first operand is one matrix of dense rows, not transposed, and its result a
// dense one of as many rows; nullopt else.
std::optional<rows_product_operand> rows_product_operand_of(const graph::node_base& node,
                                                            const matmul_descs& d) {
  const auto* op = dynamic_cast<const ops::matrix_multiply_op*>(&node);
  const graph::constant_node* second = constant_input(node, 1);
  if (op == nullptr || second == nullptr || second->element_type() != core::element_type_f32)
    return std::nullopt;
  const core::static_shape& bs = node.input_static_shape(1);
  if (bs.size() != 2 || op->transpose_first()) return std::nullopt;
  const dnnl::memory::dims a_dims = d.a.dims();
  if (a_dims.size() != 2 || d.c.dims().size() != 2) return std::nullopt;
  const auto& a_strides = d.a.data.format_desc.blocking.strides;
  if (a_strides[0] != a_dims[1] || a_strides[1] != 1) return std::nullopt;
  return rows_product_operand{second, operand_of(bs, op->transpose_second(), false)};
}

// The rows of the first operand times a constant matrix on the 1x1 convolution kernel of 6 rows by
// 16 columns a product (blocked_conv_kernels.hpp), on several threads: oneDNN's pointwise
// convolution splits the rows over the threads poorly, where the 1x1 kernel gives every thread its
// share of the columns (or of the depth, for a deep first operand); matrices of a megabyte and more
// (a transformer's) go to oneDNN's matrix product, faster on them (rows_product_fits). `tail` and `taken` are
// the fused tail and its primitive form, or null for the node alone. Null where the kernel does not
// take the product or its tail; `fallback` is taken only when a kernel is made.
// `crowded`: the kernel for crowded runs of any shape it takes (with_crowded_rows).
kernel_ptr make_rows_product(const graph::node_base& node, const matmul_descs& d, const fused_tail* tail,
                             const primitive_tail* taken, kernel_ptr& fallback, bool crowded = false) {
  const std::optional<rows_product_operand> second = rows_product_operand_of(node, d);
  if (!second) return nullptr;
  const dnnl::memory::dims a_dims = d.a.dims();
  const matrix_operand& b = second->matrix;
  if (b.rows != a_dims[1] || !(crowded ? dnnl_conv::rows_product_takes(a_dims[0], b.rows, b.columns)
                                       : dnnl_conv::rows_product_fits(a_dims[0], b.rows, b.columns)))
    return nullptr;
  std::vector<dnnl_conv::conv_step> steps;
  std::size_t added = 0;
  if (tail != nullptr) {
    std::optional<std::vector<dnnl_conv::conv_step>> made = dnnl_conv::steps_of(*tail, added);
    if (!made) return nullptr;
    steps = std::move(*made);
  }
  return dnnl_conv::make_rows_product_kernel(
      node.output_static_shape(0), a_dims[0], b.rows, b.columns,
      static_cast<const float*>(second->constant->data()), b.row_stride, b.column_stride,
      taken != nullptr ? taken->bias : std::vector<float>{}, std::move(steps), node.input_count() + added,
      std::move(fallback), crowded);
}

// The operand's matrix offsets for each matrix of the output's batch axes `batch` (row-major),
// its own batch axes aligned from the right, a length of 1 read by every index of the output's.
batched_operand batched_of(const matrix_operand& m, const dnnl::memory::dims& batch) {
  batched_operand b;
  b.row_stride = m.row_stride;
  b.column_stride = m.column_stride;
  std::int64_t count = 1;
  for (dnnl::memory::dim v : batch) count *= v;
  b.offsets.resize(static_cast<std::size_t>(count));
  const std::size_t shift = batch.size() - m.batch.size();
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t left = i, offset = 0, step = m.rows * m.columns;
    for (std::size_t axis = batch.size(); axis-- > 0;) {
      const std::int64_t index = left % batch[axis];
      left /= batch[axis];
      if (axis < shift) continue;
      const dnnl::memory::dim own = m.batch[axis - shift];
      if (own != 1) offset += index * step;
      step *= own;
    }
    b.offsets[static_cast<std::size_t>(i)] = offset;
  }
  return b;
}

// The product of two computed operands on the project's kernel (batched_product.hpp), for quiet runs
// where it pays there, for crowded ones (`crowded`) where it takes it; null for a constant operand,
// which the other kernels pack once.
kernel_ptr make_batched_product(const graph::node_base& node, const matmul_descs& d, kernel_ptr& fallback,
                                bool crowded) {
  if (constant_input(node, 0) != nullptr || constant_input(node, 1) != nullptr) return nullptr;
  std::int64_t count = 1;
  for (dnnl::memory::dim v : d.batch) count *= v;
  if (!(crowded ? batched_product_takes : batched_product_fits)(count, d.first.rows, d.first.columns,
                                                                d.second.columns))
    return nullptr;
  return make_batched_product_kernel(node.output_static_shape(0), d.first.rows, d.first.columns,
                                     d.second.columns, batched_of(d.first, d.batch),
                                     batched_of(d.second, d.batch), std::move(fallback));
}

// `quiet` (oneDNN's matrix product) as it is, or for crowded runs (crowd_switch_kernel.hpp) with the
// rows product (ViT-B/16's products of its 197 token rows by constant matrices) or, of two computed
// operands and no tail, the batched product (its attention's scores and their products by the
// values: a crowded run of ViT-B/16 on eight threads with a spinning process on each core took
// 88-99 ms so, 124-128 with them on the primitive). In quiet runs the primitive runs those of a
// plain second operand as fast or faster (bench_attention_products).
kernel_ptr with_crowded_rows(kernel_ptr quiet, const graph::node_base& node, const matmul_descs& d,
                             const fused_tail* tail, const primitive_tail* taken) {
  std::uint64_t plain_bytes = 4;
  for (std::uint64_t v : node.output_static_shape(0)) plain_bytes *= v;
  // The node's inputs and a tensor that the tail may add.
  return with_crowded_kernel(std::move(quiet), node.input_count() + 1, plain_bytes, [&](kernel_ptr fallback) {
    if (kernel_ptr rows = make_rows_product(node, d, tail, taken, fallback, true)) return rows;
    return tail == nullptr ? make_batched_product(node, d, fallback, true) : nullptr;
  });
}

// The pointwise product kernel of the node when its first operand's rows, read in order, times a
// constant matrix give its result, and the kernel gains: on one thread always, on several from 32
// rows on (fewer rows run faster on the matrix product). Null else, or when oneDNN's pointwise
// convolution does not take the product or its tail.
kernel_ptr make_pointwise_product(const graph::node_base& node, const matmul_descs& d,
                                  const primitive_tail* tail, kernel_ptr& fallback) {
  const std::optional<rows_product_operand> second = rows_product_operand_of(node, d);
  if (!second) return nullptr;
  // The kernel is made under the thread count of the runs (dnnl_conv_support.hpp).
  if (omp_get_max_threads() > 1 && d.a.dims()[0] < 32) return nullptr;
  try {
    return std::make_unique<pointwise_product_kernel>(
        node, second->matrix, static_cast<const float*>(second->constant->data()), tail, fallback);
  } catch (const std::exception&) {
    // Not oneDNN's pointwise implementation, or not with this tail: the matrix product runs it.
  }
  return nullptr;
}

std::optional<matmul_descs> descs_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::matrix_multiply_op*>(&node);
  if (op == nullptr) return std::nullopt;
  if (node.input_count() != 2 || !shapes_static(node) ||
      node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 ||
      node.output_element_type(0) != core::element_type_f32)
    return std::nullopt;
  const core::static_shape& as = node.input_static_shape(0);
  const core::static_shape& bs = node.input_static_shape(1);
  if (as.empty() || bs.empty()) return std::nullopt;
  matrix_operand a = operand_of(as, op->transpose_first(), true);
  const matrix_operand b = operand_of(bs, op->transpose_second(), false);
  if (a.columns != b.rows) return std::nullopt;
  // A stack of matrices read row by row times one matrix (a sequence of token vectors times a
  // weight matrix): the rows of the whole stack are one matrix, and the product is one large
  // product instead of one small one per matrix of the stack. The result's rows lie in the same
  // order.
  if (b.batch.empty() && !a.batch.empty() && !op->transpose_first()) {
    for (dnnl::memory::dim length : a.batch) a.rows *= length;
    a.batch.clear();
  }
  const std::size_t rank = std::max(a.batch.size(), b.batch.size());
  if (rank + 2 > DNNL_MAX_NDIMS) return std::nullopt;
  // The broadcast batch of the output.
  dnnl::memory::dims batch(rank, 1);
  for (const matrix_operand* m : {static_cast<const matrix_operand*>(&a), &b}) {
    const std::size_t shift = rank - m->batch.size();
    for (std::size_t i = 0; i < m->batch.size(); ++i) {
      dnnl::memory::dim& o = batch[shift + i];
      const dnnl::memory::dim v = m->batch[i];
      if (v == o || v == 1) continue;
      if (o != 1) return std::nullopt;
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
  if (count == 0 || static_cast<std::uint64_t>(count) != expected) return std::nullopt;
  return matmul_descs{operand_desc(a, rank), operand_desc(b, rank), dense_f32(c_dims), a, b, batch};
}

// The rows of f32 values whose count is known only when the model runs (the regions a detector
// keeps, which its box head reads) times a constant f32 matrix: one single-precision product of
// oneDNN's over the run's threads. The rows are those of every axis but the last, the depth, and
// the result has the same leading axes and the matrix's columns.
class run_time_rows_kernel final : public kernel {
 public:
  run_time_rows_kernel(const float* b, std::uint64_t depth, std::uint64_t columns, bool transposed)
      : b_(b), depth_(depth), columns_(columns), transposed_(transposed) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& as = core::tensor_handle_shape(inputs.at(0));
    INFERIUM_CHECK(as.size() >= 2 && as.back() == depth_, "a matrix product of rows of ", depth_,
                   " values was given rows of ", as.empty() ? 0 : as.back());
    core::static_shape cs(as.begin(), as.end() - 1);
    std::uint64_t rows = 1;
    for (std::uint64_t d : cs) rows *= d;
    cs.push_back(columns_);
    core::tensor_handle& out = output_shaped(outputs, 0, cs);
    auto* c = static_cast<float*>(core::tensor_handle_data(out));
    if (rows == 0 || columns_ == 0) return;
    if (depth_ == 0) {
      std::fill_n(c, rows * columns_, 0.0f);
      return;
    }
    const auto* a = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    const auto m = static_cast<dnnl_dim_t>(rows), n = static_cast<dnnl_dim_t>(columns_),
               k = static_cast<dnnl_dim_t>(depth_);
    const dnnl_status_t status =
        dnnl_sgemm('N', transposed_ ? 'T' : 'N', m, n, k, 1.0f, a, k, b_, transposed_ ? k : n, 0.0f, c, n);
    INFERIUM_CHECK(status == dnnl_success, "A matrix product of run-time rows failed (", status, ")");
  }

 private:
  const float* b_;  // the constant's, which the plan's model holds
  std::uint64_t depth_, columns_;
  bool transposed_;
};

// The kernel of a product whose first operand is f32 rows of a shape known only when the model runs
// (of a static rank), and whose second is a constant f32 matrix; null for another.
kernel_ptr make_run_time_rows_product(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::matrix_multiply_op*>(&node);
  const graph::constant_node* b = constant_input(node, 1);
  if (op == nullptr || b == nullptr || node.input_count() != 2 || op->transpose_first() ||
      node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 ||
      node.output_element_type(0) != core::element_type_f32 ||
      core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_rank_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.input_partial_shape(1)))
    return nullptr;
  const core::partial_shape& as = node.input_partial_shape(0);
  const core::static_shape bs = node.input_static_shape(1);
  if (core::partial_shape_static_rank(as) < 2 || bs.size() != 2) return nullptr;
  // A depth known only when the model runs is checked then.
  const core::dimension& depth = core::partial_shape_at(as, -1);
  const std::uint64_t k = op->transpose_second() ? bs[1] : bs[0];
  if (core::dimension_is_static(depth) && static_cast<std::uint64_t>(core::dimension_length(depth)) != k)
    return nullptr;
  return std::make_unique<run_time_rows_kernel>(static_cast<const float*>(b->data()), k,
                                                op->transpose_second() ? bs[0] : bs[1],
                                                op->transpose_second());
}

kernel_ptr make_matmul_kernel(const graph::node_base& node) {
  if (dynamic_cast<const ops::matrix_multiply_op*>(&node) == nullptr) return nullptr;
  const std::optional<matmul_descs> d = descs_of(node);
  if (!d) {
    if (kernel_ptr rows = make_run_time_rows_product(node)) return rows;
    return fallback_kernel(node);
  }
  kernel_ptr unchecked = make_unchecked_host_evaluation_kernel(node);
  if (kernel_ptr row = make_row_product(node, nullptr, nullptr, unchecked)) return row;
  if (kernel_ptr rows = make_rows_product(node, *d, nullptr, nullptr, unchecked)) return rows;
  if (kernel_ptr pointwise = make_pointwise_product(node, *d, nullptr, unchecked))
    return with_crowded_rows(std::move(pointwise), node, *d, nullptr, nullptr);
  // A transposed second operand of two computed ones (MaxViT's scores of queries by keys, of
  // "BGHID,BGHJD->BGHIJ") runs faster on the batched product on several threads, quiet or not: 192
  // products of 49 x 32 by 32 x 49 took 124 / 65 / 36 us on two / four / eight threads there, 153 /
  // 94 / 52 on oneDNN's (bench_attention_products), MaxViT-T on eight threads 1.5 % less. The
  // kernel is made under the thread count of the runs.
  if (host::parallel_thread_count() > 1 && d->second.column_stride != 1)
    if (kernel_ptr batched = make_batched_product(node, *d, unchecked, false)) return batched;
  try {
    return with_crowded_rows(
        std::make_unique<matmul_kernel>(node, d->a, d->b, d->c, nullptr, std::move(unchecked)), node, *d,
        nullptr, nullptr);
  } catch (const std::exception&) {
    // A layout or a broadcast that the primitive does not take: the host evaluation runs it.
  }
  return fallback_kernel(node);
}

// The matrix product computed as one two-dimensional product with a fused tail (its columns are the
// channels of a bias); null when the primitive does not take the tail.
kernel_ptr make_fused_matmul_kernel(const graph::node_base& node, const fused_tail& tail) {
  if (tail.empty() || dynamic_cast<const ops::matrix_multiply_op*>(&node) == nullptr) return nullptr;
  const std::optional<matmul_descs> d = descs_of(node);
  // A result of more axes whose rows the product computes as one matrix (a stack of token rows
  // times a weight matrix) takes the tail too: its columns are the last axis.
  if (!d || d->c.dims().size() != 2) return nullptr;
  // The own kernels bound their values themselves; the primitives do not take a relu or a clamp
  // before another step of the tail (tail_of).
  const auto columns = static_cast<std::uint64_t>(d->c.dims()[1]);
  const std::optional<primitive_tail> own = tail_of(tail, columns, false, false);
  if (!own) return nullptr;
  const std::optional<primitive_tail> taken = tail_of(tail, columns);
  kernel_ptr chain = make_unfused_chain_kernel(node, tail, fallback_kernel(node));
  if (chain == nullptr) return nullptr;
  if (kernel_ptr row = make_row_product(node, &*own, &tail, chain)) return row;
  if (kernel_ptr rows = make_rows_product(node, *d, &tail, &*own, chain)) return rows;
  if (!taken) return nullptr;
  if (kernel_ptr pointwise = make_pointwise_product(node, *d, &*taken, chain))
    return with_crowded_rows(std::move(pointwise), node, *d, &tail, &*own);
  try {
    return with_crowded_rows(
        std::make_unique<matmul_kernel>(node, d->a, d->b, d->c, &*taken, std::move(chain)), node, *d, &tail,
        &*own);
  } catch (const std::exception&) {
    // oneDNN has no primitive with this tail, or only a slower implementation of it.
  }
  return nullptr;
}

}  // namespace

std::optional<row_tail> row_tail_of(const fused_tail* ops) {
  if (ops == nullptr) return row_tail{};
  const fused_tail& tail = *ops;
  std::size_t k = 0;
  if (k < tail.size() && tail[k].what == fused_operation::kind::channel_bias) ++k;
  if (k == tail.size()) return row_tail{};
  if (k + 1 != tail.size()) return std::nullopt;
  switch (tail[k].what) {
    case fused_operation::kind::relu:
      return row_tail{row_tail::kind::bounds, 0.0f, std::numeric_limits<float>::infinity()};
    case fused_operation::kind::clamp:
      return row_tail{row_tail::kind::bounds, tail[k].low, tail[k].high};
    case fused_operation::kind::swish:
      return row_tail{row_tail::kind::swish};
    case fused_operation::kind::hard_swish:
      return row_tail{row_tail::kind::hard_swish};
    case fused_operation::kind::hard_sigmoid_gate:
      return row_tail{row_tail::kind::hard_sigmoid_gate, tail[k].low, tail[k].high};
    default:
      return std::nullopt;
  }
}

bool row_product_pays(std::uint64_t rows, std::uint64_t columns) {
  // The kernel is made under the thread count of the runs (dnnl_conv_support.hpp).
  return omp_get_max_threads() > 1 || rows * columns <= 65536;
}

kernel_ptr make_row_product_kernel(const core::static_shape& output_shape, std::uint64_t rows,
                                   std::uint64_t columns, std::int64_t row_stride, std::int64_t column_stride,
                                   const float* values, std::vector<float> bias, row_tail tail,
                                   kernel_ptr fallback) {
  return std::make_unique<row_product_kernel>(output_shape, rows, columns, row_stride, column_stride, values,
                                              std::move(bias), tail, std::move(fallback));
}

namespace {

// A summation of two inputs that is one matrix product over shared leading axes, as attention
// blocks spell theirs ("bhid,bhjd->bhij", "bhij,bhjd->bhid"), run as the product of the same
// operands: a matrix multiplication node of its own (on inputs of the summation's shapes, kept with
// the kernel) and its kernel. The summation's host evaluation took 50 ms for each of MaxViT-T's
// on eight threads, the whole network ten times ONNX Runtime's time.
class summation_product_kernel final : public kernel {
 public:
  summation_product_kernel(std::vector<graph::node_ptr> nodes, kernel_ptr product)
      : nodes_(std::move(nodes)), product_(std::move(product)) {}
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    product_->run(outputs, inputs, context);
  }

 private:
  std::vector<graph::node_ptr> nodes_;  // the product's node and its inputs, which its kernel may read
  kernel_ptr product_;
};

// The product kernel of the summation, or null when its equation is not one matrix product of its
// two inputs: each subscript of as many single labels, all distinct, the same leading ones on all
// three, the output's last two (m, n) the rows of the first input and the columns of the second,
// and one label k summed over, each input's last two being (m, k) or (k, m), and (k, n) or (n, k).
kernel_ptr make_summation_product(const ops::einstein_summation_op& op) {
  if (op.input_count() != 2 || op.output_count() != 1 || !shapes_static(op)) return nullptr;
  for (std::uint64_t i = 0; i < 2; ++i)
    if (op.input_element_type(i) != core::element_type_f32) return nullptr;
  const ops::summation_equation eq = ops::summation_equation_parse(ops::remove_whitespace(op.equation()));
  if (eq.input_subscripts.size() != 2) return nullptr;
  const std::vector<std::string> a = ops::subscript_labels_split(eq.input_subscripts[0]);
  const std::vector<std::string> b = ops::subscript_labels_split(eq.input_subscripts[1]);
  const std::vector<std::string> o = ops::subscript_labels_split(eq.output_subscript);
  const std::size_t rank = o.size();
  if (rank < 2 || a.size() != rank || b.size() != rank) return nullptr;
  for (const std::vector<std::string>* labels : {&a, &b, &o}) {
    std::vector<std::string> sorted = *labels;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return nullptr;
    for (const std::string& label : sorted)
      if (label.size() != 1) return nullptr;  // the ellipsis
  }
  for (std::size_t i = 0; i + 2 < rank; ++i)
    if (a[i] != o[i] || b[i] != o[i]) return nullptr;
  const std::string& m = o[rank - 2];
  const std::string& n = o[rank - 1];
  // Each input's last two labels as its matrix's (rows, columns), taken transposed where m comes
  // last in the first input or n first in the second. k differs from m, n and the leading labels
  // by the labels' being distinct.
  const bool transpose_a = a[rank - 1] == m;
  const bool transpose_b = b[rank - 2] == n;
  const std::string& a_rows = transpose_a ? a[rank - 1] : a[rank - 2];
  const std::string& k = transpose_a ? a[rank - 2] : a[rank - 1];
  const std::string& b_rows = transpose_b ? b[rank - 1] : b[rank - 2];
  const std::string& b_columns = transpose_b ? b[rank - 2] : b[rank - 1];
  if (a_rows != m || b_rows != k || b_columns != n) return nullptr;
  std::vector<graph::node_ptr> nodes;
  for (std::uint64_t i = 0; i < 2; ++i)
    nodes.push_back(graph::make_graph_input_node(core::element_type_f32, op.input_partial_shape(i)));
  const graph::node_ptr product = ops::make_matrix_multiply_op(
      nodes[0]->output_port(0), nodes[1]->output_port(0), transpose_a, transpose_b);
  if (product->output_static_shape(0) != op.output_static_shape(0)) return nullptr;
  kernel_ptr made = make_kernel(*product);
  if (made == nullptr) return nullptr;
  nodes.push_back(product);
  return std::make_unique<summation_product_kernel>(std::move(nodes), std::move(made));
}

kernel_ptr make_summation_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::einstein_summation_op*>(&node);
  if (op == nullptr) return nullptr;
  try {
    if (kernel_ptr product = make_summation_product(*op)) return product;
  } catch (const std::exception&) {
    // Shapes the product refuses (its own checks): the host evaluation runs the summation.
  }
  return fallback_kernel(node);
}

}  // namespace

}  // namespace inferium::compute::dnnl_conv

namespace inferium::compute::matrix {

void add_matmul_kernels(kernel_table& table) {
  table.add("einsum", "opset7", dnnl_conv::make_summation_kernel);
  table.add("matmul", "opset1", dnnl_conv::make_matmul_kernel);
  table.add_fused("matmul", "opset1", dnnl_conv::make_fused_matmul_kernel);
}

}  // namespace inferium::compute::matrix
