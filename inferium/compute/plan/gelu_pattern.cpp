#include <cmath>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"

namespace inferium::compute {

namespace {

// The last product of x Phi(x) after `plus_one` (1 + erf) and `other` (the reader of x that does
// not scale it), when the half is taken last, x * (1 + erf) * 1/2, or from x first,
// (x * 1/2) * (1 + erf); null else.
const graph::node_base* gelu_product(const graph::node_base& value, const graph::node_base* plus_one,
                                     const graph::node_base* other) {
  const int value_at = input_reading(*other, &value);
  if (value_at < 0) return nullptr;
  if (input_reading(*other, plus_one) >= 0) {
    // x * (1 + erf), then * 1/2.
    if (only_reader(*plus_one) != other) return nullptr;
    const graph::node_base* last = only_reader(*other);
    if (!is_a<ops::multiply_op>(last)) return nullptr;
    const int at = input_reading(*last, other);
    if (at < 0 || !near(scalar_input(*last, 1 - at), 0.5)) return nullptr;
    return last;
  }
  // (x * 1/2) * (1 + erf).
  if (!near(scalar_input(*other, 1 - value_at), 0.5)) return nullptr;
  const graph::node_base* last = only_reader(*other);
  if (!is_a<ops::multiply_op>(last) || only_reader(*plus_one) != last || input_reading(*last, other) < 0 ||
      input_reading(*last, plus_one) < 0)
    return nullptr;
  return last;
}

}  // namespace

// Whether the readers of `value`'s output spell x Phi(x) of it, as networks exported with the error
// function write GELU: x / sqrt(2) (or x * (1 / sqrt 2)), erf of that, plus 1, times x, times 1/2 (the
// half taken either last or from x first). `op` then takes the five operations.
bool gelu_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                const taken_map& taken, const core::static_shape& shape, fused_operation& op) {
  if (readers.size() != 2) return false;
  const graph::node_base* scaled = nullptr;
  const graph::node_base* other = nullptr;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* n = reader.node();
    if (n == nullptr || n->input_count() != 2) return false;
    const int at = input_reading(*n, &value);
    const bool divides = is_a<ops::division_op>(n) && at == 0 && near(scalar_input(*n, 1), std::sqrt(2.0));
    const bool multiplies =
        is_a<ops::multiply_op>(n) && at >= 0 && near(scalar_input(*n, 1 - at), std::sqrt(0.5));
    if (scaled == nullptr && (divides || multiplies)) {
      scaled = n;
    } else {
      other = n;
    }
  }
  if (scaled == nullptr || other == nullptr || !is_a<ops::multiply_op>(other)) return false;
  const graph::node_base* erf = only_reader(*scaled);
  if (!is_a<ops::error_function_op>(erf) || erf->input_count() != 1) return false;
  const graph::node_base* plus_one = only_reader(*erf);
  if (!is_a<ops::element_wise_add_op>(plus_one)) return false;
  const int erf_at = input_reading(*plus_one, erf);
  if (erf_at < 0 || !near(scalar_input(*plus_one, 1 - erf_at), 1.0)) return false;
  const graph::node_base* last = gelu_product(value, plus_one, other);
  if (last == nullptr) return false;
  const std::vector<const graph::node_base*> inner{scaled, erf, plus_one, other};
  for (const graph::node_base* n : {scaled, erf, plus_one, other, last}) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  op.what = fused_operation::kind::gelu_erf;
  op.node = last;
  op.inner = inner;
  return true;
}

}  // namespace inferium::compute
