/*
 * Answers yes-or-no questions about constants, shapes and producer chains, and builds small index
 * and activation nodes. The constant tests first establish that all elements are equal and then
 * work with that one value as a float. The shape and dimension tests are cautious: what cannot be
 * established from static sizes or a recognised chain of nodes counts as not proven. The folding
 * helpers build on each other, a shape read feeding an element selection, and both can carry
 * runtime attributes over from given nodes. No state is kept between calls.
 */
#include "inferium/transformations/framework/constant_shape_tests.hpp"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/framework/value_chunks.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_base.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* narrow_first_text = "the constant's elements of ";
constexpr const char* narrow_second_text = " bytes are narrower than the requested ";
constexpr const char* narrow_third_text = " bytes";
constexpr const char* no_data_text = "the constant holds elements but no data";
constexpr const char* unsupported_type_text = "a uniform value cannot be read from the element type of ";
constexpr const char* unknown_activation_text = "unknown activation name: ";

// Every element equal to the first, read in place a chunk at a time (all of them compared, so a
// lone NaN fails as well); the first value goes to `first`. T is the type the element type reads
// as exactly: float for the floats of 32 bits or fewer, double, and the 64-bit integers.
template <typename T>
bool uniform(const graph::constant_node& c, T& first) {
  // These two live outside the visitor because the values arrive in chunks: the first value of the
  // first non-empty chunk is the reference for all later chunks, so a difference between chunks is
  // found too.
  bool have_first = false;
  bool same = true;
  ops::visit_values_in_chunks<T>(c.element_type(), c.data(), c.element_count(),
                                 [&](const T* values, std::uint64_t n) {
                                   if (!have_first && n != 0) {
                                     first = values[0];
                                     have_first = true;
                                   }
                                   // The loop is skipped once same is false, so a mismatch cannot
                                   // be undone by a later chunk.
                                   for (std::uint64_t k = 0; k < n && same; ++k) same = values[k] == first;
                                   return same;
                                 });
  // No elements means no first value and hence false. On a mismatch, first has been written all
  // the same, so callers must look at the result before using it.
  return have_first && same;
}

// Equality is tested in T, before rounding to float. The integers 16777216 and 16777217 become the
// same float but are still not uniform. x is left untouched on failure.
template <typename T>
bool uniform_as_float(const graph::constant_node& c, float& x) {
  T first{};
  if (!uniform(c, first)) return false;
  x = static_cast<float>(first);
  return true;
}

}  // namespace

// Copies the stored bytes without converting them, so f32 elements read as int32 give their bit
// patterns. An element type wider than T yields several entries per element: two f64 elements are
// 16 bytes and fill four floats.
template <typename T>
void constant_raw_values_as_vector(const graph::constant_node& constant, std::vector<T>& out) {
  // Rounded up to whole bytes, so a 4-bit type counts as one byte wide: (4 + 7) / 8 = 1.
  const std::uint64_t width = (core::element_type_bit_width(constant.element_type()) + 7) / 8;
  // Rejects reads that would merge neighbouring elements into one T, such as u8 data read as
  // int32. An empty constant has nothing to merge and passes.
  INFERIUM_CHECK(width >= sizeof(T) || constant.element_count() == 0, narrow_first_text, width,
                 narrow_second_text, sizeof(T), narrow_third_text);
  INFERIUM_CHECK(constant.buffer() != nullptr, no_data_text);
  const std::uint64_t bytes = constant.byte_size();
  out.assign(bytes / sizeof(T), T{});
  // The guard keeps memcpy from being handed the null pointer that an empty vector may return,
  // which is undefined even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), constant.data(), out.size() * sizeof(T));
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here; a further type needs its own line.
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::int8_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::uint8_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::int16_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::uint16_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::int32_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<float>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::uint32_t>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<double>&);
template void constant_raw_values_as_vector(const graph::constant_node&, std::vector<std::uint64_t>&);

// Writes out only when it returns true. An empty constant gives false whatever its type, while a
// constant with elements of a type not listed below throws, so callers must expect both.
bool constant_uniform_value_as_float(const std::shared_ptr<graph::constant_node>& constant, float& out,
                                     bool check_range) {
  const graph::constant_node& c = *constant;
  using core::element_code;
  const element_code code = c.single_output_element_type().id();
  // A constant without elements has no value to read.
  if (c.element_count() == 0) return false;
  float x = 0;
  bool ok = false;
  switch (code) {
    case element_code::bf16:  // bfloat16, half and float values are exact as floats
    case element_code::f16:
    case element_code::f32:
      ok = uniform_as_float<float>(c, x);
      break;
    case element_code::f64: {
      double d = 0;
      // Compared as doubles, so values that differ only beyond float precision do not count as
      // uniform.
      ok = uniform(c, d);
      if (ok) {
        // Rounded to float; a magnitude that rounds past the largest float (from the midpoint
        // between it and 2^128 on) becomes an infinity of its sign, since the plain conversion
        // of a value outside the float range is undefined.
        constexpr double overflow = 0x1.ffffffp+127;
        // For example, 1e39 becomes INFINITY, which the range check below turns down if it was
        // requested. NaN cannot arrive here, as uniform fails it.
        x = d >= overflow ? INFINITY : d <= -overflow ? -INFINITY : static_cast<float>(d);
      }
      break;
    }
    case element_code::i4:
    case element_code::i8:
    case element_code::i16:
    case element_code::i32:
    case element_code::i64:
    case element_code::u4:
      // The values of u4, 0 to 15, fit the signed type, so it can share this read.
      ok = uniform_as_float<std::int64_t>(c, x);
      break;
    case element_code::u8:
    case element_code::u16:
    case element_code::u32:
    case element_code::u64:
      // Kept apart from the signed types because u64 values from 2^63 on do not fit an int64.
      ok = uniform_as_float<std::uint64_t>(c, x);
      break;
    default:
      INFERIUM_THROW(unsupported_type_text, c.given_name());
  }
  if (!ok) return false;
  // Both float limits are inside the range, so this rejects the infinities. With check_range off
  // an infinity is returned as the value.
  if (check_range && !(x >= std::numeric_limits<float>::lowest() && x <= std::numeric_limits<float>::max())) {
    return false;
  }
  out = x;
  return true;
}

// The comparison is strict, so a tolerance of 0 matches nothing, not even an equal value. With
// target 1 and tolerance 0.01 a uniform 1.005 is close. Constants that are infinite, mixed or
// empty are not close, and an unsupported element type still throws.
bool constant_value_is_close(const std::shared_ptr<graph::constant_node>& constant, float target,
                             float tolerance) {
  float v = 0;
  return constant_uniform_value_as_float(constant, v, true) && tolerance > std::fabs(v - target);
}

// True when b can be stretched to the shape of a, not the other way round: each dimension of b,
// aligned from the right, must equal that of a or be 1. With a = {2, 3, 4}, b = {3, 1} passes,
// since 1 stretches to 4 and 3 equals 3. A b of rank 0 fits every a of static rank.
bool shape_broadcasts_into(const core::partial_shape& a, const core::partial_shape& b) {
  if (!core::partial_shape_rank_is_static(a) || !core::partial_shape_rank_is_static(b)) return false;
  const std::size_t ra = core::partial_shape_static_rank(a);
  const std::size_t rb = core::partial_shape_static_rank(b);
  // Beyond being a rule of its own, this keeps the index ra - k below from wrapping around.
  if (rb > ra) return false;
  const auto& da = core::partial_shape_dimensions(a);
  const auto& db = core::partial_shape_dimensions(b);
  for (std::size_t k = 1; k <= rb; ++k) {
    const core::dimension& x = da[ra - k];
    const core::dimension& y = db[rb - k];
    // A single dynamic dimension in the compared part makes the answer false, even if both sides
    // could turn out equal. Leading dimensions of a that b lacks are not looked at and may be
    // dynamic.
    if (!core::dimension_is_static(x) || !core::dimension_is_static(y)) return false;
    if (!(x == y) && core::dimension_length(y) != 1) return false;
  }
  return true;
}

// Only the first dimension of a can be ignored: a = {?, 8} matches b = {4, 8}. With a static first
// dimension in a, the shapes are compared in full. The shape a needs a dimension 0, and so does b
// when that of a is dynamic.
bool shapes_equal_ignoring_dynamic_first_dimension(const core::partial_shape& a,
                                                   const core::partial_shape& b) {
  const core::dimension& first = core::partial_shape_at(a, 0);
  if (core::dimension_is_static(first)) return core::partial_shape_equal(b, a);
  // Works on a copy, where the first dimension of a replaces that of b, so the remaining
  // comparison decides and the caller's shape stays unchanged.
  core::partial_shape copy = b;
  core::partial_shape_at_mutable(copy, 0) = first;
  return core::partial_shape_equal(copy, a);
}

// Walks from the port's node towards its producers and fails at the first node that has no inputs
// and is not a constant. The port index plays no part, and a constant on its own passes.
bool depends_only_on_constants(const graph::output_port& port) {
  // A visited set keeps reconverging producer chains from being walked once per path.
  std::deque<graph::node_base*> work{port.node()};
  std::unordered_set<const graph::node_base*> seen{port.node()};
  while (!work.empty()) {
    graph::node_base* n = work.front();
    work.pop_front();
    if (n->input_count() == 0 && !graph::is_constant_node(n->self())) return false;
    for (std::uint64_t i = 0; i < n->input_count(); ++i) {
      graph::node_base* source = n->input_source_node_ptr(i);
      // Unconnected inputs are passed over. Adding at the front, where nodes are also taken, makes
      // the walk depth-first.
      if (source != nullptr && seen.insert(source).second) work.push_front(source);
    }
  }
  return true;
}

// False means proven: b holds the second dimension of a's first output. Every doubt gives true, a
// null b included. The output shape of a must have a dimension 1.
bool not_known_as_second_dimension(const graph::node_ptr& a, const graph::node_ptr& b) {
  if (b == nullptr) return true;
  const core::dimension& d = core::partial_shape_at(a->output_partial_shape(0), 1);
  if (core::dimension_is_static(d)) {
    const std::int64_t length = core::dimension_length(d);
    auto constant = std::dynamic_pointer_cast<graph::constant_node>(b);
    if (constant == nullptr) return true;
    // With a static dimension, each value of the constant must match it: for a shape {2, 16}, a
    // constant {16, 16} is proven and {16, 1} is not.
    for (std::int64_t v : graph::constant_values_as_vector<std::int64_t>(*constant)) {
      if (v != length) return true;
    }
    return false;
  }
  // With a dynamic dimension, the proof is a chain of nodes: a gather of index 1 on axis 0 from
  // the shape of a. A broadcast on top is looked through, as it only repeats the value.
  graph::node_ptr source = b;
  if (core::type_info_record_is_castable(source->node_type_info(),
                                         ops::broadcast_to_shape_op_base_type_info())) {
    source = source->input_source_node(0);
  }
  graph::node_ptr gather = cast_to_gather_family(source);
  // Data, index and axis are all read below, so a gather with fewer than three inputs cannot be
  // examined.
  if (gather == nullptr || gather->input_count() < 3) return true;
  auto index = std::dynamic_pointer_cast<graph::constant_node>(gather->input_source_node(1));
  auto axis = std::dynamic_pointer_cast<graph::constant_node>(gather->input_source_node(2));
  if (index == nullptr || axis == nullptr) return true;
  const auto index_values = graph::constant_values_as_vector<std::int64_t>(*index);
  const auto axis_values = graph::constant_values_as_vector<std::int64_t>(*axis);
  // Both must be exactly one element. Other spellings of the same position, such as index -1 for a
  // rank of 2, are not recognised and count as unproven.
  if (index_values != std::vector<std::int64_t>{1} || axis_values != std::vector<std::int64_t>{0})
    return true;
  graph::node_ptr shape_of = cast_to_shape_of_family(gather->input_source_node(0));
  if (shape_of == nullptr) return true;
  // Compares nodes, not output ports.
  return shape_of->input_source_node_ptr(0) != a.get();
}

// Gathers the given positions along axis 0 and tries to fold the result. The indices form a
// one-dimensional constant even for a single position, so that axis is kept: data {2, 3, 4} with
// indices {0, 2} gives {2, 4}.
graph::node_ptr take_elements_folded(const graph::node_ptr& data, const std::vector<std::int64_t>& indices,
                                     const std::vector<graph::node_ptr>& attribute_sources,
                                     core::element_type type) {
  const std::vector<std::uint64_t> values(indices.begin(), indices.end());
  graph::node_ptr c1 =
      ops::make_constant_node_from_uint64_values(type, core::static_shape{indices.size()}, values);
  graph::node_ptr c2 = ops::make_constant_node_from_int32_values(type, core::static_shape{}, {0});
  graph::node_ptr r = try_fold_single_output(make_gather_b_node(data, c1, c2));
  // Copied after the fold attempt, so the attributes land on the node that is returned, and on
  // both constants as well.
  if (!attribute_sources.empty()) graph::copy_runtime_attributes(attribute_sources, {r, c1, c2});
  return r;
}

// Reads the shape of the port and picks the given dimensions from it: shape {2, 3, 4} with indices
// {1, 2} gives the values {3, 4}. The one type serves the shape values and the index constants
// alike.
graph::node_ptr take_shape_dimensions_folded(const graph::output_port& port,
                                             const std::vector<std::int64_t>& indices,
                                             const std::vector<graph::node_ptr>& attribute_sources,
                                             core::element_type type) {
  // Folded before the gather is built, so that a shape already reduced to a constant lets the
  // selection be folded in turn.
  graph::node_ptr f = try_fold_single_output(ops::make_shape_of_typed_op(port, type));
  if (!attribute_sources.empty()) graph::copy_runtime_attributes_from_node_list(attribute_sources, f);
  return take_elements_folded(f, indices, attribute_sources, type);
}

// Names are compared exactly, so another spelling or letter case throws instead of falling back to
// a default. The new node is returned without copying any runtime attributes; that is left to the
// caller.
graph::node_ptr make_activation_by_name(const std::string& name, const graph::output_port& input) {
  if (name == relu_activation_name) return ops::make_rectify_op(input);
  if (name == sigmoid_activation_name) return ops::make_logistic_op(input);
  if (name == tanh_activation_name) return ops::make_hyperbolic_tangent_op(input);
  INFERIUM_THROW(unknown_activation_text, name);
}

}  // namespace inferium::transformations
