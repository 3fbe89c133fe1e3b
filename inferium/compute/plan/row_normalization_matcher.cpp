#include <optional>
#include <set>
#include <utility>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"

namespace inferium::compute {

namespace {

// The operations of (x - mean) / sqrt(mean((x - mean)^2) + epsilon) from the mean of x.
struct row_normalization {
  core::static_shape shape;    // of x
  core::static_shape reduced;  // of the means: the last axis 1
  const graph::node_base* difference = nullptr;
  const graph::node_base* square = nullptr;
  const graph::node_base* quotient = nullptr;
  const graph::node_base* variance = nullptr;
  const graph::node_base* plus = nullptr;
  const graph::node_base* root = nullptr;
  double epsilon = 0.0;
};

// The difference x - mean and its two readers, the square and the quotient; false when `mean`
// is no kept mean of f32 over the last axis that x - mean alone reads.
bool centred_rows(const graph::node_base& mean, row_normalization& n) {
  if (!is_a<ops::mean_reduction_op>(&mean) || mean.input_count() != 2 || !is_f32_static(mean)) return false;
  const graph::node_base* x = mean.input_source_node_ptr(0);
  if (x == nullptr || !core::partial_shape_is_static(mean.input_partial_shape(0))) return false;
  n.shape = mean.input_static_shape(0);
  if (n.shape.empty() || n.shape.back() < 2) return false;
  n.reduced = n.shape;
  n.reduced.back() = 1;
  if (mean.output_static_shape(0) != n.reduced) return false;
  n.difference = only_reader(mean);
  if (!is_a<ops::subtraction_op>(n.difference) || n.difference->input_count() != 2 ||
      n.difference->input_source_node_ptr(0) != x ||
      n.difference->input_source(0).index() != mean.input_source(0).index() ||
      n.difference->input_source_node_ptr(1) != &mean)
    return false;
  const std::set<graph::input_port> readers = n.difference->output_target_inputs(0);
  if (readers.size() != 2) return false;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* r = reader.node();
    if (is_a<ops::power_op>(r) && r->input_count() == 2 && reader.index() == 0 &&
        near(scalar_input(*r, 1), 2.0)) {
      n.square = r;
    } else if (is_a<ops::division_op>(r) && r->input_count() == 2 && reader.index() == 0) {
      n.quotient = r;
    }
  }
  return n.square != nullptr && n.quotient != nullptr;
}

// The mean of the square, plus epsilon, and its root, which the quotient divides by.
bool deviation_of_rows(row_normalization& n) {
  n.variance = only_reader(*n.square);
  if (!is_a<ops::mean_reduction_op>(n.variance) || n.variance->input_count() != 2) return false;
  n.plus = only_reader(*n.variance);
  if (!is_a<ops::element_wise_add_op>(n.plus)) return false;
  const int variance_at = input_reading(*n.plus, n.variance);
  if (variance_at < 0) return false;
  const std::optional<double> epsilon = scalar_input(*n.plus, 1 - variance_at);
  if (!epsilon || !(*epsilon >= 0.0)) return false;
  n.epsilon = *epsilon;
  n.root = only_reader(*n.plus);
  return is_a<ops::square_root_op>(n.root) && n.root->input_count() == 1 &&
         only_reader(*n.root) == n.quotient && n.quotient->input_source_node_ptr(1) == n.root;
}

// The values of `op`, when it is of class `T` and reads `last` and one value per column; nullopt
// else.
template <class T>
std::optional<std::vector<float>> per_column(const graph::node_base* op, const graph::node_base* last,
                                             std::uint64_t columns) {
  const int at = is_a<T>(op) ? input_reading(*op, last) : -1;
  if (at < 0) return std::nullopt;
  return column_values(*op, 1 - at, columns);
}

// The per-column scale and shift after a row normalization.
struct columns_tail {
  std::vector<float> scale, shift;
};

// Takes what reads `from`: optionally a product by one value per column, then optionally a sum with
// one value per column, each the only reader of the value before it, into `t` and `nodes`; returns
// the last node taken (`from` when none).
const graph::node_base* take_columns_tail(const graph::node_base* from, std::uint64_t columns,
                                          std::vector<const graph::node_base*>& nodes, columns_tail& t) {
  const graph::node_base* last = from;
  const graph::node_base* next = only_reader(*from);
  if (std::optional<std::vector<float>> values = per_column<ops::multiply_op>(next, last, columns)) {
    t.scale = std::move(*values);
    nodes.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (std::optional<std::vector<float>> offsets = per_column<ops::element_wise_add_op>(next, last, columns)) {
    t.shift = std::move(*offsets);
    nodes.push_back(next);
    last = next;
  }
  return last;
}

bool untaken_of_shape(const std::vector<const graph::node_base*>& nodes, const taken_map& taken,
                      const core::static_shape& shape) {
  for (const graph::node_base* n : nodes) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  return true;
}

}  // namespace

// The row normalization that starts at `mean`, a mean of a value over its last axis, kept, as
// exported networks spell layer normalization: x - mean, its square, the mean of that, plus
// epsilon, the square root, the quotient of the difference by it, optionally times one value per
// column, and optionally plus one value per column. The group (its kernel null when the
// operations do not match).
fusion_group match_row_normalization(const graph::node_base& mean, const taken_map& taken) {
  fusion_group group;
  row_normalization n;
  if (taken.count(&mean) != 0 || !centred_rows(mean, n) || !deviation_of_rows(n)) return group;
  std::vector<const graph::node_base*> full{n.difference, n.square, n.quotient};
  const std::vector<const graph::node_base*> kept{n.variance, n.plus, n.root};
  // The scale may be gone (a rewrite drops a product by ones), leaving the shift on the quotient.
  columns_tail t;
  const graph::node_base* last = take_columns_tail(n.quotient, n.shape.back(), full, t);
  if (!core::partial_shape_is_static(n.variance->input_partial_shape(0)) ||
      n.variance->input_static_shape(0) != n.shape)
    return group;
  if (!untaken_of_shape(full, taken, n.shape) || !untaken_of_shape(kept, taken, n.reduced)) return group;
  group.head = &mean;
  group.last = last;
  group.inner = full;
  group.inner.insert(group.inner.end(), kept.begin(), kept.end());
  group.kernel = make_last_axis_normalization_kernel(n.shape, static_cast<float>(n.epsilon),
                                                     std::move(t.scale), std::move(t.shift));
  return group;
}

// Layer normalization as a mean-variance normalization of f32 over the last axis writes it (ONNX's
// LayerNormalization of op set 17 maps to one), the epsilon inside the root: the normalization,
// optionally times one value per column, and optionally plus one value per column, each the only
// reader of the value before it, one of the two at least. The group (its kernel null when the
// operations do not match).
fusion_group match_mvn_rows(const graph::node_base& mvn, const taken_map& taken) {
  fusion_group group;
  const auto* op = dynamic_cast<const ops::mean_variance_norm_op*>(&mvn);
  if (op == nullptr || mvn.input_count() != 2 || taken.count(&mvn) != 0 || !is_f32_static(mvn) ||
      !op->scale_by_deviation() || op->placement() != ops::epsilon_placement::inside_sqrt ||
      !(op->epsilon() >= 0.0f))
    return group;
  const core::static_shape shape = mvn.output_static_shape(0);
  const std::optional<std::vector<std::int64_t>> axes = integer_input(mvn, 1);
  const auto rank = static_cast<std::int64_t>(shape.size());
  if (rank == 0 || shape.back() < 2 || !axes || axes->size() != 1 ||
      ((*axes)[0] != rank - 1 && (*axes)[0] != -1))
    return group;
  std::vector<const graph::node_base*> inner;
  columns_tail t;
  const graph::node_base* last = take_columns_tail(&mvn, shape.back(), inner, t);
  // A normalization alone keeps its own kernel.
  if (last == &mvn || !untaken_of_shape(inner, taken, shape)) return group;
  group.head = &mvn;
  group.last = last;
  group.inner = std::move(inner);
  group.kernel =
      make_last_axis_normalization_kernel(shape, op->epsilon(), std::move(t.scale), std::move(t.shift));
  return group;
}

// The RMS normalization that starts at `square`, x^2 of a value x of f32, as exported networks
// spell it (a decoder's x * rsqrt(mean(x^2) + epsilon), times its weight): the mean of the square
// over the last axis, kept, plus epsilon, the square root, and x divided by it, or its reciprocal
// (1 / root) times x; optionally times one value per column. The group (its kernel null when the
// operations do not match).
fusion_group match_rms_normalization(const graph::node_base& square, const taken_map& taken) {
  fusion_group group;
  if (taken.count(&square) != 0 || !is_a<ops::power_op>(&square) || square.input_count() != 2 ||
      !is_f32_static(square) || !near(scalar_input(square, 1), 2.0))
    return group;
  const graph::node_base* x = square.input_source_node_ptr(0);
  const std::size_t x_index = square.input_source(0).index();
  row_normalization n;
  n.shape = square.output_static_shape(0);
  if (n.shape.empty() || n.shape.back() < 2 ||
      !core::partial_shape_is_static(square.input_partial_shape(0)) ||
      square.input_static_shape(0) != n.shape)
    return group;
  n.reduced = n.shape;
  n.reduced.back() = 1;
  n.square = &square;
  // The root's reader: the quotient of x by it, or the reciprocal and its product with x.
  const auto reads_x = [&](const graph::node_base* op, std::size_t index) {
    return op->input_source_node_ptr(index) == x && op->input_source(index).index() == x_index;
  };
  const graph::node_base* variance = only_reader(square);
  const graph::node_base* plus = variance != nullptr ? only_reader(*variance) : nullptr;
  const graph::node_base* root = plus != nullptr ? only_reader(*plus) : nullptr;
  const graph::node_base* after = root != nullptr ? only_reader(*root) : nullptr;
  if (!is_a<ops::division_op>(after) || after->input_count() != 2 || after->input_source_node_ptr(1) != root)
    return group;
  std::vector<const graph::node_base*> full;
  std::vector<const graph::node_base*> kept;
  const graph::node_base* last = nullptr;
  if (reads_x(after, 0)) {
    n.quotient = after;
    full = {&square, after};
    last = after;
  } else if (near(scalar_input(*after, 0), 1.0)) {
    const graph::node_base* product = only_reader(*after);
    const int at = is_a<ops::multiply_op>(product) ? input_reading(*product, after) : -1;
    if (at < 0 || !reads_x(product, static_cast<std::size_t>(1 - at))) return group;
    n.quotient = after;
    full = {&square, product};
    kept.push_back(after);
    last = product;
  } else {
    return group;
  }
  // deviation_of_rows reads the quotient of the root: the reciprocal stands for it here.
  if (!deviation_of_rows(n) || n.variance != variance) return group;
  kept.insert(kept.end(), {n.variance, n.plus, n.root});
  std::vector<float> scale;
  const std::uint64_t columns = n.shape.back();
  const graph::node_base* next = only_reader(*last);
  if (std::optional<std::vector<float>> values = per_column<ops::multiply_op>(next, last, columns)) {
    scale = std::move(*values);
    full.push_back(next);
    last = next;
  }
  // The reciprocal is of the reduced shape, with the mean, the sum and the root.
  if (!untaken_of_shape(full, taken, n.shape) || !untaken_of_shape(kept, taken, n.reduced)) return group;
  group.head = &square;
  group.last = last;
  group.inner.assign(full.begin() + 1, full.end());
  group.inner.insert(group.inner.end(), kept.begin(), kept.end());
  group.kernel = make_last_axis_rms_kernel(n.shape, static_cast<float>(n.epsilon), std::move(scale));
  return group;
}

}  // namespace inferium::compute
