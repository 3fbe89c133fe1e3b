// Kernels over stacks of matrices: the inverse of square matrices (or of their transposes) and
// scaled dot-product attention. Both compute in double and store in the operand's element type.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/conv_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/attention/attention_op.hpp"
#include "inferium/ops/math/batched_square_matrix_op.hpp"

namespace inferium::compute::conv {
namespace {

// ---- inverse

// Gauss-Jordan elimination with partial pivoting over one n x n matrix in `a` (destroyed), giving
// the inverse in `inv`. A singular matrix gives infinities or NaNs, as the division by its zero
// pivot does.
void invert(std::vector<double>& a, std::vector<double>& inv, std::size_t n) {
  // Starting from the identity, each row operation done on `a` is repeated on `inv`, so once `a`
  // has become the identity `inv` holds the inverse. The assign also sizes the buffer and clears
  // what the previous matrix left in it.
  inv.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    // Only rows from `col` down compete, since the rows above already carry finished pivots. For
    // [[0, 2], [4, 0]] the first column picks row 1; after the swap the rows are scaled by 1/4 and
    // 1/2, giving the inverse [[0, 0.25], [0.5, 0]].
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r * n + col]) > std::fabs(a[pivot * n + col])) pivot = r;
    if (pivot != col) {
      for (std::size_t c = 0; c < n; ++c) {
        std::swap(a[pivot * n + c], a[col * n + c]);
        std::swap(inv[pivot * n + c], inv[col * n + c]);
      }
    }
    const double p = a[col * n + col];
    const double scale = 1.0 / p;
    for (std::size_t c = 0; c < n; ++c) {
      a[col * n + c] *= scale;
      inv[col * n + c] *= scale;
    }
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed
    // afterwards.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      // The factor has to be copied first: the loop below overwrites a[r * n + col] when c reaches
      // `col`, and the later columns and `inv` still need the old value.
      const double f = a[r * n + col];
      if (f == 0.0) continue;
      for (std::size_t c = 0; c < n; ++c) {
        a[r * n + c] -= f * a[col * n + c];
        inv[r * n + c] -= f * inv[col * n + c];
      }
    }
  }
}

// The inverse of every matrix of the stack; with `adjoint` the inverse of its conjugate transpose,
// which for real matrices is the transpose of the inverse.
template <typename T>
class inverse_kernel final : public kernel {
 public:
  explicit inverse_kernel(bool adjoint) : adjoint_(adjoint) {}
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    // The rank test comes first so that the two indexings from the end stay in range.
    INFERIUM_CHECK(shape.size() >= 2 && shape[shape.size() - 1] == shape[shape.size() - 2],
                   "the inverse takes a stack of square matrices");
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::size_t n = shape.back();
    // The leading dimensions only count matrices: a [5, 3, 2, 2] stack holds 15 of them, and a
    // plain matrix is a stack of one.
    const std::uint64_t count = element_count(shape, 0, shape.size() - 2);
    const T* src = data_of<T>(inputs[0]);
    T* dst = mutable_data_of<T>(out);
    // Both buffers serve the whole stack. `a` is refilled for each matrix because invert destroys
    // it, and `inv` gets its size inside invert.
    std::vector<double> a(n * n), inv;
    for (std::uint64_t m = 0; m < count; ++m) {
      const T* matrix = src + m * n * n;
      // Swapping the indices on reading transposes the matrix while it is widened to double: with
      // `adjoint_`, [[1, 2], [3, 4]] is loaded as 1, 3, 2, 4. The elimination itself needs no
      // second variant.
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c)
          a[r * n + c] = to_double(adjoint_ ? matrix[c * n + r] : matrix[r * n + c]);
      }
      invert(a, inv, n);
      for (std::size_t i = 0; i < n * n; ++i) dst[m * n * n + i] = from_double<T>(inv[i]);
    }
  }

 private:
  bool adjoint_;
};

// Gives null for a node of another class or an element type outside f32, f16 and f64. The op's
// flag is fixed in the kernel here, so run never looks at the node.
kernel_ptr make_inverse_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::batched_square_matrix_op*>(&node);
  if (op == nullptr) return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (type == core::element_type_f32) return std::make_unique<inverse_kernel<float>>(op->flag());
  if (type == core::element_type_f16) return std::make_unique<inverse_kernel<half_bits>>(op->flag());
  if (type == core::element_type_f64) return std::make_unique<inverse_kernel<double>>(op->flag());
  return nullptr;
}

// ---- scaled dot-product attention

// softmax(Q K^T * scale + mask) V over the broadcast batch of query [..., L, E], key [..., S, E],
// value [..., S, Ev] and mask [..., L or 1, S or 1]. A boolean mask keeps the pairs where it is
// true and drops the others (as minus infinity before the softmax); a real mask is added. The
// scale is the fifth input when given, else 1 / sqrt(E).
template <typename T>
class attention_kernel final : public kernel {
 public:
  // Inputs are positional, with the mask fourth and the scale fifth, so a scale comes only
  // together with a mask.
  attention_kernel(std::size_t input_count, bool boolean_mask)
      : has_mask_(input_count >= 4), has_scale_(input_count >= 5), boolean_mask_(boolean_mask) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& qs = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& ks = core::tensor_handle_shape(inputs[1]);
    const core::static_shape& vs = core::tensor_handle_shape(inputs[2]);
    INFERIUM_CHECK(qs.size() >= 3 && ks.size() >= 3 && vs.size() >= 3,
                   "attention takes operands of rank 3 or more");
    const std::uint64_t L = qs[qs.size() - 2], E = qs.back(), S = ks[ks.size() - 2], Ev = vs.back();
    INFERIUM_CHECK(ks.back() == E && vs[vs.size() - 2] == S, "the attention operands do not fit together");
    // Without a mask, or with a scalar one, the shape is a single 1 x 1 matrix with no batch
    // dimensions, which lets the checks and strides below run unconditionally.
    core::static_shape mask_shape = {1, 1};
    if (has_mask_) {
      mask_shape = core::tensor_handle_shape(inputs[3]);
      if (mask_shape.empty()) mask_shape = {1, 1};
      INFERIUM_CHECK(mask_shape.size() >= 2, "the attention mask has rank 0 or at least 2");
    }
    const std::uint64_t mask_l = mask_shape[mask_shape.size() - 2], mask_s = mask_shape.back();
    INFERIUM_CHECK((mask_l == 1 || mask_l == L) && (mask_s == 1 || mask_s == S),
                   "the attention mask does not broadcast to the query and key lengths");
    const core::static_shape qb(qs.begin(), qs.end() - 2), kb(ks.begin(), ks.end() - 2),
        vb(vs.begin(), vs.end() - 2), mb(mask_shape.begin(), mask_shape.end() - 2);
    core::static_shape batch;
    INFERIUM_CHECK(broadcast_batch({qb, kb, vb, mb}, batch),
                   "the attention batch dimensions do not broadcast");
    core::static_shape out_shape = batch;
    out_shape.push_back(L);
    out_shape.push_back(Ev);
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape);

    // Each operand gets strides of its own against the common batch, so a matrix shared by several
    // batch entries is read again in place instead of being expanded.
    const auto q_strides = batch_strides(qb, batch), k_strides = batch_strides(kb, batch),
               v_strides = batch_strides(vb, batch), m_strides = batch_strides(mb, batch);
    double scale = 1.0 / std::sqrt(static_cast<double>(E));
    if (has_scale_) scale = to_double(data_of<T>(inputs[4])[0]);
    const T* q = data_of<T>(inputs[0]);
    const T* k = data_of<T>(inputs[1]);
    const T* v = data_of<T>(inputs[2]);
    T* o = mutable_data_of<T>(out);
    const std::uint64_t batches = element_count(batch);
    std::vector<double> scores(S), row(Ev);
    for (std::uint64_t b = 0; b < batches; ++b) {
      // batch_offset counts whole matrices, hence the multiplication by the matrix size. The
      // output has the full batch shape and advances by plain `b`.
      const T* qm = q + batch_offset(b, batch, q_strides) * L * E;
      const T* km = k + batch_offset(b, batch, k_strides) * S * E;
      const T* vm = v + batch_offset(b, batch, v_strides) * S * Ev;
      const std::uint64_t mask_matrix = batch_offset(b, batch, m_strides) * mask_l * mask_s;
      T* om = o + b * L * Ev;
      for (std::uint64_t l = 0; l < L; ++l) {
        double top = -std::numeric_limits<double>::infinity();
        for (std::uint64_t s = 0; s < S; ++s) {
          double dot = 0;
          for (std::uint64_t e = 0; e < E; ++e) dot += to_double(qm[l * E + e]) * to_double(km[s * E + e]);
          double score = dot * scale;
          if (has_mask_) {
            // A mask dimension of 1 pins its index to 0. With a 1 x 4 mask, l = 2 and s = 3 read
            // element 3; with an L x 1 mask they read element 2.
            const std::uint64_t at = mask_matrix + (mask_l == 1 ? 0 : l) * mask_s + (mask_s == 1 ? 0 : s);
            if (boolean_mask_) {
              if (data_of<std::uint8_t>(inputs[3])[at] == 0) score = -std::numeric_limits<double>::infinity();
            } else {
              score += to_double(data_of<T>(inputs[3])[at]);
            }
          }
          scores[s] = score;
          if (score > top) top = score;
        }
        double total = 0;
        for (std::uint64_t s = 0; s < S; ++s) {
          // Subtracting the largest score leaves the weights unchanged but keeps exp from
          // overflowing. Scores 1000 and 999 become exp(0) = 1 and exp(-1) = 0.368, so the weights
          // are about 0.731 and 0.269; a score of minus infinity beside a finite one gets weight
          // 0.
          scores[s] = std::exp(scores[s] - top);
          total += scores[s];
        }
        // The weighted sum is gathered in double and converted once at the end, so f16 results
        // don't pick up a rounding at every step.
        for (std::uint64_t e = 0; e < Ev; ++e) row[e] = 0;
        for (std::uint64_t s = 0; s < S; ++s) {
          const double p = scores[s] / total;
          const T* vr = vm + s * Ev;
          for (std::uint64_t e = 0; e < Ev; ++e) row[e] += p * to_double(vr[e]);
        }
        for (std::uint64_t e = 0; e < Ev; ++e) om[l * Ev + e] = from_double<T>(row[e]);
      }
    }
  }

 private:
  bool has_mask_;
  bool has_scale_;
  // Read only when has_mask_ is set; it decides whether the mask's data is taken as bytes or as T.
  bool boolean_mask_;
};

// Accepts three to five inputs of f32 or f16 and gives null for anything else, f64 included.
kernel_ptr make_attention_kernel(const graph::node_base& node) {
  if (dynamic_cast<const ops::attention_op*>(&node) == nullptr) return nullptr;
  const std::size_t n = node.input_count();
  if (n < 3 || n > 5) return nullptr;
  const core::element_type type = node.input_element_type(0);
  // run reads the operands, a real mask and the scale all through the same T, so their types must
  // equal the query's. Only input 3 may differ, and only by being boolean.
  for (std::size_t i = 1; i < n; ++i) {
    if (i == 3 && node.input_element_type(3) == core::element_type_boolean) continue;
    if (node.input_element_type(i) != type) return nullptr;
  }
  // The count is tested first because input 3 exists only from four inputs on.
  const bool boolean_mask = n >= 4 && node.input_element_type(3) == core::element_type_boolean;
  if (type == core::element_type_f32) return std::make_unique<attention_kernel<float>>(n, boolean_mask);
  if (type == core::element_type_f16) return std::make_unique<attention_kernel<half_bits>>(n, boolean_mask);
  return nullptr;
}

}  // namespace

}  // namespace inferium::compute::conv

namespace inferium::compute::matrix {

// The two factories have internal linkage, so this function is how other code reaches them: it
// enters each in the table under its operation name and opset.
void add_matrix_function_kernels(kernel_table& table) {
  table.add("inverse", "opset14", conv::make_inverse_kernel);
  table.add("scaled_dot_product_attention", "opset13", conv::make_attention_kernel);
}

}  // namespace inferium::compute::matrix
