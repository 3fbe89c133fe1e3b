#include <algorithm>
#include <cmath>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"

namespace inferium::compute {

namespace {

// The sum 1 + f that alone reads the function's value `f` (erf or tanh), a sum with a scalar 1;
// null else.
const graph::node_base* one_plus(const graph::node_base& f) {
  const graph::node_base* plus_one = only_reader(f);
  if (!is_a<ops::element_wise_add_op>(plus_one)) return nullptr;
  const int at = input_reading(*plus_one, &f);
  if (at < 0 || !near(scalar_input(*plus_one, 1 - at), 1.0)) return nullptr;
  return plus_one;
}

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

// Whether the readers of `value`'s output spell x Phi(x) of it, as networks exported with the error
// function write GELU: x / sqrt(2) (or x * (1 / sqrt 2)), erf of that, plus 1, times x, times 1/2 (the
// half taken either last or from x first). `op` then takes the five operations.
bool gelu_erf_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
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
  const graph::node_base* plus_one = one_plus(*erf);
  if (plus_one == nullptr) return false;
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

// Whether `node` reads `value`'s output 0 at both of its two inputs (x * x).
bool squares(const graph::node_base& node, const graph::node_base& value) {
  if (node.input_count() != 2) return false;
  for (std::uint64_t i = 0; i < 2; ++i)
    if (node.input_source_node_ptr(i) != &value || node.input_source(i).index() != 0) return false;
  return true;
}

// The operations from `start`, a reader of x, that give x^3: pow(x, 3), or x * x then times x (in
// that order in `nodes`); false when `start` begins no cube.
bool cube_of(const graph::node_base& value, const graph::node_base* start,
             std::vector<const graph::node_base*>& nodes) {
  if (is_a<ops::power_op>(start) && input_reading(*start, &value) == 0 &&
      near(scalar_input(*start, 1), 3.0)) {
    nodes.push_back(start);
    return true;
  }
  if (!is_a<ops::multiply_op>(start) || !squares(*start, value)) return false;
  const graph::node_base* cube = only_reader(*start);
  if (!is_a<ops::multiply_op>(cube) || input_reading(*cube, start) < 0 || input_reading(*cube, &value) < 0)
    return false;
  nodes.push_back(start);
  nodes.push_back(cube);
  return true;
}

// x Phi(x) in tanh's form, 0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))), as exporters write
// GPT-2's GELU: the cube (pow(x, 3) or x * x * x), times 0.044715, plus x, times sqrt(2 / pi), tanh,
// plus 1, and the two products of x and 1/2 as the error function's form takes them.
bool gelu_tanh_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                     const taken_map& taken, const core::static_shape& shape, fused_operation& op) {
  // The readers: the cube's operations (pow, or both products: x * x reads x twice), the sum with
  // x, and the product of x (x * 1/2 or x * (1 + tanh)).
  std::vector<const graph::node_base*> nodes;
  std::set<const graph::node_base*> reading;
  for (const graph::input_port& reader : readers) {
    if (reader.node() == nullptr) return false;
    reading.insert(reader.node());
  }
  if (reading.size() != 3 && reading.size() != 4) return false;
  const graph::node_base* scaled_cube = nullptr;
  for (const graph::node_base* n : reading) {
    std::vector<const graph::node_base*> cube;
    if (!cube_of(value, n, cube)) continue;
    const graph::node_base* scaled = only_reader(*cube.back());
    const int at = scaled != nullptr ? input_reading(*scaled, cube.back()) : -1;
    if (!is_a<ops::multiply_op>(scaled) || at < 0 || !near(scalar_input(*scaled, 1 - at), 0.044715))
      return false;
    nodes = cube;
    nodes.push_back(scaled);
    scaled_cube = scaled;
    break;
  }
  if (scaled_cube == nullptr) return false;
  const graph::node_base* sum = only_reader(*scaled_cube);
  if (!is_a<ops::element_wise_add_op>(sum) || reading.count(sum) == 0 || input_reading(*sum, &value) < 0)
    return false;
  // The one reader left: the product of x.
  const graph::node_base* other = nullptr;
  for (const graph::node_base* n : reading) {
    if (n == sum || std::find(nodes.begin(), nodes.end(), n) != nodes.end()) continue;
    if (other != nullptr) return false;
    other = n;
  }
  if (!is_a<ops::multiply_op>(other)) return false;
  const graph::node_base* inner = only_reader(*sum);
  const int inner_at = inner != nullptr ? input_reading(*inner, sum) : -1;
  if (!is_a<ops::multiply_op>(inner) || inner_at < 0 ||
      !near(scalar_input(*inner, 1 - inner_at), std::sqrt(2.0 / 3.14159265358979323846)))
    return false;
  const graph::node_base* tanh = only_reader(*inner);
  if (!is_a<ops::hyperbolic_tangent_op>(tanh) || tanh->input_count() != 1) return false;
  const graph::node_base* plus_one = one_plus(*tanh);
  if (plus_one == nullptr) return false;
  const graph::node_base* last = gelu_product(value, plus_one, other);
  if (last == nullptr) return false;
  for (const graph::node_base* n : {sum, inner, tanh, plus_one, other}) nodes.push_back(n);
  nodes.push_back(last);
  for (const graph::node_base* n : nodes) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  nodes.pop_back();
  op.what = fused_operation::kind::gelu_tanh;
  op.node = last;
  op.inner = nodes;
  return true;
}

}  // namespace

bool gelu_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                const taken_map& taken, const core::static_shape& shape, fused_operation& op) {
  return gelu_erf_after(value, readers, taken, shape, op) ||
         gelu_tanh_after(value, readers, taken, shape, op);
}

}  // namespace inferium::compute
