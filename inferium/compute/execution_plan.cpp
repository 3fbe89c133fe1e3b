#include "inferium/compute/execution_plan.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "inferium/compute/arena_placement.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"

namespace inferium::compute {

namespace {

constexpr std::uint64_t arena_alignment = 64;
// The plans of concrete input shapes that a plan of inputs not static keeps.
constexpr std::size_t shaped_plan_limit = 4;

// alias: an arena value that is another arena value's bytes seen in another shape (the output of
// a reshape), or a run of them (a slice that keeps one contiguous run of its input), made by no
// step.
enum class value_kind { input, constant, arena, dynamic, alias };

struct value_info {
  value_kind kind = value_kind::arena;
  core::element_type type;
  core::partial_shape shape;
  core::static_shape lengths;  // the static shape of an input-less value (constant, arena)
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;      // in the arena
  std::size_t input_index = 0;   // of a model input
  core::tensor_handle constant;  // a view of a constant's data
  std::size_t first_step = 0;
  std::size_t last_step = 0;       // the last step that reads it
  bool result = false;             // a model output reads it
  std::size_t alias_of = 0;        // alias: the arena value whose bytes it shares
  std::uint64_t alias_offset = 0;  // alias: where in them its own start
};

struct step_info {
  const graph::node_base* node = nullptr;
  std::size_t at = 0;  // its place among the steps as built, which the values' lifetimes count
  kernel_ptr kernel;
  std::vector<std::size_t> inputs;   // value ids
  std::vector<std::size_t> outputs;  // value ids
};

std::uint64_t aligned(std::uint64_t bytes) {
  return (bytes + arena_alignment - 1) / arena_alignment * arena_alignment;
}

std::uint64_t byte_size(core::element_type type, const core::static_shape& lengths) {
  std::uint64_t count = 1;
  for (std::uint64_t length : lengths) {
    if (length != 0 && count > UINT64_MAX / length)
      INFERIUM_THROW("A value of shape ", core::static_shape_text(lengths), " is too large");
    count *= length;
  }
  const std::uint64_t bits = core::element_type_bit_width(type);
  if (bits != 0 && count > (UINT64_MAX - 7) / bits)
    INFERIUM_THROW("A value of shape ", core::static_shape_text(lengths), " is too large");
  return (count * bits + 7) / 8;
}

struct aligned_arena {
  void* memory = nullptr;
  std::uint64_t bytes = 0;
  explicit aligned_arena(std::uint64_t size) : bytes(size) {
    if (size != 0) memory = ::operator new(static_cast<std::size_t>(size), std::align_val_t(arena_alignment));
  }
  ~aligned_arena() {
    if (memory != nullptr) ::operator delete(memory, std::align_val_t(arena_alignment));
  }
  aligned_arena(const aligned_arena&) = delete;
  aligned_arena& operator=(const aligned_arena&) = delete;
};

}  // namespace

struct execution_plan::layout {
  std::shared_ptr<graph::model> model;
  std::vector<value_info> values;
  std::vector<step_info> steps;
  std::vector<std::size_t> input_values;   // per model input
  std::vector<std::size_t> output_values;  // per model output
  std::vector<core::element_type> output_types;
  std::vector<core::partial_shape> output_shapes;
  std::uint64_t arena_bytes = 0;
  std::size_t native_values = 0;
  // The thread count the kernels were made under, and the builds of the model for runs of fewer
  // threads (by thread count), made when a run first asks for one.
  int built_team = 1;
  std::mutex teams_lock;
  std::vector<std::shared_ptr<const execution_plan>> teams;
  // A plan of a model whose inputs are not all static and that keeps no state values: the plans of
  // the model with its inputs at the concrete shapes of recent runs, the most recent first, at most
  // shaped_plan_limit of them (shaped_plan).
  bool per_shape = false;
  std::mutex shaped_lock;
  std::list<std::pair<std::vector<core::static_shape>, std::shared_ptr<const execution_plan>>> shaped;
  std::atomic<std::size_t> shaped_builds{0};
  // The recent times of this plan's crowded runs on one thread ([0]) and on the whole share with
  // short waits ([1]), in nanoseconds (0: not run yet, -1: warmed up), and the count of such runs.
  std::atomic<std::int64_t> crowded_ns[2] = {0, 0};
  std::atomic<std::uint32_t> crowded_runs{0};
};

struct plan_workspace::buffers {
  aligned_arena arena;
  // Workspaces of the per-shape plans this workspace ran lately (the most recent first), each with
  // the plan it was made for, which it keeps alive.
  std::list<std::pair<std::shared_ptr<const execution_plan>, std::unique_ptr<plan_workspace>>> shaped;
  tensor_list views;   // per value: the arena view, the constant view, or empty
  tensor_list values;  // per value, during a run
  tensor_list step_inputs;
  tensor_list step_outputs;
  // Workspaces of the builds for fewer threads (by thread count); their runs keep the state values
  // in this workspace's evaluation context.
  std::vector<std::unique_ptr<plan_workspace>> teams;
  explicit buffers(std::uint64_t bytes) : arena(bytes) {}
};

execution_plan::execution_plan() : layout_(std::make_unique<layout>()) {}
execution_plan::~execution_plan() = default;

namespace {

// Places every arena value by its lifetime (arena_placement.hpp). Values read by a model output
// stay alive to the end.
std::uint64_t place_values(std::vector<value_info>& values, std::size_t step_count) {
  std::vector<std::size_t> ids;
  std::vector<lifetime_slot> slots;
  for (std::size_t id = 0; id < values.size(); ++id) {
    if (values[id].kind != value_kind::arena) continue;
    if (values[id].result) values[id].last_step = step_count;
    ids.push_back(id);
    slots.push_back({values[id].first_step, values[id].last_step, aligned(values[id].bytes), 0});
  }
  const std::uint64_t total = place_by_lifetimes(slots);
  for (std::size_t i = 0; i < ids.size(); ++i) values[ids[i]].offset = slots[i].offset;
  return total;
}

// ---- Fusion: a node whose kernel can take an element-wise tail (kernel.hpp) and the chain of
// operations after it that it takes. A chain runs as one step, at the place of its last operation
// (every input of the chain is ready there); its intermediate values are never made.

struct fusion_group {
  const graph::node_base* head = nullptr;
  fused_tail tail;
  kernel_ptr kernel;
  std::vector<std::size_t> extra_inputs;  // input index of each add_tensor's other value, in order
  // A pattern that is no chain after a kernel's node (a GELU or a row normalization on its own):
  // its last operation and the others it takes; the step reads the head's inputs.
  const graph::node_base* last = nullptr;
  std::vector<const graph::node_base*> inner;
};

bool is_f32_static(const graph::node_base& node) {
  return node.output_count() == 1 && node.output_element_type(0) == core::element_type_f32 &&
         core::partial_shape_is_static(node.output_partial_shape(0));
}

// Whether a clamp's end is the same number in f32, as the fused primitive takes it.
bool exact_in_float(double value) {
  return std::isfinite(value) && static_cast<double>(static_cast<float>(value)) == value;
}

// Whether the constant, broadcast right-aligned onto `out`, holds one value per channel (axis
// `channel_axis`) or one value for all.
bool per_channel(const core::static_shape& constant, const core::static_shape& out,
                 std::size_t channel_axis) {
  if (out.size() < 2 || constant.size() > out.size()) return false;
  const std::size_t shift = out.size() - constant.size();
  for (std::size_t i = 0; i < constant.size(); ++i) {
    const std::size_t axis = shift + i;
    if (constant[i] != 1 && !(axis == channel_axis && constant[i] == out[channel_axis])) return false;
  }
  return true;
}

// Operations that a chain already runs, each mapped to the chain's last operation.
using taken_map = std::map<const graph::node_base*, const graph::node_base*>;

bool type_is(const graph::node_base* node, const char* name) {
  if (node == nullptr) return false;
  const char* own = node->node_type_info().name;
  return own != nullptr && std::string(own) == name;
}

// The data of input `index` when a constant of f32 gives it; an empty handle else.
core::tensor_handle f32_constant_input(const graph::node_base& node, std::uint64_t index) {
  auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(index));
  if (constant == nullptr) return {};
  core::tensor_handle t = constant->as_tensor();
  if (!core::handle_is_set(t) || core::tensor_handle_element_type(t) != core::element_type_f32) return {};
  return t;
}

// The value of a constant input that holds one f32 value (of any rank), or nullopt.
std::optional<double> scalar_input(const graph::node_base& node, std::uint64_t index) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t) || core::tensor_handle_element_count(t) != 1) return std::nullopt;
  return static_cast<double>(*static_cast<const float*>(core::tensor_handle_data(t)));
}

bool near(std::optional<double> value, double wanted) {
  return value && std::fabs(*value - wanted) <= 1e-6 * std::fabs(wanted);
}

// The one operation that reads the node's output 0 when exactly one does (no model output).
const graph::node_base* only_reader(const graph::node_base& node) {
  const std::set<graph::input_port> readers = node.output_target_inputs(0);
  if (readers.size() != 1) return nullptr;
  const graph::node_base* next = readers.begin()->node();
  if (next == nullptr || dynamic_cast<const graph::result_node*>(next) != nullptr) return nullptr;
  return next;
}

// The input index of a two-input node that reads `source`'s output 0, or -1.
int input_reading(const graph::node_base& node, const graph::node_base* source) {
  if (node.input_count() != 2) return -1;
  for (std::uint64_t i = 0; i < 2; ++i) {
    if (node.input_source_node_ptr(i) == source && node.input_source(i).index() == 0)
      return static_cast<int>(i);
  }
  return -1;
}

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
    const bool divides = type_is(n, "divide") && at == 0 && near(scalar_input(*n, 1), std::sqrt(2.0));
    const bool multiplies =
        type_is(n, "multiply") && at >= 0 && near(scalar_input(*n, 1 - at), std::sqrt(0.5));
    if (scaled == nullptr && (divides || multiplies)) {
      scaled = n;
    } else {
      other = n;
    }
  }
  if (scaled == nullptr || other == nullptr || !type_is(other, "multiply")) return false;
  const graph::node_base* erf = only_reader(*scaled);
  if (!type_is(erf, "erf") || erf->input_count() != 1) return false;
  const graph::node_base* plus_one = only_reader(*erf);
  if (!type_is(plus_one, "add")) return false;
  const int erf_at = input_reading(*plus_one, erf);
  if (erf_at < 0 || !near(scalar_input(*plus_one, 1 - erf_at), 1.0)) return false;
  const graph::node_base* last = nullptr;
  const int value_at = input_reading(*other, &value);
  if (value_at < 0) return false;
  if (input_reading(*other, plus_one) >= 0) {
    // x * (1 + erf), then * 1/2.
    if (only_reader(*plus_one) != other) return false;
    last = only_reader(*other);
    if (!type_is(last, "multiply")) return false;
    const int at = input_reading(*last, other);
    if (at < 0 || !near(scalar_input(*last, 1 - at), 0.5)) return false;
  } else {
    // (x * 1/2) * (1 + erf).
    if (!near(scalar_input(*other, 1 - value_at), 0.5)) return false;
    last = only_reader(*other);
    if (!type_is(last, "multiply") || only_reader(*plus_one) != last || input_reading(*last, other) < 0 ||
        input_reading(*last, plus_one) < 0)
      return false;
  }
  const std::vector<const graph::node_base*> inner{scaled, erf, plus_one, other};
  for (const graph::node_base* n : {scaled, erf, plus_one, other, last}) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  op.what = fused_operation::kind::gelu_erf;
  op.node = last;
  op.inner = inner;
  return true;
}

// Whether the two readers of `value`'s output are a sigmoid of it and the product of it with that
// sigmoid, the sigmoid read by the product alone: the swish that `op` then describes; with an
// hsigmoid in place of the sigmoid, as exported networks write hard swish, the hard swish.
bool swish_after(const graph::node_base& value, const std::set<graph::input_port>& readers,
                 const taken_map& taken, const core::static_shape& shape, fused_operation& op) {
  const graph::node_base* sigmoid = nullptr;
  const graph::node_base* product = nullptr;
  bool hard = false;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* n = reader.node();
    if (n == nullptr) return false;
    if (dynamic_cast<const ops::logistic_op*>(n) != nullptr) {
      sigmoid = n;
    } else if (dynamic_cast<const ops::clamped_ramp_op*>(n) != nullptr) {
      sigmoid = n;
      hard = true;
    } else if (dynamic_cast<const ops::multiply_op*>(n) != nullptr) {
      product = n;
    }
  }
  if (sigmoid == nullptr || product == nullptr || sigmoid->input_count() != 1 || product->input_count() != 2)
    return false;
  if (taken.count(sigmoid) != 0 || taken.count(product) != 0) return false;
  const graph::node_base* a = product->input_source_node_ptr(0);
  const graph::node_base* b = product->input_source_node_ptr(1);
  if (!((a == &value && b == sigmoid) || (a == sigmoid && b == &value))) return false;
  if (sigmoid->output_target_inputs(0).size() != 1) return false;
  for (const graph::node_base* n : {sigmoid, product}) {
    if (!is_f32_static(*n) || n->output_static_shape(0) != shape) return false;
  }
  op.what = hard ? fused_operation::kind::hard_swish : fused_operation::kind::swish;
  op.node = product;
  op.sigmoid = sigmoid;
  return true;
}

// The longest chain after `head` that a fused kernel may take: each value of the chain but the
// last has exactly one reader, the next operation of the chain, and no model output reads it. An
// operation that an earlier chain took ends the chain: two branches that meet in one add (a
// residual add of two convolutions) would otherwise both take it, and the branch whose chain was
// dropped would leave its value unmade.
fusion_group chain_after(const graph::node_base& head, const taken_map& taken) {
  fusion_group group;
  group.head = &head;
  const graph::node_base* current = &head;
  const core::static_shape shape = head.output_static_shape(0);
  // The channels of a matrix product are its result's columns; of the other kernels', axis 1.
  const std::size_t channel_axis =
      dynamic_cast<const ops::matrix_multiply_op*>(&head) != nullptr && !shape.empty() ? shape.size() - 1 : 1;
  for (;;) {
    const std::set<graph::input_port> readers = current->output_target_inputs(0);
    if (readers.size() == 2) {
      // x * sigmoid(x) (or hsigmoid(x)), as exported networks write swish and hard swish, or the
      // five operations of GELU.
      fused_operation op;
      if (!swish_after(*current, readers, taken, shape, op) &&
          !gelu_after(*current, readers, taken, shape, op))
        break;
      group.tail.push_back(op);
      current = op.node;
      continue;
    }
    if (readers.size() != 1) break;
    const graph::node_base* next = readers.begin()->node();
    const std::uint64_t chained = readers.begin()->index();
    if (next == nullptr || dynamic_cast<const graph::result_node*>(next) != nullptr) break;
    if (taken.count(next) != 0) break;
    if (!is_f32_static(*next) || next->output_static_shape(0) != shape) break;
    fused_operation op;
    op.node = next;
    if (dynamic_cast<const ops::rectify_op*>(next) != nullptr && next->input_count() == 1) {
      op.what = fused_operation::kind::relu;
    } else if (auto* clamp = dynamic_cast<const ops::clamp_op*>(next);
               clamp != nullptr && clamp->input_count() == 1 && exact_in_float(clamp->min()) &&
               exact_in_float(clamp->max())) {
      op.what = fused_operation::kind::clamp;
      op.low = static_cast<float>(clamp->min());
      op.high = static_cast<float>(clamp->max());
    } else if (dynamic_cast<const ops::gated_clamped_ramp_op*>(next) != nullptr && next->input_count() == 1) {
      op.what = fused_operation::kind::hard_swish;
    } else if (auto* add = dynamic_cast<const ops::element_wise_add_op*>(next);
               add != nullptr && add->input_count() == 2) {
      const std::uint64_t other = 1 - chained;
      const graph::node_base* source = add->input_source_node_ptr(other);
      if (source == current || add->input_element_type(other) != core::element_type_f32) break;
      if (auto* constant = dynamic_cast<const graph::constant_node*>(source)) {
        // A bias is the first operation after the node, where the primitive adds its own.
        if (!group.tail.empty() || add->get_broadcast_spec().kind != core::broadcast_kind::right_aligned ||
            !core::partial_shape_is_static(add->input_partial_shape(other)) ||
            !per_channel(add->input_static_shape(other), shape, channel_axis))
          break;
        op.what = fused_operation::kind::channel_bias;
        op.bias = constant->as_tensor();
        if (!core::handle_is_set(op.bias)) break;
      } else {
        if (!core::partial_shape_is_static(add->input_partial_shape(other)) ||
            add->input_static_shape(other) != shape)
          break;
        op.what = fused_operation::kind::add_tensor;
        group.extra_inputs.push_back(other);
      }
    } else {
      break;
    }
    group.tail.push_back(std::move(op));
    current = next;
  }
  return group;
}

// The values of a constant input of f32 that holds one value per column of `columns` (all its
// other lengths 1) or one value for all, spread over the columns; nullopt else.
std::optional<std::vector<float>> column_values(const graph::node_base& node, std::uint64_t index,
                                                std::uint64_t columns) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t)) return std::nullopt;
  const core::static_shape& lengths = core::tensor_handle_shape(t);
  const std::uint64_t count = core::tensor_handle_element_count(t);
  if (count != 1 && count != columns) return std::nullopt;
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
    if (lengths[i] != 1) return std::nullopt;
  }
  const float* values = static_cast<const float*>(core::tensor_handle_data(t));
  std::vector<float> spread(columns);
  for (std::uint64_t c = 0; c < columns; ++c) spread[c] = values[count == 1 ? 0 : c];
  return spread;
}

// The row normalization that starts at `mean`, a mean of a value over its last axis, kept, as
// exported networks spell layer normalization: x - mean, its square, the mean of that, plus
// epsilon, the square root, the quotient of the difference by it, optionally times one value per
// column, and optionally plus one value per column. The group (its kernel null when the
// operations do not match).
fusion_group normalization_at(const graph::node_base& mean, const taken_map& taken) {
  fusion_group group;
  if (!type_is(&mean, "reduce_mean") || mean.input_count() != 2 || !is_f32_static(mean)) return group;
  const graph::node_base* x = mean.input_source_node_ptr(0);
  if (x == nullptr || !core::partial_shape_is_static(mean.input_partial_shape(0))) return group;
  const core::static_shape shape = mean.input_static_shape(0);
  if (shape.empty() || shape.back() < 2) return group;
  core::static_shape reduced = shape;
  reduced.back() = 1;
  if (mean.output_static_shape(0) != reduced) return group;
  const graph::node_base* difference = only_reader(mean);
  if (!type_is(difference, "subtract") || difference->input_count() != 2 ||
      difference->input_source_node_ptr(0) != x ||
      difference->input_source(0).index() != mean.input_source(0).index() ||
      difference->input_source_node_ptr(1) != &mean)
    return group;
  const std::set<graph::input_port> readers = difference->output_target_inputs(0);
  if (readers.size() != 2) return group;
  const graph::node_base* square = nullptr;
  const graph::node_base* quotient = nullptr;
  for (const graph::input_port& reader : readers) {
    const graph::node_base* n = reader.node();
    if (type_is(n, "power") && n->input_count() == 2 && reader.index() == 0 &&
        near(scalar_input(*n, 1), 2.0)) {
      square = n;
    } else if (type_is(n, "divide") && n->input_count() == 2 && reader.index() == 0) {
      quotient = n;
    }
  }
  if (square == nullptr || quotient == nullptr) return group;
  const graph::node_base* variance = only_reader(*square);
  if (!type_is(variance, "reduce_mean") || variance->input_count() != 2) return group;
  const graph::node_base* plus = only_reader(*variance);
  if (!type_is(plus, "add")) return group;
  const int variance_at = input_reading(*plus, variance);
  if (variance_at < 0) return group;
  const std::optional<double> epsilon = scalar_input(*plus, 1 - variance_at);
  if (!epsilon || !(*epsilon >= 0.0)) return group;
  const graph::node_base* root = only_reader(*plus);
  if (!type_is(root, "sqrt") || root->input_count() != 1 || only_reader(*root) != quotient ||
      quotient->input_source_node_ptr(1) != root)
    return group;
  std::vector<const graph::node_base*> full{difference, square, quotient};
  std::vector<const graph::node_base*> kept{variance, plus, root};
  const graph::node_base* last = quotient;
  std::vector<float> scale;
  std::vector<float> shift;
  const std::uint64_t columns = shape.back();
  // The values of `op`, when it is of type `kind` and reads `last` and one value per column;
  // nullopt else. The scale may be gone (a rewrite drops a product by ones), leaving the shift on
  // the quotient.
  const auto per_column = [&](const graph::node_base* op,
                              const char* kind) -> std::optional<std::vector<float>> {
    const int at = type_is(op, kind) ? input_reading(*op, last) : -1;
    if (at < 0) return std::nullopt;
    return column_values(*op, 1 - at, columns);
  };
  const graph::node_base* next = only_reader(*quotient);
  if (std::optional<std::vector<float>> values = per_column(next, "multiply")) {
    scale = std::move(*values);
    full.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (std::optional<std::vector<float>> offsets = per_column(next, "add")) {
    shift = std::move(*offsets);
    full.push_back(next);
    last = next;
  }
  if (!core::partial_shape_is_static(variance->input_partial_shape(0)) ||
      variance->input_static_shape(0) != shape)
    return group;
  for (const graph::node_base* n : full) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != shape) return group;
  }
  for (const graph::node_base* n : kept) {
    if (taken.count(n) != 0 || !is_f32_static(*n) || n->output_static_shape(0) != reduced) return group;
  }
  group.head = &mean;
  group.last = last;
  group.inner = full;
  group.inner.insert(group.inner.end(), kept.begin(), kept.end());
  group.kernel = make_last_axis_normalization_kernel(shape, static_cast<float>(*epsilon), std::move(scale),
                                                     std::move(shift));
  return group;
}

// A GELU of the node's value on its own (no kernel before it took it): one step, from the division
// that starts it (which reads the value as its input 0). The group's kernel is null when there is none.
fusion_group gelu_of(const graph::node_base& value, const taken_map& taken) {
  fusion_group group;
  if (!is_f32_static(value)) return group;
  fused_operation op;
  if (!gelu_after(value, value.output_target_inputs(0), taken, value.output_static_shape(0), op))
    return group;
  const graph::node_base* first = op.inner.front();
  if (input_reading(*first, &value) != 0) return group;
  group.head = first;
  group.last = op.node;
  group.inner = op.inner;
  group.kernel = make_gelu_erf_kernel(value.output_static_shape(0));
  return group;
}

// The integers of a constant input of i32 or i64 elements; nullopt for anything else.
std::optional<std::vector<std::int64_t>> integer_input(const graph::node_base& node, std::uint64_t index) {
  auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(index));
  if (constant == nullptr) return std::nullopt;
  const core::tensor_handle t = constant->as_tensor();
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t)) return std::nullopt;
  const core::element_type type = core::tensor_handle_element_type(t);
  if (type != core::element_type_i64 && type != core::element_type_i32) return std::nullopt;
  return ops::tensor_int64_values(t);
}

// The per-channel values of a constant input of f32 read by a node whose output has `shape`,
// broadcast right-aligned (one value per channel of axis 1, or one for all), spread over the
// channels; nullopt else.
std::optional<std::vector<float>> channel_values(const graph::node_base& node, std::uint64_t index,
                                                 const core::static_shape& shape) {
  const core::tensor_handle t = f32_constant_input(node, index);
  if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t) ||
      !per_channel(core::tensor_handle_shape(t), shape, 1))
    return std::nullopt;
  const std::uint64_t count = core::tensor_handle_element_count(t);
  const float* values = static_cast<const float*>(core::tensor_handle_data(t));
  std::vector<float> spread(shape[1]);
  for (std::uint64_t c = 0; c < shape[1]; ++c) spread[c] = values[count == 1 ? 0 : c];
  return spread;
}

// An instance normalisation as exported networks spell it: a mean-variance normalisation of f32
// over the trailing axes after the channels, then a product by one value per channel, a sum with
// one value per channel and a rectifier, each optional (one of the first two at least), each the
// only reader of the value before it. One step; the group's kernel is null when the node starts
// no such pattern.
fusion_group instance_normalization_at(const graph::node_base& mvn, const taken_map& taken) {
  fusion_group group;
  if (!type_is(&mvn, "mvn") || mvn.input_count() != 2 || !is_f32_static(mvn) || taken.count(&mvn) != 0)
    return group;
  const std::optional<std::vector<std::int64_t>> axes = integer_input(mvn, 1);
  if (!axes) return group;
  const core::static_shape shape = mvn.output_static_shape(0);
  if (shape.size() < 3) return group;
  // Whether `op`, of type `kind`, reads `from` and a per-channel constant with the shape as it is.
  const auto channel_operation = [&](const graph::node_base* op, const graph::node_base* from,
                                     const char* kind) -> std::optional<std::vector<float>> {
    if (!type_is(op, kind) || taken.count(op) != 0 || !is_f32_static(*op) ||
        op->output_static_shape(0) != shape)
      return std::nullopt;
    const int at = input_reading(*op, from);
    if (at < 0) return std::nullopt;
    const auto* broadcasting = dynamic_cast<const ops::broadcasting_node*>(op);
    if (broadcasting == nullptr ||
        broadcasting->get_broadcast_spec().kind != core::broadcast_kind::right_aligned)
      return std::nullopt;
    return channel_values(*op, static_cast<std::uint64_t>(1 - at), shape);
  };
  const graph::node_base* last = &mvn;
  std::vector<float> scale, shift;
  bool relu = false;
  const graph::node_base* next = only_reader(mvn);
  if (std::optional<std::vector<float>> values = channel_operation(next, last, "multiply")) {
    scale = std::move(*values);
    group.inner.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (std::optional<std::vector<float>> values = channel_operation(next, last, "add")) {
    shift = std::move(*values);
    group.inner.push_back(next);
    last = next;
    next = only_reader(*next);
  }
  if (last == &mvn) return group;
  if (dynamic_cast<const ops::rectify_op*>(next) != nullptr && next->input_count() == 1 &&
      taken.count(next) == 0 && is_f32_static(*next) && next->output_static_shape(0) == shape) {
    relu = true;
    group.inner.push_back(next);
    last = next;
  }
  try {
    group.kernel = make_channel_scaled_mvn_kernel(mvn, *axes, std::move(scale), std::move(shift), relu);
  } catch (const std::exception&) {
    group.kernel = nullptr;
  }
  if (group.kernel == nullptr) {
    group.inner.clear();
    return group;
  }
  group.head = &mvn;
  group.last = last;
  return group;
}

// The channel shuffle of a concatenation, as exported networks spell it (ShuffleNet's): the
// concatenation of g inputs of one shape [N, K, ...] on axis 1, a reshape to [N, g, K, ...], a
// transpose of axes 1 and 2 and a reshape back to [N, g K, ...]. One step from the concatenation's
// inputs; the group's kernel is null when the node starts no such pattern.
fusion_group channel_shuffle_at(const graph::node_base& concat, const taken_map& taken) {
  fusion_group group;
  const auto* op = dynamic_cast<const ops::concatenation_op*>(&concat);
  if (op == nullptr || concat.input_count() < 2 || concat.output_count() != 1 || taken.count(&concat) != 0)
    return group;
  if (!core::partial_shape_is_static(concat.output_partial_shape(0))) return group;
  const core::element_type type = concat.output_element_type(0);
  if (!core::element_type_is_static(type) || type == core::element_type_string ||
      core::element_type_bit_width(type) % 8 != 0)
    return group;
  const core::static_shape joined = concat.output_static_shape(0);
  const auto rank = static_cast<std::int64_t>(joined.size());
  const std::int64_t axis = op->concat_axis() < 0 ? op->concat_axis() + rank : op->concat_axis();
  if (rank < 2 || axis != 1) return group;
  const std::uint64_t groups = concat.input_count();
  if (!core::partial_shape_is_static(concat.input_partial_shape(0))) return group;
  const core::static_shape part = concat.input_static_shape(0);
  for (std::uint64_t i = 1; i < groups; ++i) {
    if (!core::partial_shape_is_static(concat.input_partial_shape(i)) || concat.input_static_shape(i) != part)
      return group;
  }
  core::static_shape split = part;  // [N, g, K, ...]
  split.insert(split.begin() + 1, groups);
  core::static_shape swapped = part;  // [N, K, g, ...]
  swapped.insert(swapped.begin() + 2, groups);
  std::vector<std::int64_t> order(static_cast<std::size_t>(rank) + 1);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  std::swap(order[1], order[2]);

  auto static_output = [&](const graph::node_base* n, const core::static_shape& shape) {
    return n != nullptr && taken.count(n) == 0 && n->output_count() == 1 &&
           n->output_element_type(0) == type && core::partial_shape_is_static(n->output_partial_shape(0)) &&
           n->output_static_shape(0) == shape;
  };
  const graph::node_base* unfold = only_reader(concat);
  if (!type_is(unfold, "reshape") || !static_output(unfold, split) ||
      unfold->input_source_node_ptr(0) != &concat)
    return group;
  const graph::node_base* swap = only_reader(*unfold);
  if (!type_is(swap, "transpose") || !static_output(swap, swapped) || swap->input_count() != 2 ||
      swap->input_source_node_ptr(0) != unfold || integer_input(*swap, 1) != order)
    return group;
  const graph::node_base* fold = only_reader(*swap);
  if (!type_is(fold, "reshape") || !static_output(fold, joined) || fold->input_source_node_ptr(0) != swap)
    return group;
  group.kernel = make_channel_shuffle_kernel(part, groups, core::element_type_bit_width(type) / 8);
  if (group.kernel == nullptr) return group;
  group.head = &concat;
  group.last = fold;
  group.inner = {unfold, swap, fold};
  return group;
}

// An average pooling of a value padded by zeros, the pad's only reader: one step of the pooling
// over the data the pad reads, the zeros taken as padding it counts (kernel.hpp).
fusion_group padded_pool_at(const graph::node_base& pool, const taken_map& taken) {
  fusion_group group;
  if (!type_is(&pool, "avg_pool") || taken.count(&pool) != 0 || pool.input_count() == 0) return group;
  const graph::node_base* pad = pool.input_source_node_ptr(0);
  if (!type_is(pad, "pad") || taken.count(pad) != 0 || only_reader(*pad) != &pool) return group;
  if (pad->input_count() > 3 && scalar_input(*pad, 3) != 0.0) return group;
  try {
    group.kernel = make_padded_average_pool_kernel(*pad, pool);
  } catch (const std::exception&) {
    group.kernel = nullptr;
  }
  if (group.kernel == nullptr) return group;
  group.head = pad;
  group.last = &pool;
  group.inner = {&pool};
  return group;
}

// The fused kernel of the node with the longest part of its chain that its factory takes; no
// kernel when it takes none of it.
fusion_group fuse(const graph::node_base& head, fused_kernel_factory factory, const taken_map& taken) {
  fusion_group group = chain_after(head, taken);
  while (!group.tail.empty()) {
    try {
      group.kernel = factory(head, group.tail);
    } catch (const std::exception&) {
      group.kernel = nullptr;
    }
    if (group.kernel != nullptr) return group;
    if (group.tail.back().what == fused_operation::kind::add_tensor) group.extra_inputs.pop_back();
    group.tail.pop_back();
  }
  return group;
}

// A value that one step writes and later steps read, and that no model output reads, stays in the
// layout its writer and every reader, at each input it is read as, name (kernel.hpp): the reorders
// to the plain layout and back are left out. Returns the count of values kept so.
std::size_t keep_native_layouts(std::vector<value_info>& values, std::vector<step_info>& steps) {
  struct read_at {
    std::size_t step;
    std::size_t index;
  };
  std::vector<std::vector<read_at>> reads(values.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (std::size_t k = 0; k < steps[s].inputs.size(); ++k) reads[steps[s].inputs[k]].push_back({s, k});
  }
  std::vector<std::size_t> writer(values.size(), steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s)
    for (std::size_t id : steps[s].outputs) writer[id] = s;
  std::size_t kept = 0;
  for (std::size_t id = 0; id < values.size(); ++id) {
    const value_info& v = values[id];
    if (v.kind != value_kind::arena || v.result || reads[id].empty() || writer[id] == steps.size()) continue;
    step_info& producer = steps[writer[id]];
    if (producer.outputs.size() != 1 || producer.outputs[0] != id) continue;
    const std::string layout = producer.kernel->native_output_layout();
    if (layout.empty()) continue;
    bool every = true;
    for (const read_at& r : reads[id]) {
      if (steps[r.step].kernel->native_input_layout(r.index) != layout) {
        every = false;
        break;
      }
    }
    if (!every) continue;
    producer.kernel->use_native_output_layout();
    for (const read_at& r : reads[id]) steps[r.step].kernel->use_native_input_layout(r.index);
    values[id].bytes = std::max(values[id].bytes, producer.kernel->native_output_bytes());
    ++kept;
  }
  return kept;
}

// Operations whose output is their input 0's bytes in another shape.
bool only_reshapes(const graph::node_base& node) {
  return type_is(&node, "reshape") || type_is(&node, "squeeze") || type_is(&node, "unsqueeze");
}

// Where the output of a slice starts in its input's bytes when it is one contiguous run of them:
// steps of 1, every axis before the first one sliced of length 1, every axis after it whole.
// nullopt for anything else (and for slices of inputs the plan does not give a static shape).
std::optional<std::uint64_t> contiguous_slice_offset(const graph::node_base& node) {
  if (!type_is(&node, "slice") || node.input_count() < 4 || node.output_count() != 1) return std::nullopt;
  if (!core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)))
    return std::nullopt;
  const core::static_shape in = node.input_static_shape(0);
  const core::static_shape out = node.output_static_shape(0);
  if (in.size() != out.size()) return std::nullopt;
  const auto rank = static_cast<std::int64_t>(in.size());
  const std::optional<std::vector<std::int64_t>> starts = integer_input(node, 1);
  const std::optional<std::vector<std::int64_t>> steps = integer_input(node, 3);
  if (!starts || !steps || steps->size() != starts->size()) return std::nullopt;
  std::vector<std::int64_t> axes(starts->size());
  if (node.input_count() > 4) {
    const std::optional<std::vector<std::int64_t>> given = integer_input(node, 4);
    if (!given || given->size() != starts->size()) return std::nullopt;
    axes = *given;
  } else {
    for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = static_cast<std::int64_t>(i);
  }
  std::vector<std::uint64_t> begin(in.size(), 0);
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const std::int64_t axis = axes[i] < 0 ? axes[i] + rank : axes[i];
    if (axis < 0 || axis >= rank || (*steps)[i] != 1) return std::nullopt;
    const auto length = static_cast<std::int64_t>(in[static_cast<std::size_t>(axis)]);
    const std::int64_t start =
        std::clamp((*starts)[i] < 0 ? (*starts)[i] + length : (*starts)[i], std::int64_t{0}, length);
    begin[static_cast<std::size_t>(axis)] = static_cast<std::uint64_t>(start);
  }
  // The first axis the slice keeps more than one of; every later one is whole.
  std::size_t first = 0;
  while (first < in.size() && out[first] == 1) ++first;
  for (std::size_t axis = 0; axis < in.size(); ++axis) {
    if (begin[axis] + out[axis] > in[axis]) return std::nullopt;
    if (axis > first && out[axis] != in[axis]) return std::nullopt;
  }
  const std::uint64_t element_bytes = core::element_type_bit_width(node.output_element_type(0)) / 8;
  std::uint64_t offset = 0;
  std::uint64_t stride = element_bytes;
  for (std::size_t axis = in.size(); axis-- > 0;) {
    offset += begin[axis] * stride;
    stride *= in[axis];
  }
  return offset;
}

// A reshape of an arena value into an arena value of the same bytes makes no copy: its output
// shares its input's bytes (an alias, of the first value when reshapes follow one another), the
// shared bytes live as long as either is read, and the step is left out. So does a slice that
// keeps one contiguous run of its input's bytes: its output is that run. Values a model output
// reads keep their steps: such a value may be written into the caller's tensor instead of the arena.
void share_reshaped_values(std::vector<value_info>& values, std::vector<step_info>& steps) {
  std::vector<step_info> kept;
  kept.reserve(steps.size());
  for (step_info& step : steps) {
    bool shared = false;
    const bool reshapes = only_reshapes(*step.node);
    const std::optional<std::uint64_t> run =
        reshapes ? std::optional<std::uint64_t>(0) : contiguous_slice_offset(*step.node);
    if (run && !step.inputs.empty() && step.outputs.size() == 1) {
      std::size_t from = step.inputs[0];
      std::uint64_t offset = *run;
      if (values[from].kind == value_kind::alias) {
        offset += values[from].alias_offset;
        from = values[from].alias_of;
      }
      value_info& source = values[from];
      value_info& out = values[step.outputs[0]];
      if (source.kind == value_kind::arena && out.kind == value_kind::arena && !source.result &&
          !out.result && source.type == out.type &&
          (reshapes ? source.bytes == out.bytes : offset + out.bytes <= source.bytes)) {
        out.kind = value_kind::alias;
        out.alias_of = from;
        out.alias_offset = offset;
        shared = true;
      }
    }
    if (!shared) kept.push_back(std::move(step));
  }
  steps = std::move(kept);
  // The shared bytes live from the first value's first step to the last read of any of its aliases.
  for (value_info& v : values) {
    if (v.kind != value_kind::alias) continue;
    value_info& source = values[v.alias_of];
    source.last_step = std::max(source.last_step, v.last_step);
  }
}

// A step whose every input lies unchanged in its output (kernel.hpp) is left out: each input
// becomes an alias of the output's bytes at its place, so that its writer writes it there, and
// those bytes live from the first input's writing to the last read of the output or of any input.
// Each input must be an arena value of bytes of its own that no other value shares, that no model
// output reads and that the step reads once; the output, an arena value no model output reads.
void place_inputs_in_outputs(std::vector<value_info>& values, std::vector<step_info>& steps) {
  std::vector<bool> shared(values.size(), false);  // some alias holds its bytes
  for (const value_info& v : values) {
    if (v.kind == value_kind::alias) shared[v.alias_of] = true;
  }
  std::vector<step_info> kept;
  kept.reserve(steps.size());
  std::vector<std::uint64_t> places;
  for (step_info& step : steps) {
    bool placed = step.outputs.size() == 1 && !step.inputs.empty() &&
                  values[step.outputs[0]].kind == value_kind::arena && !values[step.outputs[0]].result;
    places.clear();
    for (std::size_t k = 0; placed && k < step.inputs.size(); ++k) {
      const std::size_t id = step.inputs[k];
      const value_info& in = values[id];
      const value_info& out = values[step.outputs[0]];
      const std::optional<std::uint64_t> place = step.kernel->input_place_in_output(k);
      placed = place && in.kind == value_kind::arena && !in.result && !shared[id] && in.type == out.type &&
               in.bytes <= out.bytes && *place <= out.bytes - in.bytes &&
               std::count(step.inputs.begin(), step.inputs.end(), id) == 1;
      if (placed) places.push_back(*place);
    }
    if (!placed) {
      kept.push_back(std::move(step));
      continue;
    }
    const std::size_t root = step.outputs[0];
    for (std::size_t k = 0; k < step.inputs.size(); ++k) {
      value_info& in = values[step.inputs[k]];
      in.kind = value_kind::alias;
      in.alias_of = root;
      in.alias_offset = places[k];
      values[root].first_step = std::min(values[root].first_step, in.first_step);
      values[root].last_step = std::max(values[root].last_step, in.last_step);
      shared[step.inputs[k]] = true;
    }
    shared[root] = true;
  }
  steps = std::move(kept);
}

// A step whose kernel may write its output over one of its inputs (kernel.hpp) does so when the
// input's bytes are arena bytes of the output's size that no later step and no model output reads:
// the output becomes an alias of them, from the start of the value they were first made for (a
// residual block's sum over the block's input, which may itself be the sum of the block before),
// and those bytes live on as long as it is read.
void write_outputs_in_place(std::vector<value_info>& values, const std::vector<step_info>& steps) {
  // Whether value `id` is the arena value `root` or an alias of its bytes.
  const auto holds = [&values](std::size_t id, std::size_t root) {
    return id == root || (values[id].kind == value_kind::alias && values[id].alias_of == root);
  };
  // Whether a model output reads the bytes of `root`, through it or an alias of it.
  const auto read_as_result = [&](std::size_t root) {
    for (std::size_t id = 0; id < values.size(); ++id) {
      if (values[id].result && holds(id, root)) return true;
    }
    return false;
  };
  for (const step_info& step : steps) {
    const int over = step.kernel->output_over_input();
    if (over < 0 || static_cast<std::size_t>(over) >= step.inputs.size() || step.outputs.size() != 1)
      continue;
    const std::size_t in = step.inputs[static_cast<std::size_t>(over)];
    value_info& out = values[step.outputs[0]];
    const value_info& given = values[in];
    if (out.kind != value_kind::arena || out.result || given.type != out.type || given.bytes != out.bytes)
      continue;
    std::size_t root = in;
    if (given.kind == value_kind::alias) {
      if (given.alias_offset != 0) continue;
      root = given.alias_of;
    }
    value_info& bytes = values[root];
    if (bytes.kind != value_kind::arena || bytes.bytes != out.bytes || bytes.last_step != step.at ||
        read_as_result(root))
      continue;
    if (std::count_if(step.inputs.begin(), step.inputs.end(),
                      [&](std::size_t id) { return holds(id, root); }) != 1)
      continue;
    out.kind = value_kind::alias;
    out.alias_of = root;
    out.alias_offset = 0;
    bytes.last_step = std::max(bytes.last_step, out.last_step);
  }
}

}  // namespace

std::vector<std::string> execution_plan::unsupported_nodes(graph::model& model) {
  std::vector<std::string> names;
  for (const auto& node : model.ordered_nodes()) {
    if (dynamic_cast<const graph::graph_input_node*>(node.get()) != nullptr ||
        dynamic_cast<const graph::constant_node*>(node.get()) != nullptr ||
        dynamic_cast<const graph::result_node*>(node.get()) != nullptr) {
      continue;
    }
    kernel_ptr made;
    try {
      made = make_kernel(*node);
    } catch (const std::exception&) {
    }
    if (made == nullptr) names.push_back(node_text(*node));
  }
  return names;
}

namespace {

// A constant that lies in a read-only map of a weights file gives its pages back once the kernels
// that read it are made: the kernels that pack it read their packed copy, and whatever reads its
// bytes later (a kernel that reads it plain, an export, a plan of another shape or thread count)
// faults them in again from the file. So a model read from a file holds only the weights that its
// runs read in place, besides the packed ones, and a build holds the file's pages of one layer's
// weights at a time, not of the whole model.
void release_file_pages_of(const graph::constant_node& constant) {
  const std::shared_ptr<host::aligned_buffer>& buffer = constant.buffer();
  if (buffer != nullptr && buffer->maps_read_only_file())
    host::release_file_pages(buffer->data(), buffer->size());
}

void release_file_pages_of_inputs(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    if (const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source(i).node()))
      release_file_pages_of(*constant);
  }
}

}  // namespace

void release_file_pages_of_constants(graph::model& model) {
  for (const auto& node : model.ordered_nodes()) {
    if (const auto* constant = dynamic_cast<const graph::constant_node*>(node.get()))
      release_file_pages_of(*constant);
  }
}

std::shared_ptr<const execution_plan> execution_plan::build(std::shared_ptr<graph::model> model) {
  INFERIUM_CHECK(model != nullptr, "an execution plan needs a model");
  std::shared_ptr<execution_plan> plan(new execution_plan());
  layout& l = *plan->layout_;
  l.model = model;
  l.built_team = std::max(1, omp_get_max_threads());
  // Kernels are chosen from the shapes known here: a model whose inputs are not static runs the
  // plan of each concrete shape it meets (shaped_plan) when it keeps no state values from one run
  // to the next, which a plan of another shape would not see.
  l.per_shape = model->state_variables().empty() && !model->parameters().empty();
  if (l.per_shape) {
    bool every_static = true;
    for (const auto& parameter : model->parameters())
      every_static = every_static && core::partial_shape_is_static(parameter->output_partial_shape(0));
    l.per_shape = !every_static;
  }

  std::map<std::pair<const graph::node_base*, std::uint64_t>, std::size_t> value_of;
  auto add_value = [&l](const graph::node_base& node, std::uint64_t index) {
    value_info v;
    v.type = node.output_element_type(index);
    v.shape = node.output_partial_shape(index);
    // String elements are objects that must be constructed and destroyed: a string value gets a
    // tensor of its own in every run, as a value of a dynamic shape does, never arena bytes.
    if (core::partial_shape_is_static(v.shape) && v.type != core::element_type_string) {
      v.lengths = core::partial_shape_to_lengths(v.shape);
      v.bytes = byte_size(v.type, v.lengths);
    } else {
      v.kind = value_kind::dynamic;
    }
    l.values.push_back(std::move(v));
    return l.values.size() - 1;
  };

  const graph::parameter_list& parameters = model->parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::size_t id = add_value(*parameters[i], 0);
    l.values[id].kind = value_kind::input;
    l.values[id].input_index = i;
    value_of[{parameters[i].get(), 0}] = id;
    l.input_values.push_back(id);
  }

  // The chains that run fused: by their first node and by each operation they take over.
  std::map<const graph::node_base*, fusion_group> fused;  // by the chain's last operation
  taken_map taken;                                        // operation -> last operation
  auto take = [&fused, &taken](fusion_group group) {
    const graph::node_base* last = group.last != nullptr ? group.last : group.tail.back().node;
    taken[group.head] = last;
    for (const fused_operation& op : group.tail) {
      taken[op.node] = last;
      if (op.sigmoid != nullptr) taken[op.sigmoid] = last;
      for (const graph::node_base* n : op.inner) taken[n] = last;
    }
    for (const graph::node_base* n : group.inner) taken[n] = last;
    fused.emplace(last, std::move(group));
  };
  for (const auto& node : model->ordered_nodes()) {
    if (taken.count(node.get()) != 0 || !is_f32_static(*node)) continue;
    const fused_kernel_factory factory = find_fused_kernel_factory(*node);
    if (factory == nullptr) continue;
    fusion_group group = fuse(*node, factory, taken);
    if (group.kernel == nullptr) continue;
    take(std::move(group));
  }
  // Patterns of several operations that no chain took: row normalizations, instance
  // normalizations with their scale and shift, then GELUs.
  for (const auto& node : model->ordered_nodes()) {
    if (taken.count(node.get()) != 0) continue;
    fusion_group group = normalization_at(*node, taken);
    if (group.kernel != nullptr) take(std::move(group));
  }
  for (const auto& node : model->ordered_nodes()) {
    fusion_group group = instance_normalization_at(*node, taken);
    if (group.kernel != nullptr) take(std::move(group));
  }
  for (const auto& node : model->ordered_nodes()) {
    fusion_group group = gelu_of(*node, taken);
    if (group.kernel != nullptr) take(std::move(group));
  }
  for (const auto& node : model->ordered_nodes()) {
    fusion_group group = channel_shuffle_at(*node, taken);
    if (group.kernel != nullptr) take(std::move(group));
  }
  for (const auto& node : model->ordered_nodes()) {
    fusion_group group = padded_pool_at(*node, taken);
    if (group.kernel != nullptr) take(std::move(group));
  }

  std::vector<std::string> refused;
  for (const auto& node : model->ordered_nodes()) {
    if (auto found = fused.find(node.get()); found != fused.end()) {
      // The chain's step: the first node's inputs, then each added tensor; the last one's output.
      fusion_group& group = found->second;
      step_info step;
      step.node = group.head;
      step.kernel = std::move(group.kernel);
      std::vector<graph::const_output_port> sources;
      for (std::uint64_t i = 0; i < group.head->input_count(); ++i)
        sources.push_back(group.head->input_source(i));
      std::size_t extra = 0;
      for (const fused_operation& op : group.tail) {
        if (op.what == fused_operation::kind::add_tensor)
          sources.push_back(op.node->input_source(group.extra_inputs[extra++]));
      }
      bool reads_refused = false;
      for (std::size_t i = 0; i < sources.size() && !reads_refused; ++i) {
        auto source = value_of.find({sources[i].node(), sources[i].index()});
        // A value that a refused node would give: the build fails with the refusals below.
        if (source == value_of.end() && !refused.empty()) {
          reads_refused = true;
          continue;
        }
        if (source == value_of.end())
          INFERIUM_THROW("The input ", i, " of ", node_text(*group.head), " has no value before it");
        step.inputs.push_back(source->second);
        l.values[source->second].last_step = l.steps.size();
      }
      if (reads_refused) continue;
      const std::size_t id = add_value(*node, 0);
      l.values[id].first_step = l.values[id].last_step = l.steps.size();
      value_of[{node.get(), 0}] = id;
      step.outputs.push_back(id);
      step.at = l.steps.size();
      l.steps.push_back(std::move(step));
      continue;
    }
    if (taken.count(node.get()) != 0) continue;
    if (dynamic_cast<const graph::graph_input_node*>(node.get()) != nullptr) {
      if (value_of.count({node.get(), 0}) == 0)
        INFERIUM_THROW("The input ", node_text(*node), " is not an input of the model");
      continue;
    }
    if (dynamic_cast<const graph::result_node*>(node.get()) != nullptr) continue;
    if (auto* constant = dynamic_cast<const graph::constant_node*>(node.get())) {
      const std::size_t id = add_value(*constant, 0);
      value_info& v = l.values[id];
      v.kind = value_kind::constant;
      v.constant = constant->as_tensor();
      if (!core::handle_is_set(v.constant))
        INFERIUM_THROW("The constant ", node_text(*node), " holds no data");
      value_of[{constant, 0}] = id;
      continue;
    }
    step_info step;
    step.node = node.get();
    try {
      step.kernel = make_kernel(*node);
      release_file_pages_of_inputs(*node);
    } catch (const std::exception& e) {
      refused.push_back(node_text(*node) + ": " + error_message(e));
      continue;
    }
    if (step.kernel == nullptr) {
      refused.push_back(node_text(*node));
      continue;
    }
    bool reads_refused = false;
    for (std::uint64_t i = 0; i < node->input_count() && !reads_refused; ++i) {
      const graph::const_output_port source = node->input_source(i);
      auto found = value_of.find({source.node(), source.index()});
      if (found == value_of.end() && !refused.empty()) {
        reads_refused = true;
        continue;
      }
      if (found == value_of.end())
        INFERIUM_THROW("The input ", i, " of ", node_text(*node), " has no value before it");
      step.inputs.push_back(found->second);
      l.values[found->second].last_step = l.steps.size();
    }
    if (reads_refused) continue;
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      const std::size_t id = add_value(*node, i);
      l.values[id].first_step = l.values[id].last_step = l.steps.size();
      value_of[{node.get(), i}] = id;
      step.outputs.push_back(id);
    }
    step.at = l.steps.size();
    l.steps.push_back(std::move(step));
  }
  if (!refused.empty()) {
    std::ostringstream message;
    message << "The host device cannot run " << (refused.size() == 1 ? "the operation " : "the operations ");
    for (std::size_t i = 0; i < refused.size(); ++i) message << (i == 0 ? "" : "; ") << refused[i];
    INFERIUM_THROW(message.str());
  }

  for (const auto& result : model->results()) {
    const graph::const_output_port source = result->input_source(0);
    auto found = value_of.find({source.node(), source.index()});
    if (found == value_of.end()) INFERIUM_THROW("The output ", node_text(*result), " reads no value");
    l.values[found->second].result = true;
    l.output_values.push_back(found->second);
    l.output_types.push_back(result->output_element_type(0));
    l.output_shapes.push_back(result->output_partial_shape(0));
  }
  l.native_values = keep_native_layouts(l.values, l.steps);
  const std::size_t step_count = l.steps.size();
  share_reshaped_values(l.values, l.steps);
  place_inputs_in_outputs(l.values, l.steps);
  write_outputs_in_place(l.values, l.steps);
  l.arena_bytes = place_values(l.values, step_count);
  for (value_info& v : l.values) {
    if (v.kind == value_kind::alias) v.offset = l.values[v.alias_of].offset + v.alias_offset;
  }
  release_file_pages_of_constants(*model);
  return plan;
}

std::size_t execution_plan::input_count() const { return layout_->input_values.size(); }
std::size_t execution_plan::output_count() const { return layout_->output_values.size(); }
core::element_type execution_plan::input_element_type(std::size_t index) const {
  return layout_->values.at(layout_->input_values.at(index)).type;
}
const core::partial_shape& execution_plan::input_shape(std::size_t index) const {
  return layout_->values.at(layout_->input_values.at(index)).shape;
}
core::element_type execution_plan::output_element_type(std::size_t index) const {
  return layout_->output_types.at(index);
}
const core::partial_shape& execution_plan::output_shape(std::size_t index) const {
  return layout_->output_shapes.at(index);
}
std::size_t execution_plan::step_count() const { return layout_->steps.size(); }
std::uint64_t execution_plan::arena_bytes() const { return layout_->arena_bytes; }
std::size_t execution_plan::native_value_count() const { return layout_->native_values; }
const std::shared_ptr<graph::model>& execution_plan::model() const { return layout_->model; }

std::vector<std::string> execution_plan::host_evaluated_steps() const {
  std::vector<std::string> names;
  for (const step_info& step : layout_->steps) {
    if (step.kernel != nullptr && step.kernel->runs_host_evaluation()) names.push_back(node_text(*step.node));
  }
  return names;
}

plan_workspace::plan_workspace(const execution_plan& plan)
    : plan_(&plan), buffers_(std::make_unique<buffers>(plan.layout_->arena_bytes)) {
  const auto& values = plan.layout_->values;
  buffers_->views.resize(values.size());
  buffers_->values.resize(values.size());
  for (std::size_t id = 0; id < values.size(); ++id) {
    const value_info& v = values[id];
    if (v.kind == value_kind::constant) {
      buffers_->views[id] = v.constant;
    } else if (v.kind == value_kind::arena || v.kind == value_kind::alias) {
      buffers_->views[id] = core::tensor_handle_wrap_memory(
          v.type, v.lengths, static_cast<char*>(buffers_->arena.memory) + v.offset);
    }
  }
  graph::state_value_map states = graph::make_state_value_map();
  evaluation_.emplace(graph::state_values_key,
                      core::any_value(graph::make_state_value_map_holder_moved(states)));
}

plan_workspace::~plan_workspace() = default;

namespace {

bool binds_directly(const core::tensor_handle& out, const value_info& v) {
  return core::handle_is_set(out) && core::tensor_handle_element_type(out) == v.type &&
         core::tensor_handle_shape(out) == v.lengths && core::tensor_handle_is_dense(out);
}

}  // namespace

std::size_t execution_plan::team_build_count() const {
  std::lock_guard<std::mutex> guard(layout_->teams_lock);
  return static_cast<std::size_t>(std::count_if(layout_->teams.begin(), layout_->teams.end(),
                                                [](const auto& p) { return p != nullptr; }));
}

std::size_t execution_plan::shaped_plan_count() const {
  std::lock_guard<std::mutex> guard(layout_->shaped_lock);
  return layout_->shaped.size();
}

std::size_t execution_plan::shaped_build_count() const { return layout_->shaped_builds.load(); }

std::shared_ptr<const execution_plan> execution_plan::shaped_plan(const tensor_list& inputs) const {
  layout& l = *layout_;
  if (!l.per_shape || inputs.size() != l.input_values.size()) return nullptr;
  std::vector<core::static_shape> shapes;
  shapes.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const value_info& v = l.values[l.input_values[i]];
    // An input that this plan refuses is left to its own run, which names the fault.
    if (!core::handle_is_set(inputs[i]) || core::tensor_handle_element_type(inputs[i]) != v.type)
      return nullptr;
    shapes.push_back(core::tensor_handle_shape(inputs[i]));
    if (!core::partial_shape_compatible(v.shape, core::partial_shape_from_static_shape(shapes.back())))
      return nullptr;
  }
  // The plan of these shapes when it is kept, made the most recently run.
  const auto kept = [&]() -> std::optional<std::shared_ptr<const execution_plan>> {
    for (auto it = l.shaped.begin(); it != l.shaped.end(); ++it) {
      if (it->first != shapes) continue;
      l.shaped.splice(l.shaped.begin(), l.shaped, it);
      return l.shaped.front().second;
    }
    return std::nullopt;
  };
  {
    std::lock_guard<std::mutex> guard(l.shaped_lock);
    if (std::optional<std::shared_ptr<const execution_plan>> found = kept()) return *found;
  }
  // The first run of a shape builds its plan: a copy of the model whose inputs take the shapes,
  // its nodes validated again so that every value has its static shape, built for this plan's
  // team. A model that the shapes do not make static, or whose copy does not build, runs this
  // plan's own steps, as it did before. The build runs outside the lock, so that runs of the shapes
  // already built never wait for it; two first runs of one shape at once may each build it, and
  // the plan kept is the first one stored.
  std::shared_ptr<const execution_plan> made;
  try {
    std::shared_ptr<graph::model> copy = graph::model_clone(*l.model);
    const graph::parameter_list& parameters = copy->parameters();
    if (parameters.size() != shapes.size()) return nullptr;
    for (std::size_t i = 0; i < shapes.size(); ++i)
      parameters[i]->set_shape_checked(core::partial_shape_from_static_shape(shapes[i]));
    copy->validate();
    run_on_passing_thread(l.built_team, [&] { made = execution_plan::build(copy); });
  } catch (const std::exception&) {
    made = nullptr;
  }
  l.shaped_builds.fetch_add(1);
  std::lock_guard<std::mutex> guard(l.shaped_lock);
  if (std::optional<std::shared_ptr<const execution_plan>> found = kept()) return *found;
  l.shaped.emplace_front(std::move(shapes), made);
  if (l.shaped.size() > shaped_plan_limit) l.shaped.pop_back();
  return made;
}

void execution_plan::run(plan_workspace& workspace, const tensor_list& inputs, tensor_list& outputs) const {
  layout& l = *layout_;
  INFERIUM_CHECK(workspace.plan_ == this, "a workspace runs only the plan it was made for");
  if (l.per_shape) {
    if (std::shared_ptr<const execution_plan> concrete = shaped_plan(inputs)) {
      // The workspace of that plan: one this workspace keeps, or a new one (the least recent
      // dropped past the limit). The state values are none: per_shape plans keep none.
      auto& held = workspace.buffers_->shaped;
      auto found = std::find_if(held.begin(), held.end(), [&](const auto& e) { return e.first == concrete; });
      if (found == held.end()) {
        held.emplace_front(concrete, std::make_unique<plan_workspace>(*concrete));
        if (held.size() > shaped_plan_limit) held.pop_back();
      } else {
        held.splice(held.begin(), held, found);
      }
      concrete->run(*held.front().second, inputs, outputs);
      return;
    }
  }
  // A run on fewer threads than the kernels were made for goes through a build of its own thread
  // count: a kernel keeps the count it was made under, and a team larger than the processors that
  // are free stalls at every barrier.
  const int team = current_run_team();
  const int crowded_share = std::min(current_run_crowded_share(), l.built_team);
  if (team == 1 && crowded_share > 1) {
    // A crowded run goes on one thread, or on the whole share with short waits: whichever has
    // been faster for this plan lately. Many short steps do better on one thread, long ones on all.
    const bool whole = crowded_run_takes_whole_share(l.crowded_ns[0].load(), l.crowded_ns[1].load(),
                                                     l.crowded_runs.fetch_add(1));
    const auto start = std::chrono::steady_clock::now();
    if (whole) {
      shorten_openmp_waits(true);
      const scoped_run_team share(crowded_share, crowded_share);
      run_for_team(crowded_share, workspace, inputs, outputs);
    } else {
      run_for_team(team, workspace, inputs, outputs);
    }
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The first run each way warms up (it may build the one-thread plan, or park the threads that
    // shorten the waits) and leaves no time.
    std::atomic<std::int64_t>& recent = l.crowded_ns[whole ? 1 : 0];
    const std::int64_t before = recent.load();
    recent.store(before == 0 ? -1 : before < 0 ? std::max<std::int64_t>(took, 1) : (before + took) / 2);
    return;
  }
  run_for_team(team, workspace, inputs, outputs);
}

void execution_plan::run_for_team(int team, plan_workspace& workspace, const tensor_list& inputs,
                                  tensor_list& outputs) const {
  layout& l = *layout_;
  if (team <= 0 || team >= l.built_team) {
    run_steps(workspace, workspace.evaluation_context(), inputs, outputs);
    return;
  }
  const execution_plan* build = nullptr;
  {
    std::lock_guard<std::mutex> guard(l.teams_lock);
    if (l.teams.size() <= static_cast<std::size_t>(team)) l.teams.resize(static_cast<std::size_t>(team) + 1);
    std::shared_ptr<const execution_plan>& slot = l.teams[static_cast<std::size_t>(team)];
    if (slot == nullptr) run_on_passing_thread(team, [&] { slot = execution_plan::build(l.model); });
    build = slot.get();
  }
  std::vector<std::unique_ptr<plan_workspace>>& held = workspace.buffers_->teams;
  if (held.size() <= static_cast<std::size_t>(team)) held.resize(static_cast<std::size_t>(team) + 1);
  if (held[static_cast<std::size_t>(team)] == nullptr) {
    held[static_cast<std::size_t>(team)] = std::make_unique<plan_workspace>(*build);
  }
  build->run_steps(*held[static_cast<std::size_t>(team)], workspace.evaluation_context(), inputs, outputs);
}

void execution_plan::run_steps(plan_workspace& arena_of, core::property_map& evaluation,
                               const tensor_list& inputs, tensor_list& outputs) const {
  const layout& l = *layout_;
  plan_workspace::buffers& b = *arena_of.buffers_;
  const scoped_short_slices slices(omp_get_max_threads());
  if (inputs.size() != l.input_values.size())
    INFERIUM_THROW("The plan takes ", l.input_values.size(), " inputs, not ", inputs.size());
  if (outputs.size() != l.output_values.size())
    INFERIUM_THROW("The plan gives ", l.output_values.size(), " outputs, not ", outputs.size());
  tensor_list& values = b.values;
  for (std::size_t id = 0; id < values.size(); ++id) values[id] = b.views[id];

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const value_info& v = l.values[l.input_values[i]];
    const core::tensor_handle& in = inputs[i];
    if (!core::handle_is_set(in)) INFERIUM_THROW("Input ", i, " has no tensor");
    if (core::tensor_handle_element_type(in) != v.type) {
      INFERIUM_THROW("Input ", i, " holds ", core::element_type_name(core::tensor_handle_element_type(in)),
                     ", not ", core::element_type_name(v.type));
    }
    if (!core::partial_shape_compatible(
            v.shape, core::partial_shape_from_static_shape(core::tensor_handle_shape(in)))) {
      std::ostringstream message;
      message << "Input " << i << " has the shape " << core::static_shape_text(core::tensor_handle_shape(in))
              << ", which the model's " << v.shape << " does not take";
      INFERIUM_THROW(message.str());
    }
    values[l.input_values[i]] = in;
  }
  // A caller's output tensor of the value's own type and shape is written by the kernel directly.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::size_t id = l.output_values[i];
    const value_info& v = l.values[id];
    if (v.kind == value_kind::arena && values[id].implementation() == b.views[id].implementation() &&
        binds_directly(outputs[i], v)) {
      values[id] = outputs[i];
    }
  }

  kernel_context context;
  context.evaluation = &evaluation;
  for (const step_info& step : l.steps) {
    b.step_inputs.clear();
    for (std::size_t id : step.inputs) b.step_inputs.push_back(values[id]);
    b.step_outputs.clear();
    for (std::size_t id : step.outputs) {
      const value_info& v = l.values[id];
      if (v.kind == value_kind::dynamic) {
        b.step_outputs.push_back(core::tensor_handle_allocate(v.type, {0}, core::make_default_allocator()));
      } else {
        b.step_outputs.push_back(values[id]);
      }
    }
    try {
      step.kernel->run(b.step_outputs, b.step_inputs, context);
    } catch (const std::exception& e) {
      const std::string text = node_text(*step.node);
      if (std::string(e.what()).find(text) != std::string::npos) throw;
      INFERIUM_THROW(text, ": ", e.what());
    }
    for (std::size_t k = 0; k < step.outputs.size(); ++k) {
      const std::size_t id = step.outputs[k];
      core::tensor_handle& made = b.step_outputs[k];
      if (made.implementation() != values[id].implementation() && l.values[id].kind != value_kind::dynamic) {
        // A kernel that made a tensor of its own: its value goes where readers look for it.
        if (core::tensor_handle_shape(made) != l.values[id].lengths) {
          INFERIUM_THROW(node_text(*step.node), " gave output ", k, " the shape ",
                         core::static_shape_text(core::tensor_handle_shape(made)), ", not ",
                         core::static_shape_text(l.values[id].lengths));
        }
        core::tensor_handle_copy_into(made, values[id]);
      } else {
        values[id] = std::move(made);
      }
    }
  }

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::size_t id = l.output_values[i];
    const core::tensor_handle& value = values[id];
    core::tensor_handle& out = outputs[i];
    if (core::handle_is_set(out)) {
      if (out.implementation() == value.implementation()) continue;
      if (core::tensor_handle_shape(out) != core::tensor_handle_shape(value)) {
        core::tensor_handle_set_shape(out, core::tensor_handle_shape(value));
      }
      core::tensor_handle_copy_into(value, out);
      continue;
    }
    // A value that the workspace, a caller's input or a constant holds is handed out as a copy.
    const value_kind kind = l.values[id].kind;
    if (kind == value_kind::dynamic) {
      bool shared = false;
      for (std::size_t j = 0; j < i; ++j)
        shared = shared || outputs[j].implementation() == value.implementation();
      if (!shared) {
        out = value;
        continue;
      }
    }
    out = core::tensor_handle_allocate(core::tensor_handle_element_type(value),
                                       core::tensor_handle_shape(value), core::make_default_allocator());
    core::tensor_handle_copy_into(value, out);
  }
  // The workspace keeps no reference to the caller's tensors between runs.
  for (core::tensor_handle& value : values) value = core::tensor_handle();
}

}  // namespace inferium::compute
