#pragma once
// The step classes that the device pipelines register through step_registration.hpp, with the
// constructor arguments each accepts, and the members of the rewrite groups.
//
// The rewrites keep a model's results: they only remove work whose result is already known (an
// operation that returns its input, a pair of operations that undo each other, a value computed
// from constants in the same way host evaluation computes it) or replace operations by others
// that compute the same values. Many pattern classes run one of the engine's simplification steps
// (the class holds an instance of it and hands it every node), which work mostly on shape and
// index computations; the others bind a pattern of their own (catalogue_pattern_rewrites.cpp),
// and those keep every bit, signed zeros and NaNs included, under the engine's kernels. The
// pipeline that runs them during a compile is in device_rewrite_pipeline.hpp.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/plugin/program_build/op_handler_tables.hpp"
#include "inferium/plugin/program_build/step_registration.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/steps/first_rewrites/reshape_matmul_steps.hpp"
#include "inferium/transformations/steps/simplification/slice_and_split_steps.hpp"

namespace inferium::plugin {

// Type-record name of catalogue class `kind` number `number` ("S12", "C7", ...), kept for the
// life of the process.
const char* catalogue_class_name(char kind, int number);

#define INFERIUM_CATALOGUE_RECORD(kind, number)                    \
  static const ::inferium::core::type_info_record& type_info() {   \
    static const ::inferium::core::type_info_record record(        \
        ::inferium::plugin::catalogue_class_name(kind, number),    \
        ::inferium::transformations::step_class_version, nullptr); \
    return record;                                                 \
  }                                                                \
  const ::inferium::core::type_info_record& step_type_info() const override { return type_info(); }

// What the pattern classes share: either the handler and pattern of an engine step that the class
// holds (delegate_to), or a pattern of its own that matches one node of the given classes and
// hands it to a node rewrite (bind_node_rewrite).
class catalogue_rewrite_step : public transformations::pattern_rewrite_step {
 public:
  using node_rewrite = std::function<bool(const graph::node_ptr&)>;

  // The held engine step follows the settings the class is given.
  void adopt_settings(const std::shared_ptr<transformations::step_settings>& settings) override;

  // The engine step the class runs, or empty for a class with a pattern of its own.
  const std::shared_ptr<transformations::pattern_rewrite_step>& engine_step() const { return engine_; }

  // One handler per op class the class's own pattern matches (none for an engine step).
  op_handler_table handlers;

 protected:
  // Takes the engine step's name, properties and pattern; every node the sweep offers goes to the
  // engine step (unless `keep` holds for it), and the nodes it asks to revisit are passed on.
  void delegate_to(std::shared_ptr<transformations::pattern_rewrite_step> engine,
                   node_rewrite keep = nullptr);
  // Registers `rewrite` in the handler table under each op class, then binds a root pattern over
  // the table's classes (derived classes match too) whose match runs the handler of the matched
  // node's class, or of its nearest ancestor in the table.
  template <typename... Classes>
  void bind_node_rewrite(const char* name, node_rewrite rewrite) {
    register_op_handler<Classes...>(handlers, rewrite);
    bind_handler_table(name);
  }
  void bind_handler_table(const char* name);

 private:
  std::shared_ptr<transformations::pattern_rewrite_step> engine_;
};

// A pattern class without arguments. Each kind and number has a constructor of its own (declared
// below with the class's alias and what it does); one without it does not link.
template <char Kind, int Number>
class catalogue_pattern_step : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD(Kind, Number)
  catalogue_pattern_step();
};

#define INFERIUM_CATALOGUE_PATTERN(kind, number, alias)           \
  template <>                                                     \
  catalogue_pattern_step<kind, number>::catalogue_pattern_step(); \
  using alias = catalogue_pattern_step<kind, number>;

// Classes that run an engine simplification step (what each engine step matches is said at its
// class).
// A conversion to the type it reads is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 1, same_type_conversion_removal)
// A broadcast to the static shape of its data is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 2, equal_shape_broadcast_removal)
// A broadcast or tile of equal ranks by ones is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 3, unit_broadcast_removal)
// A concatenation of one input is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 4, single_input_concatenate_removal)
// x + 0, x - 0, x * 1, x / 1 (the constant not growing x) are bypassed; for real data only the
// zeros that keep every x as it is: x + (-0) and x - (+0), since -0 + 0 is +0.
INFERIUM_CATALOGUE_PATTERN('S', 5, neutral_arithmetic_removal)
// A pad of zeros on every side is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 6, zero_pad_removal)
// A scatter of no indices or no updates is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 7, empty_scatter_removal)
// A slice over the whole range with step 1 is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 8, full_range_slice_removal)
// A split into one part is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 9, single_part_split_removal)
// A transpose by the identity order is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 10, identity_transpose_removal)
// A non-zero search reads through a conversion that keeps zeros and non-zeros apart.
INFERIUM_CATALOGUE_PATTERN('S', 11, conversion_before_non_zero_bypass)
// A strided slice that selects every element is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 12, full_range_strided_slice_removal)
// A unit-stride slice whose static output shape is its input's is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 13, shape_preserving_slice_removal)
// A concatenation that joins the pieces of one split back in order reads the split's input.
INFERIUM_CATALOGUE_PATTERN('S', 14, split_concat_removal)
// A gather of 0, 1, ..., n-1 over static data of the output's shape is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 15, identity_gather_removal)
// gather(unsqueeze(x, [a]), 0, a) reads x.
INFERIUM_CATALOGUE_PATTERN('S', 16, gather_unsqueeze_cancel)
// A reshape to its own input shape is bypassed; a reshape of a single-reader reshape, squeeze or
// unsqueeze reads that node's input.
INFERIUM_CATALOGUE_PATTERN('S', 17, reshape_pair_folding)
// Chains of squeezes and unsqueezes ending in a squeeze become at most one node.
INFERIUM_CATALOGUE_PATTERN('S', 18, squeeze_chain_folding)
// Chains ending in an unsqueeze become at most one node.
INFERIUM_CATALOGUE_PATTERN('S', 19, unsqueeze_chain_folding)
// A gather that copies its data or picks one index becomes a bypass, a reshape or a squeeze.
INFERIUM_CATALOGUE_PATTERN('S', 20, gather_folding)
// A reshape that only undoes the axis removal of the reduction before it is dropped.
INFERIUM_CATALOGUE_PATTERN('S', 21, reshape_after_reduction_removal)
// Neighbouring gathers of one source inside a rank-1 concatenation become one gather.
INFERIUM_CATALOGUE_PATTERN('S', 22, adjacent_gather_merge)
// shape_of(gather(..)) is computed from the shapes of the gather's inputs.
INFERIUM_CATALOGUE_PATTERN('S', 23, shape_of_gather_decomposition)
// abs(concat(..)) of rank 1 becomes a concatenation of absolute values, folded where constant.
INFERIUM_CATALOGUE_PATTERN('S', 24, absolute_value_concat_pushdown)
// A strided slice of a single-reader squeeze becomes one strided slice with shrinking entries.
INFERIUM_CATALOGUE_PATTERN('S', 25, squeeze_then_slice_fusion)
// A squeeze of a single-reader strided slice becomes one strided slice.
INFERIUM_CATALOGUE_PATTERN('S', 26, slice_then_squeeze_fusion)
// A transpose of the last two axes in front of a matrix product becomes the product's flag.
INFERIUM_CATALOGUE_PATTERN('S', 27, transpose_into_matmul)
// A scalar gather unsqueezed to [1] gathers a one-element index instead.
INFERIUM_CATALOGUE_PATTERN('S', 28, scalar_gather_to_vector)
// maximum(maximum(a, b), c) with c repeating a or b reads one maximum less.
INFERIUM_CATALOGUE_PATTERN('S', 29, nested_maximum_duplicate)
// A broadcast to a shape the data already has (by dimension symbols) is bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 30, redundant_broadcast_removal)
// A reshape whose computed target is known from the output shape reads a constant target.
INFERIUM_CATALOGUE_PATTERN('S', 31, reshape_shape_to_constant)
// A flatten, product, unflatten chain reads the unflattened operand directly.
INFERIUM_CATALOGUE_PATTERN('S', 32, matmul_reshape_pair_removal)
// A batched product between folding and unfolding reshapes reads the higher-rank operands.
INFERIUM_CATALOGUE_PATTERN('S', 33, matmul_batch_reshape_removal)
// Pieces of a reshape target that copy its input's dimensions become zeros with the copy flag.
INFERIUM_CATALOGUE_PATTERN('S', 34, reshape_copied_dims)
// The dimension symbols of a masked softmax chain are put back (no structural change).
INFERIUM_CATALOGUE_PATTERN('S', 35, masked_softmax_shape_repair)
// A flatten / product / unflatten pair keeps its leading dimensions through zero targets.
INFERIUM_CATALOGUE_PATTERN('S', 36, matmul_reshape_special_zero)
// reshape(op(a, b)) of scalars becomes op(reshape(a), reshape(b)).
INFERIUM_CATALOGUE_PATTERN('S', 37, scalar_binary_reshape_pushdown)

// Classes with a pattern of their own.
// A reshape, squeeze or unsqueeze whose static output shape is its static input shape is
// bypassed.
INFERIUM_CATALOGUE_PATTERN('S', 38, same_shape_reshape_removal)
// Two reshape-like nodes in a row (reshape, squeeze, unsqueeze) that bring the data back to the
// static shape it had before the first: readers of the second read the first one's input.
INFERIUM_CATALOGUE_PATTERN('S', 39, shape_round_trip_removal)
// negative(negative(x)) reads x.
INFERIUM_CATALOGUE_PATTERN('S', 40, double_negation_removal)
// not(not(x)) reads x.
INFERIUM_CATALOGUE_PATTERN('S', 41, double_logical_not_removal)
// maximum(x, x), minimum(x, x), and(x, x) and or(x, x) read x.
INFERIUM_CATALOGUE_PATTERN('S', 42, self_operand_removal)
// A reshape, squeeze, unsqueeze or transpose of a constant (with constant shape inputs) becomes a
// constant holding the moved data.
INFERIUM_CATALOGUE_PATTERN('S', 43, constant_layout_folding)
// convert(convert(x, B), C) where both conversions are exact (every value of x's type is a value
// of B, every value of B one of C) becomes convert(x, C). Disabled unless a pipeline enables it.
INFERIUM_CATALOGUE_PATTERN('S', 44, exact_conversion_chain_merge)
// A transpose that keeps the order of its non-unit axes (it only moves axes of length 1) becomes
// a reshape to its static output shape. Disabled unless a pipeline enables it.
INFERIUM_CATALOGUE_PATTERN('S', 45, unit_axis_transpose_to_reshape)

// Members of rewrite_group_a: arithmetic of real types. Each replacement computes the same bits,
// NaNs, infinities and signed zeros included, under the engine's kernels.
// x * c with every c equal to 2 (not growing x) becomes x + x.
INFERIUM_CATALOGUE_PATTERN('A', 1, doubling_to_addition)
// x / c (f32 or f64) with every c the same power of two, whose reciprocal is a float, becomes
// x * (1 / c): both round the one exact quotient.
INFERIUM_CATALOGUE_PATTERN('A', 2, power_of_two_division_to_multiply)
// squared_difference(x, c) with every c equal to 0 (not growing x) becomes x * x.
INFERIUM_CATALOGUE_PATTERN('A', 3, squared_difference_with_zero_to_square)
// relu(abs(x)) reads abs(x): an absolute value has its sign bit clear.
INFERIUM_CATALOGUE_PATTERN('A', 4, rectified_absolute_value_removal)
// floor, ceiling or rounding of the output of a floor, ceiling or rounding reads that output.
INFERIUM_CATALOGUE_PATTERN('A', 5, rounding_of_rounded_removal)
// abs(negative(x)) becomes abs(x).
INFERIUM_CATALOGUE_PATTERN('A', 6, absolute_value_of_negation)
// power(x, c) with every c equal to 0 and a static output shape becomes a constant of ones (x to
// the power 0 is 1 for every x, NaN included).
INFERIUM_CATALOGUE_PATTERN('A', 7, power_of_zero_to_ones)

// Members of rewrite_group_b: logic.
// and(x, true), or(x, false) and xor(x, false), the constant not growing x, read x.
INFERIUM_CATALOGUE_PATTERN('B', 1, logical_neutral_removal)
// select(c, x, x), and select with a constant condition that is all true (or all false), read the
// chosen branch when it has the select's type and static shape.
INFERIUM_CATALOGUE_PATTERN('B', 2, select_simplification)

// Members of rewrite_group_c without arguments: shapes, splits and ranges.
// Inputs of a concatenation that hold no element along its axis are dropped; when one input is
// left, the concatenation is bypassed.
INFERIUM_CATALOGUE_PATTERN('C', 1, empty_concat_input_removal)
// A split by lengths into one part is bypassed.
INFERIUM_CATALOGUE_PATTERN('C', 2, single_length_split_removal)
// An identity-shape node is bypassed.
INFERIUM_CATALOGUE_PATTERN('C', 3, identity_shape_removal)
// clamp(clamp(x, a, b), lo, hi) with lo <= a and b <= hi reads the inner clamp.
INFERIUM_CATALOGUE_PATTERN('C', 4, nested_clamp_removal)
// floor, ceiling and rounding of integral or boolean data are bypassed.
INFERIUM_CATALOGUE_PATTERN('C', 5, integral_rounding_removal)
// convert(convert(x, B), A) back to x's type A, the first conversion exact, reads x.
INFERIUM_CATALOGUE_PATTERN('C', 6, conversion_round_trip_removal)

// Members of rewrite_group_d: integer ranges and reductions.
// abs and relu of unsigned integral or boolean data are bypassed.
INFERIUM_CATALOGUE_PATTERN('D', 1, unsigned_absolute_value_removal)
// clamp of integral data whose bounds enclose the whole range of its type is bypassed.
INFERIUM_CATALOGUE_PATTERN('D', 2, full_range_integer_clamp_removal)
// maximum(x, lowest) and minimum(x, highest) of integral x (the constant not growing x) read x.
INFERIUM_CATALOGUE_PATTERN('D', 3, integer_bound_removal)
// A reduction over an empty constant axis list that keeps the element type, and that gives a lone
// element back unchanged (products, logical reductions, and sums, maxima and minima of integers),
// is bypassed.
INFERIUM_CATALOGUE_PATTERN('D', 4, empty_axes_reduction_removal)
// Integral x modulo or remainder a constant of ones, with a static output shape, becomes zeros.
INFERIUM_CATALOGUE_PATTERN('D', 5, integer_modulo_one_to_zeros)

#undef INFERIUM_CATALOGUE_PATTERN

// Classes with arguments.

// A node whose inputs are all constants and whose single output holds at most `element_limit`
// elements is replaced by the constant that folding it gives (host evaluation of the node). With
// `keep_name` the constant takes the node's given name. Nodes whose folding is disabled, and
// constants, are left alone.
class catalogue_step_s46 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 46)
  catalogue_step_s46(std::uint64_t element_limit, bool keep_name);
  std::uint64_t value;
  bool flag;
};

// A shape-of whose input has a static shape of rank at most `rank_limit` becomes a constant of
// its output type holding that shape.
class catalogue_step_s47 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 47)
  explicit catalogue_step_s47(std::uint64_t rank_limit);
  std::uint64_t value;
};

// maximum(x, c) where x, the first operand, is a relu (whose outputs are never below 0) or a clamp
// whose lower bound is at least `floor`, and every c is at most `floor` (registered with 0: a
// maximum with zero behind a relu), reads x.
class catalogue_step_s48 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 48)
  explicit catalogue_step_s48(float floor);
  float value;
};

// Two reshape-like nodes in a row (reshape, squeeze, unsqueeze) with a static final shape become
// one reshape of the first one's input to that shape. The first must have no other reader unless
// `shared_first` is set (then it stays for its other readers).
class catalogue_step_s49 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 49)
  explicit catalogue_step_s49(bool shared_first);
  bool flag;
};

// op(op(x)) reads op(x) for the given one-input classes whose application is idempotent and that
// carry no attributes (absolute value, relu, floor, ceiling, sign). The classes are kept in a
// handler table, one copy of the rewrite per class.
class catalogue_step_s50 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 50)
  explicit catalogue_step_s50(std::initializer_list<core::type_info_record> classes);
  std::vector<core::type_info_record> classes;
};

// A conversion of a constant becomes a constant of the converted values. `value` names the
// destination type that is folded ("f32", ...); an empty text folds every destination. Without
// `flag` only a conversion that is its constant's one reader is folded (the old constant goes);
// with it shared constants too. `pointer`, when set, counts the folds.
class catalogue_step_s51 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 51)
  catalogue_step_s51(const core::any_value& value, bool flag, std::uint64_t* pointer);
  explicit catalogue_step_s51(const core::any_value& value) : catalogue_step_s51(value, false, nullptr) {}
  core::any_value value;
  bool flag;
  std::uint64_t* pointer;
};

// A reduction whose constant axes all have static length 1 computes nothing when it gives a lone
// element back unchanged: products and logical reductions, and sums, means, maxima and minima of
// integers (a real sum turns -0 into +0, a real maximum turns NaN into the lowest float). Data ranks from
// `first` to `second` are handled; the record says: `first` bypass reductions that keep their axes, `number`
// the most reduced axes, `values` the element-type codes handled (empty: every type), `last` replace
// reductions that drop their axes by a reshape to the static output shape.
class catalogue_step_s52 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 52)
  catalogue_step_s52(const std::int64_t& first, const std::int64_t& second, step_config_record config);
  std::int64_t first;
  std::int64_t second;
  step_config_record config;
};

// The two engine steps registered as they are: a shape-of of a constant becomes a constant
// (first rewrite set), and an element gather reads through a prefix slice it cannot tell apart
// (second set).
using first_set_pattern_step = transformations::shape_of_constant_folding_step;
using second_set_pattern_step = transformations::gather_elements_prefix_slice_bypass_step;

// Whole-model steps without fields. Each number has a run of its own.
template <int Number>
class catalogue_model_step : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', Number)
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

#define INFERIUM_CATALOGUE_MODEL_STEP(number, alias)                                       \
  template <>                                                                              \
  bool catalogue_model_step<number>::run_on_model(const std::shared_ptr<graph::model>& m); \
  using alias = catalogue_model_step<number>;

// Constants of one element type, shape and content are merged: readers of the later ones read
// the first in dependency order.
INFERIUM_CATALOGUE_MODEL_STEP(55, constant_deduplication)
// Readers of one output that compute the same thing are merged (and untyped shape-ofs become
// typed ones), in the model and its bodies: the engine's merge walk.
INFERIUM_CATALOGUE_MODEL_STEP(56, equivalent_reader_merge)
// Every node is stamped with the set of source names it stands for (its own name), so that later
// merges carry the names on: the engine's stamping walk. Reports no change.
INFERIUM_CATALOGUE_MODEL_STEP(57, source_name_stamping)
// An output with a static shape that holds no element, read by some node, is read from an empty
// constant of its type and shape instead (graph inputs, constants and stateful nodes excepted).
INFERIUM_CATALOGUE_MODEL_STEP(58, empty_output_to_constant)
// At trace level 4, the number of nodes of each class. Reports no change.
INFERIUM_CATALOGUE_MODEL_STEP(59, node_class_census)
// The constant deduplication in every body of the model's body-owning nodes.
INFERIUM_CATALOGUE_MODEL_STEP(60, body_constant_deduplication)

#undef INFERIUM_CATALOGUE_MODEL_STEP

// Validates every node again in dependency order. An output whose element type or shape changed
// is reported as a change, or with `flag` (strict) is a general error naming the node.
class catalogue_step_s61 final : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 61)
  explicit catalogue_step_s61(bool flag) : flag(flag) {}
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
  bool flag;
};

// Changes element types of the model by the code map. A node whose class has an entry in the
// handler map is given to that handler; every graph input whose element type is a key of the code
// map gets the mapped type. The three flags: `first` (graph inputs are changed), `second`
// (precision-sensitive nodes are kept) and `third` (constants are converted) are kept for the
// handlers. The execution graph runs one that turns bf16 inputs into f16 ones.
using element_type_handler =
    std::function<bool(const std::shared_ptr<graph::node_base>&, const element_type_code_map&)>;
using element_type_handler_map =
    std::unordered_map<core::type_info_record, element_type_handler, core::type_info_record_hasher,
                       transformations::type_info_record_equal_to>;

class element_type_remap_step final : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 62)
  element_type_remap_step(const element_type_code_map& codes, const element_type_handler_map& handlers,
                          bool first, bool second)
      : element_type_remap_step(codes, handlers, first, second, false) {}
  element_type_remap_step(const element_type_code_map& codes, const element_type_handler_map& handlers,
                          bool first, bool second, bool third)
      : codes(codes), handlers(handlers), first(first), second(second), third(third) {}
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  element_type_code_map codes;
  element_type_handler_map handlers;
  bool first;
  bool second;
  bool third;
};

// Rewrite-group layouts: sweeps over engine steps that the pipeline runs again after the groups,
// when earlier rewrites have opened new chances.
template <int Number>
class catalogue_group_layout : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', Number)
  catalogue_group_layout();
};

#define INFERIUM_CATALOGUE_LAYOUT(number, alias)            \
  template <>                                               \
  catalogue_group_layout<number>::catalogue_group_layout(); \
  using alias = catalogue_group_layout<number>;

// Reshape, squeeze and unsqueeze chain folding and the gather-unsqueeze cancel.
INFERIUM_CATALOGUE_LAYOUT(67, shape_chain_layout)
// The removal steps of neutral operations: same-type conversions, one-input concatenations,
// equal-shape and unit broadcasts, pads of zeros.
INFERIUM_CATALOGUE_LAYOUT(68, neutral_operation_layout)
// Slices over whole ranges, shape-keeping slices, one-part splits and split-concat pairs.
INFERIUM_CATALOGUE_LAYOUT(69, slice_and_split_layout)

#undef INFERIUM_CATALOGUE_LAYOUT

// The gather steps (identity gathers, gather folding, adjacent gathers, shape-of of gathers),
// swept again while a sweep changes the model, at most `value` sweeps.
class catalogue_group_s70 final : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 70)
  explicit catalogue_group_s70(std::int32_t value);
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
  std::int32_t value;
};

// The squeeze and strided-slice fusions; with `flag` the sweep visits the nodes from the results
// up instead of from the inputs down.
class catalogue_group_s71 final : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 71)
  explicit catalogue_group_s71(bool flag);
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
  bool flag;
};

// transpose(transpose(x, p), q) with constant orders becomes transpose(x, p[q]), or x when the
// composed order is the identity. `rewrites` counts the compositions; `composed` holds the
// transposes it built, which are offered to the sweep again.
class group_c_step_c9 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 9)
  group_c_step_c9();
  std::vector<std::shared_ptr<graph::node_base>> seen_nodes;
  std::uint64_t rewrites = 0;
};

// unsqueeze(x, [axis]) then squeeze at [axis] reads x; with `flag` also squeeze(x, [axis]) then
// unsqueeze at [axis], x's dimension `axis` being static 1. Axes count from 0 after negative ones
// are normalised.
class group_c_step_c7 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 7)
  group_c_step_c7(std::int32_t value, bool flag);
  std::int32_t value;
  bool flag;
};

// A concatenation along `value` (normalised) of which some input is a single-reader
// concatenation along the same axis takes that concatenation's inputs in its place.
class group_c_step_c8 final : public catalogue_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 8)
  explicit group_c_step_c8(std::int32_t value);
  std::int32_t value;
};

}  // namespace inferium::plugin
