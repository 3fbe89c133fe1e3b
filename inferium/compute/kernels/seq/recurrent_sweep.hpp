#pragma once
// One direction of a recurrent sweep of single precision values, which the recurrent cells and
// sequences (recurrent_kernels.cpp) run: the input projection W x + B of every step as one matrix
// product (oneDNN's, over the run's threads), then for each step R h as a blocked matrix-vector
// product (R packed by blocks of 8 hidden units, each gate's 8 rows interleaved by column, so that
// one multiply-add takes a column of 8 rows by one value of h) and the gate equations, over the
// run's threads by ranges of blocks. A step of several sequences takes their states three at a
// time, each column of R loaded once for the three, over tiles of blocks whose R stays in the
// core's cache while every sequence reads it. A positive clip bounds every activation's input to
// [-clip, clip].

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "inferium/ops/recurrent/recurrent_op_base.hpp"

namespace inferium::compute::seq {

enum class activation_kind { sigmoid, tanh, relu, hard_sigmoid };

struct activation {
  activation_kind kind = activation_kind::sigmoid;
  float alpha = 0.0f;
  float beta = 0.0f;

  float operator()(float x) const {
    switch (kind) {
      case activation_kind::sigmoid:
        return 1.0f / (1.0f + std::exp(-x));
      case activation_kind::tanh:
        return std::tanh(x);
      case activation_kind::relu:  // as the host's relu: a NaN and -0 kept
        return 0.0f > x ? 0.0f : x;
      case activation_kind::hard_sigmoid:
        return std::max(0.0f, std::min(1.0f, alpha * x + beta));
    }
    return x;
  }
};

enum class unit_kind { single, gru, lstm };

// Hidden units a block of the packed recurrent weights holds.
constexpr std::int64_t unit_block = 8;

inline std::int64_t unit_blocks(std::int64_t hidden) { return (hidden + unit_block - 1) / unit_block; }

// R [gates * hidden, hidden] (gate q's rows at block[q] * hidden) packed for the step's product:
// for block u of 8 units and gate q, column k of the block's 8 rows at ((u * gates + q) * hidden +
// k) * 8, lane l being unit u * 8 + l (zero past the last unit).
// Memory aligned to a cache line, for the packed R: the steps' products read it by 32-byte loads,
// every other one of which would span two lines in a block that malloc aligns to 16 bytes.
template <class T>
struct line_aligned_allocator {
  using value_type = T;
  line_aligned_allocator() = default;
  template <class U>
  explicit line_aligned_allocator(const line_aligned_allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64))); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(64)); }
  bool operator==(const line_aligned_allocator&) const { return true; }
};
using packed_floats = std::vector<float, line_aligned_allocator<float>>;

packed_floats pack_recurrent(const float* r, std::int64_t gates, std::int64_t hidden,
                             const std::int64_t* block);

// What one step of a unit needs besides the values: the kind, activations, clip and layout.
struct recurrence {
  unit_kind kind = unit_kind::single;
  activation f, g, h;
  float clip = 0.0f;
  bool linear_before_reset = false;
  bool peepholes = false;
  // The block of W, R and B that holds gate q of the internal order.
  std::int64_t block[4] = {0, 1, 2, 3};

  std::int64_t gate_count() const { return kind == unit_kind::single ? 1 : kind == unit_kind::gru ? 3 : 4; }

  float clipped(float x) const {
    if (clip > 0.0f) return std::min(clip, std::max(-clip, x));
    return x;
  }
};

// One direction of a sweep (a cell is a sweep of one step). The input projection X W^T + B of every
// step is one matrix product before the sweep; each step then multiplies the state by R^T and
// applies the gate equations, both over the run's threads by ranges of blocks of 8 hidden units
// (the rows of all gates of a unit go to the same part, so that a part finishes its units without
// waiting for the others). The sweep waits for its parts once a step (twice for a gated unit whose
// candidate reads R over r * h).
struct sweep_values {
  std::int64_t batch = 0, steps = 0, input_size = 0, hidden = 0;
  const float* x = nullptr;               // [batch, steps, input]
  const float* w = nullptr;               // [gates * hidden, input]
  const float* r = nullptr;               // packed by pack_recurrent
  const float* b = nullptr;               // [bias blocks * hidden]
  const float* p = nullptr;               // peepholes [3 * hidden] (i, o, f), or null
  const std::int64_t* lengths = nullptr;  // per batch row, within [0, steps]
  bool reverse = false;
  // Initial state at h0 + n * state_stride, results likewise; y at y + (n * y_rows + t) * y_row_stride.
  const float* h0 = nullptr;
  const float* c0 = nullptr;
  std::int64_t state_stride = 0;
  float* h_last = nullptr;
  float* c_last = nullptr;
  float* y = nullptr;
  std::int64_t y_rows = 0;
};

void run_sweep(const recurrence& u, const sweep_values& v);

// The unit's activations (the node's, or the unit's defaults when it names none) and clip;
// false for an activation the sweep does not know, too few of them or a clip that is not a
// finite value of 0 or more.
bool read_recurrence(const ops::recurrent_op_base& op, unit_kind kind, recurrence& out);

}  // namespace inferium::compute::seq
