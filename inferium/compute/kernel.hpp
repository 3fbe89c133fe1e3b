#pragma once
// Kernels: the code that computes one operation's outputs from its inputs on the host devices.
// A kernel is made once for one node of a model, when an execution plan is built, and is run
// many times, possibly from several threads at once (a kernel keeps no state of a run).
//
// A kernel factory is listed for an operation type by name and version ("max_pool", "opset8") in
// the library's kernel table (kernel_table below), or registered by a program; the lookup tries the
// node's own record, then its parents. A factory returns null when it cannot run the node (an
// element type it lacks, an attribute value it does not take); the plan builder then refuses the
// node (a factory that throws is refused with its reason). An operation with a host evaluation of
// its element types and no kernel of its own runs through that evaluation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::compute {

using tensor_list = std::vector<core::tensor_handle>;

// What a run gives its kernels besides the tensors: the evaluation context of the run, which
// keeps the state values of the request (the variables that read-value and assign share).
struct INFERIUM_API kernel_context {
  core::property_map* evaluation = nullptr;
};

class INFERIUM_API kernel {
 public:
  virtual ~kernel();
  // Computes `outputs` from `inputs`. Inputs hold the operation's input values with their run-time
  // shapes. Each output arrives as a tensor of the output's element type: with its shape and
  // memory when the shape was static when the plan was built, else empty (one-dimensional, length
  // 0); a kernel gives such an output its shape with output_shaped before writing it.
  virtual void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const = 0;

  // A layout of its own in which the kernel could write its output 0 / read its input `index`
  // instead of the plain row-major one, named by a text that equals another kernel's only for the
  // same layout; "" when it has none. When a value's writer and every reader, at each input it is
  // read as, name one layout, the plan builder asks them all to keep the value in it (its bytes are
  // then meaningful only to them), before any run.
  virtual std::string native_output_layout() const { return {}; }
  virtual std::string native_input_layout(std::size_t /*index*/) const { return {}; }
  virtual void use_native_output_layout() {}
  virtual void use_native_input_layout(std::size_t /*index*/) {}
  // The bytes the output takes in its native layout, when that is more than the plain layout's
  // (channels padded to a whole block); 0 else.
  virtual std::uint64_t native_output_bytes() const { return 0; }
  // The input whose bytes the output may take, as the layouts the plan builder chose stand: the
  // kernel reads each element of that input only before it writes the output's element at the same
  // place, and reads it as no other input. -1 when there is none. The plan builder gives the output
  // those bytes when no later step reads the input (the tensor a fused sum adds, which the sum's
  // primitive adds to the destination it finds there: the copy into the destination is left out).
  virtual int output_over_input() const { return -1; }
  // Where input `index` lies, unchanged, in the output's bytes, as the layouts the plan builder
  // chose stand, when all the kernel does for it is copy it there (a concatenation of one image on
  // its channels); nullopt else. When every input so lies, the plan builder has each input's writer
  // write it there and leaves the step out.
  virtual std::optional<std::uint64_t> input_place_in_output(std::size_t /*index*/) const {
    return std::nullopt;
  }
  // Whether the output, as the layouts the plan builder chose stand, lies in input 0's bytes where
  // the plain layouts place it: a slice that reads one layout and writes another does not. The plan
  // builder gives the output of a contiguous slice those bytes only then.
  virtual bool output_at_plain_place() const { return true; }
  // Whether a run of the kernel goes through the node's host evaluation (a generic, mostly serial
  // path) instead of code of its own: the plan reports such steps (execution_plan.hpp). A kernel
  // that keeps the host evaluation only for tensors its own code cannot take answers false.
  virtual bool runs_host_evaluation() const { return false; }
};

using kernel_ptr = std::unique_ptr<kernel>;
using kernel_factory = kernel_ptr (*)(const graph::node_base& node);

// Registers the factory for the type, after the library's own kernels (kernel_table below); a later
// registration for the same type replaces it. The library lists its own in the table: programs
// (tests, hosts with kernels of their own) register theirs, here or through
// INFERIUM_COMPUTE_KERNEL below.
INFERIUM_API void register_kernel(const std::string& type_name, const std::string& version,
                                  kernel_factory factory);

// The kernel for the node: a registered factory's for its record or a parent's, else one that
// runs the node's host evaluation when it has one, else null.
INFERIUM_API kernel_ptr make_kernel(const graph::node_base& node);

// Whether a kernel factory is registered for the node's record or a parent's.
INFERIUM_API bool has_registered_kernel(const graph::node_base& node);

// The kernel that runs a node through its host evaluation, or null when the node does not evaluate
// its element types on the host (has_evaluate): a factory that hands a node it does not take itself
// to host evaluation so refuses it when the plan is built, instead of failing every run.
INFERIUM_API kernel_ptr make_host_evaluation_kernel(const graph::node_base& node);

// The kernel that runs a node through its host evaluation without asking has_evaluate: for a
// factory that knows the evaluation takes the node although the node's class does not report it,
// and for the path a kernel of its own falls back to for tensors its primitive cannot take.
INFERIUM_API kernel_ptr make_unchecked_host_evaluation_kernel(const graph::node_base& node);

// Gives output `index` the shape: an output already of that shape is returned as it is, an empty
// one is given the shape (and memory); an output of another static shape is a general error (the
// kernel computed a shape other than the one the plan was built for).
INFERIUM_API core::tensor_handle& output_shaped(tensor_list& outputs, std::size_t index,
                                                const core::static_shape& shape);

// ---- Fused element-wise tails.
//
// A kernel of an operation whose primitive can apply element-wise operations to its own result
// before it writes it (oneDNN's post-operations) may take over the operations that follow the node
// in a chain. The plan builder finds such chains (execution_plan.cpp) and asks the node's fused
// factory for a kernel of the node with the tail; the kernel then computes the value of the last
// operation of the chain, and the plan runs no step for the operations of the tail.

struct INFERIUM_API fused_operation {
  enum class kind {
    channel_bias,       // + a constant with one value per output channel (axis 1), broadcast over the rest
    relu,               // max(x, 0)
    add_tensor,         // + another value of the output's own shape, an extra input of the fused kernel
    clamp,              // min(max(x, low), high)
    swish,              // x * sigmoid(x): a sigmoid of the value and the product of the two, two operations
    hard_swish,         // x * min(max(x + 3, 0), 6) / 6: one hswish, or an hsigmoid of the value and the
                        // product of the two (`sigmoid` holds the hsigmoid)
    gelu_erf,           // x Phi(x) = x (1 + erf(x / sqrt 2)) / 2, as exported networks spell it: the division
                        // (or product) by sqrt 2, erf, the sum with 1 and the two products (`inner`, `node`)
    hard_sigmoid_gate,  // x * max(0, min(1, alpha x + beta)): a hard_sigmoid of the value (`sigmoid`) of
                        // constant alpha and beta (`low`, `high`), computed in double precision and
                        // rounded to f32, and the product of the two in f32
    tanh,               // tanh(x): one hyperbolic tangent
    leaky_relu,         // x * low where x < 0, else x: a parametric rectifier of one constant slope (`low`)
    gelu_tanh,          // 0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))), as exporters spell GPT-2's GELU:
                        // the cube (pow or two products), its product, the sum with x, the product, tanh,
                        // the sum with 1 (`inner`) and the two products (`inner`, `node`), computed as
                        // x / (1 + e^(-2 sqrt(2 / pi) (x + 0.044715 x^3)))
  };
  kind what = kind::relu;
  const graph::node_base* node = nullptr;  // the operation taken over
  core::tensor_handle bias;                // channel_bias: the constant's data, in its own shape
  float low = 0.0f;                        // clamp: the range's ends; hard_sigmoid_gate: alpha and beta
  float high = 0.0f;
  const graph::node_base* sigmoid = nullptr;     // swish, hard_swish, hard_sigmoid_gate: the gate, taken
                                                 // over with the product
  std::vector<const graph::node_base*> inner{};  // gelu_erf, gelu_tanh: the operations before `node`, taken
                                                 // over too
};

using fused_tail = std::vector<fused_operation>;

// A fused kernel's inputs are the node's own, then the other value of each add_tensor of the tail
// in order; its outputs are those of the last operation of the tail (one). A factory returns null
// when it cannot take the tail; the plan builder then tries the tail without its last operation.
using fused_kernel_factory = kernel_ptr (*)(const graph::node_base& node, const fused_tail& tail);

// Registers the fused factory for the type, after the library's own; a later registration for the
// same type replaces it.
INFERIUM_API void register_fused_kernel(const std::string& type_name, const std::string& version,
                                        fused_kernel_factory factory);

// The fused factory for the node's record or a parent's, else null.
INFERIUM_API fused_kernel_factory find_fused_kernel_factory(const graph::node_base& node);

// A kernel that runs the chain one operation after the other (the node's own kernel, then each
// operation's), with the inputs and outputs of a fused kernel of it: what a fused kernel runs when
// its primitive cannot take the run's tensors. `head` runs the node itself (null: make_kernel's
// kernel for it). Null when an operation of the chain has no kernel.
INFERIUM_API kernel_ptr make_unfused_chain_kernel(const graph::node_base& node, const fused_tail& tail,
                                                  kernel_ptr head = nullptr);

// ---- Kernels of patterns that span several operations, which the plan builder finds by their
// shape in the graph (execution_plan.cpp) and runs as one step.

// x Phi(x) over dense f32 values of the shape (the Gaussian error linear unit, erf form).
INFERIUM_API kernel_ptr make_gelu_erf_kernel(const core::static_shape& shape);
// The tanh form of the GELU over dense f32 values of the shape; null without AVX2 and FMA.
INFERIUM_API kernel_ptr make_gelu_tanh_kernel(const core::static_shape& shape);
// The GELU of the form `what` (gelu_erf or gelu_tanh) over dense f32 values of the shape.
inline kernel_ptr make_gelu_kernel(fused_operation::kind what, const core::static_shape& shape) {
  return what == fused_operation::kind::gelu_tanh ? make_gelu_tanh_kernel(shape)
                                                  : make_gelu_erf_kernel(shape);
}
// x tanh(ln(1 + e^x)) over dense f32 values of the shape (mish); null without AVX2 and FMA.
INFERIUM_API kernel_ptr make_mish_kernel(const core::static_shape& shape);

// Normalization of dense f32 values over their last axis: each row's mean is taken away and the
// difference divided by sqrt(variance + epsilon) (the mean of the squared differences), then
// multiplied by `scale` and added to `shift` (one value per column each, or empty: 1 and 0).
// The value read and written is input 0 / output 0; other inputs are not read.
INFERIUM_API kernel_ptr make_last_axis_normalization_kernel(const core::static_shape& shape, float epsilon,
                                                            std::vector<float> scale,
                                                            std::vector<float> shift);
// The RMS normalization of the same values: each row divided by sqrt(mean of its squares +
// epsilon), then multiplied by `scale` (one value per column, or empty: 1).
INFERIUM_API kernel_ptr make_last_axis_rms_kernel(const core::static_shape& shape, float epsilon,
                                                  std::vector<float> scale);

// An instance normalisation and the operations after it as one step: the node's mean-variance
// normalisation of f32 data of a static shape over `axes` (trailing ones, none of them 0 or 1),
// then a product by one value per channel of axis 1 (`scale`), a sum with one value per channel
// (`shift`), each left out when empty, and max(x, 0) when `relu`; each in f32 in that order, as
// the operations compute them. Null when the node or the axes are not such.
INFERIUM_API kernel_ptr make_channel_scaled_mvn_kernel(const graph::node_base& node,
                                                       const std::vector<std::int64_t>& axes,
                                                       std::vector<float> scale, std::vector<float> shift,
                                                       bool relu);

// The channel shuffle of a concatenation: `groups` inputs of the dense shape `input_shape`
// ([N, K, ...], elements of `element_bytes` bytes) concatenated on axis 1, seen as
// [N, groups, K, ...], axes 1 and 2 swapped and seen as [N, groups * K, ...]: output channel
// k * groups + j is channel k of input j. Null for more groups than it takes (64).
INFERIUM_API kernel_ptr make_channel_shuffle_kernel(const core::static_shape& input_shape,
                                                    std::uint64_t groups, std::uint64_t element_bytes);

// Average pooling of a value padded by zeros on its spatial axes alone, as networks exported with
// the pooling's padding apart write it: `pad` pads f32 data by a constant (the caller has made
// sure it is 0) and `pool`, an average pooling that counts padding or has none of its own, reads
// it. One kernel of the pooling over the data, the padded zeros taken as padding it counts; input
// 0 is the data, other inputs are not read. Null where the pooling's kernel does not take it.
INFERIUM_API kernel_ptr make_padded_average_pool_kernel(const graph::node_base& pad,
                                                        const graph::node_base& pool);

// ---- The library's own kernels.
//
// One table lists every kernel factory of the library, in the order the factories are added to the
// look-up: a later entry for the same type and version (and the same kind, plain or fused) replaces
// an earlier one, as a later registration does. Each family of operations adds its kernels through
// a function of its own (kernels/kernel_lists.hpp), called from the table (kernels/kernel_table.cpp)
// in a fixed order.
class INFERIUM_API kernel_table {
 public:
  struct entry {
    std::string type_name;
    std::string version;
    kernel_factory factory = nullptr;              // a plain kernel's factory, or null
    fused_kernel_factory fused_factory = nullptr;  // a fused kernel's factory, or null
  };

  void add(const char* type_name, const char* version, kernel_factory factory);
  void add_fused(const char* type_name, const char* version, fused_kernel_factory factory);

  const std::vector<entry>& entries() const { return entries_; }

 private:
  std::vector<entry> entries_;
};

// The library's kernel table, built once, on first use (the start-up sequence builds it when the
// library loads).
INFERIUM_API const kernel_table& library_kernel_table();

// Builds the kernel table and the look-up of make_kernel over it, once; later calls do nothing.
// Every look-up and registration builds them first, so a call is needed only to build them at a
// chosen time (the start-up sequence).
INFERIUM_API void build_kernel_table();

// Registers a program's kernel factory when the program loads (after the library's kernels, which
// the library's start-up sequence has built by then):
//   INFERIUM_COMPUTE_KERNEL(avg_pool_v1, "avg_pool", "opset1", make_avg_pool_kernel)
struct INFERIUM_API kernel_registration {
  kernel_registration(const char* type_name, const char* version, kernel_factory factory);
};

#define INFERIUM_COMPUTE_KERNEL(id, type_name, version, factory)                            \
  static const ::inferium::compute::kernel_registration inferium_kernel_registration_##id { \
    type_name, version, factory                                                             \
  }

struct INFERIUM_API fused_kernel_registration {
  fused_kernel_registration(const char* type_name, const char* version, fused_kernel_factory factory);
};

#define INFERIUM_COMPUTE_FUSED_KERNEL(id, type_name, version, factory)                                  \
  static const ::inferium::compute::fused_kernel_registration inferium_fused_kernel_registration_##id { \
    type_name, version, factory                                                                         \
  }

}  // namespace inferium::compute
