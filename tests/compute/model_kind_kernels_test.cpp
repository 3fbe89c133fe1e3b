// The threaded kernels of the operations that models beyond image classifiers hold: recurrent
// sequences and cells (against the unit equations written out here in double precision), resize
// in every mode, padding in every mode and the mean-variance normalisation (against the host
// evaluation of the operations floor), and group normalisation (against the equations in double).
// Each model runs on one thread and on four. An instance normalisation's scale, shift and
// rectifier run in its step, to the bit of the operations one after the other; the plan names the
// steps that run host evaluation. The concatenations and reshapes of detection heads copy bytes
// over the threads, to the bit of the host evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernel.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/normalization/group_normalization_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/padding/padding_op_later_version.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/recurrent/single_gate_ops.hpp"
#include "inferium/ops/recurrent/three_gate_ops.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/group_interleave_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

// The tensor gets a copy of the data, so the caller's buffer may go away once this returns. The
// data must hold at least count_of(shape) elements of the given type, since nothing here compares
// the two sizes.
core::tensor_handle tensor_of(core::element_type type, const void* data, const core::static_shape& shape) {
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  // An empty vector's data may be null, which memcpy may not be given even for no bytes.
  const std::size_t bytes = count_of(shape) * core::element_type_byte_size(type);
  if (bytes != 0) std::memcpy(core::tensor_handle_data(t), data, bytes);
  return t;
}

// The vector's length has to match the shape, as tensor_of reads count_of(shape) floats from it.
core::tensor_handle f32(const std::vector<float>& v, const core::static_shape& shape) {
  return tensor_of(core::element_type_f32, v.data(), shape);
}

core::tensor_handle i64(const std::vector<std::int64_t>& v, const core::static_shape& shape) {
  return tensor_of(core::element_type_i64, v.data(), shape);
}

// Reads the bytes as single precision without looking at the tensor's element type, so it suits
// f32 tensors alone; the half-precision test below has its own reader.
std::vector<float> floats_of(const core::tensor_handle& t) {
  const auto* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

// Runs the node as a one-operation model whose inputs are all parameters, fed `feeds`, on `threads`.
tensor_list run_node(const std::shared_ptr<graph::node_base>& node, const graph::parameter_list& parameters,
                     const tensor_list& feeds, int threads) {
  // A result for each output port, in port order, makes outputs[k] of the run the node's output k.
  // For an LSTM sequence that is Y, H and C.
  graph::result_list results;
  for (std::uint64_t k = 0; k < node->output_count(); ++k)
    results.push_back(graph::make_result_node(node->output_port(k)));
  const auto model = graph::model::construct_results_parameters(results, parameters, "one_operation");
  // The count has to be set before the plan is built and stay in force until the run is over, as a
  // kernel may look at it in either place. The object lives to the end of the function and so
  // covers both.
  const scoped_thread_count count(threads);
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  tensor_list outputs(node->output_count());
  plan->run(workspace, feeds, outputs);
  return outputs;
}

// The node's outputs by its host evaluation.
tensor_list host_evaluation_of(const graph::node_base& node, const tensor_list& feeds) {
  // The kernel runs here without a model around it, so the feeds must hold a tensor for each input
  // port in port order, including those that are constant nodes in the graph. This is why callers
  // pass sizes, axes or pads again as tensors.
  const kernel_ptr reference = make_unchecked_host_evaluation_kernel(node);
  EXPECT_NE(reference, nullptr);
  tensor_list outputs(node.output_count());
  // The outputs start with the shape {0}, so the shape they end with is the one the evaluation
  // gave them. Tests that compare shapes with this result rely on that.
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    outputs[k] =
        core::tensor_handle_allocate(node.output_element_type(k), {0}, core::make_default_allocator());
  }
  reference->run(outputs, feeds, kernel_context{});
  return outputs;
}

// The tolerance is absolute for wanted values up to 1 in magnitude and relative above. With 2e-5,
// a wanted 0.1 may be off by 2e-5 and a wanted 4 by 8e-5. A tolerance of 0 asks for equal values.
void expect_near_values(const std::vector<float>& got, const std::vector<double>& want, double tolerance,
                        const std::string& what) {
  // A mismatch of sizes ends this helper before the loop could read past the shorter vector; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The comparison is written as a negated "within tolerance" so that a NaN, for which every
    // ordered comparison is false, counts as bad. Written as "greater than the tolerance" it would
    // let a NaN pass.
    if (!(std::fabs(got[i] - want[i]) <= tolerance * std::max(1.0, std::fabs(want[i])))) {
      // The first five bad elements are reported one by one and the rest are only counted, which
      // keeps the log readable when a whole tensor is wrong. The final check on the count gives
      // the total.
      if (bad++ < 5) ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", not " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

// Each float converts to double exactly, so comparing widened values with a tolerance of 0 still
// means equality of the floats.
std::vector<double> widened(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

std::shared_ptr<graph::graph_input_node> parameter(core::element_type type, const core::static_shape& shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_static_shape(shape));
}

// ---- recurrent sequences ----

enum class unit { rnn, gru, lstm };

// One sequence to test. The fields are given by position in the lists below, so a new field in the
// middle would shift the values of each case.
struct recurrent_case {
  const char* name;
  unit kind;
  ops::sweep_direction direction;
  std::int64_t batch, steps, input, hidden;
  // One length per row of the batch, so there must be batch entries. A length may be below steps
  // or 0, in which case the row's remaining steps are not computed.
  std::vector<std::int64_t> lengths;
  // A value of 0 turns clipping off.
  float clip;
  // Has a meaning for the GRU only, where it also adds a fourth block to the bias.
  bool linear_before_reset;
  std::vector<std::string> activations;  // empty: the defaults
  // Indexed by the position of the activation, not by its name. Where the lists are shorter than
  // that, the reference takes 0.2 and 0.5, and it uses them only for the hard sigmoid.
  std::vector<float> alphas, betas;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const recurrent_case& c) { return os << c.name; }

// The number of gate blocks in W and R, and in B too except for a GRU with linear_before_reset,
// whose callers count four bias blocks themselves.
std::int64_t gates_of(unit kind) { return kind == unit::rnn ? 1 : kind == unit::gru ? 3 : 4; }

// One activation by name, with its alpha and beta, in double. The clip bounds the gates' inputs;
// the output activation of the LSTM's cell state (the third) takes the state as it is.
double activate(const recurrent_case& c, std::size_t which, double x) {
  // The defaults for each kind, in the order in which the reference asks for them: position 0 is
  // the gates' activation, 1 the candidate's and 2 the one on the LSTM's cell state. An RNN has
  // position 0 alone.
  static const std::vector<std::string> rnn = {"tanh"}, gru = {"sigmoid", "tanh"},
                                        lstm = {"sigmoid", "tanh", "tanh"};
  const std::vector<std::string>& names = !c.activations.empty() ? c.activations
                                          : c.kind == unit::rnn  ? rnn
                                          : c.kind == unit::gru  ? gru
                                                                 : lstm;
  if (c.clip > 0.0f && which < 2)
    x = std::clamp(x, -static_cast<double>(c.clip), static_cast<double>(c.clip));
  // A case that names its own activations must name all that its kind uses: at() throws when an
  // LSTM case lists fewer than three.
  const std::string& name = names.at(which);
  if (name == "sigmoid") return 1.0 / (1.0 + std::exp(-x));
  if (name == "tanh") return std::tanh(x);
  if (name == "relu") return std::max(0.0, x);
  // In the case with alphas {0.3} and betas {0.4}, position 0 gives 0.3 * x + 0.4: x = 1 yields
  // 0.7, and x = 3 yields 1.3, which the clamp brings down to 1.
  const double alpha = which < c.alphas.size() ? c.alphas[which] : 0.2;
  const double beta = which < c.betas.size() ? c.betas[which] : 0.5;
  return std::clamp(alpha * x + beta, 0.0, 1.0);  // hardsigmoid
}

// y is laid out as batch, direction, step, unit, and h and c as batch, direction, unit. For an RNN
// or GRU c stays zero, and the tests do not look at it.
struct recurrent_result {
  std::vector<double> y, h, c;
};

// The sweep written out from the unit equations: blocks of W, R, B in the order (f, i, c, o), (z,
// r, h) or the one block; a GRU's fourth bias block is R's candidate bias when linear_before_reset.
recurrent_result recurrent_reference(const recurrent_case& c, const std::vector<float>& x,
                                     const std::vector<float>& h0, const std::vector<float>& c0,
                                     const std::vector<float>& w, const std::vector<float>& r,
                                     const std::vector<float>& b) {
  const std::int64_t H = c.hidden, I = c.input, G = gates_of(c.kind);
  const std::int64_t D = c.direction == ops::sweep_direction::bidirectional ? 2 : 1;
  // The bias needs its own block count because it also sets where the second direction's bias
  // starts. With 36 units and linear_before_reset that is 4 * 36 = 144, while W and R still step
  // by three blocks.
  const std::int64_t bias_blocks = c.kind == unit::gru && c.linear_before_reset ? 4 : G;
  // Y starts as zeros because the sweep writes just the steps within a row's length; the steps
  // past it must read as zero, which is what the kernel is held to.
  recurrent_result out{std::vector<double>(c.batch * D * c.steps * H, 0.0),
                       std::vector<double>(c.batch * D * H), std::vector<double>(c.batch * D * H)};
  for (std::int64_t d = 0; d < D; ++d) {
    // The second direction of a bidirectional sweep runs backwards; with a single direction d
    // stays 0 and the case's own direction decides.
    const bool reverse = c.direction == ops::sweep_direction::reverse || d == 1;
    // Weights are laid out as direction, gate, unit, input. With 4 gates, 40 units and 33 inputs,
    // the second direction begins at 4 * 40 * 33 = 5280.
    const float* wd = w.data() + d * G * H * I;
    const float* rd = r.data() + d * G * H * H;
    const float* bd = b.data() + d * bias_blocks * H;
    for (std::int64_t n = 0; n < c.batch; ++n) {
      std::vector<double> h(H), cell(H);
      for (std::int64_t j = 0; j < H; ++j) {
        h[j] = h0[(n * D + d) * H + j];
        // The initial cell state is read for an LSTM alone, so a caller testing another kind may
        // pass any vector here.
        cell[j] = c.kind == unit::lstm ? c0[(n * D + d) * H + j] : 0.0;
      }
      const std::int64_t length = std::clamp<std::int64_t>(c.lengths[n], 0, c.steps);
      for (std::int64_t s = 0; s < length; ++s) {
        // A reverse sweep starts at the row's own last step, not at the last step of the batch. A
        // row of length 2 among 4 steps visits t = 1 and then t = 0, and steps 2 and 3 are left
        // alone.
        const std::int64_t t = reverse ? length - 1 - s : s;
        const float* xt = x.data() + (n * c.steps + t) * I;
        // wx[q][j] and rh[q][j] with the hidden state h.
        const auto wx = [&](std::int64_t q, std::int64_t j) {
          double sum = 0;
          for (std::int64_t k = 0; k < I; ++k) sum += static_cast<double>(wd[(q * H + j) * I + k]) * xt[k];
          return sum;
        };
        // The state is an argument because the GRU multiplies R by two different vectors: the
        // hidden state itself, and the hidden state already scaled by the reset gate.
        const auto rv = [&](std::int64_t q, std::int64_t j, const std::vector<double>& v) {
          double sum = 0;
          for (std::int64_t k = 0; k < H; ++k) sum += static_cast<double>(rd[(q * H + j) * H + k]) * v[k];
          return sum;
        };
        // The new state goes into separate vectors since each unit reads the whole old hidden
        // state through R. Writing into h in place would let later units see values of the current
        // step.
        std::vector<double> next(H), next_cell(H);
        if (c.kind == unit::rnn) {
          for (std::int64_t j = 0; j < H; ++j) next[j] = activate(c, 0, wx(0, j) + rv(0, j, h) + bd[j]);
        } else if (c.kind == unit::gru) {
          std::vector<double> z(H), reset(H), gated(H);
          // This loop has to finish before the candidate's loop begins: the candidate of one unit
          // multiplies R by the gated state of all units, so every element of gated must be ready.
          for (std::int64_t j = 0; j < H; ++j) {
            z[j] = activate(c, 0, wx(0, j) + rv(0, j, h) + bd[j]);
            reset[j] = activate(c, 0, wx(1, j) + rv(1, j, h) + bd[H + j]);
            gated[j] = reset[j] * h[j];
          }
          for (std::int64_t j = 0; j < H; ++j) {
            // The two forms differ in where the reset gate acts. With linear_before_reset it
            // scales the finished product R * h plus that product's own bias; otherwise it scales
            // h before the product, and there is a single bias.
            const double candidate =
                c.linear_before_reset
                    ? activate(c, 1, wx(2, j) + bd[2 * H + j] + reset[j] * (rv(2, j, h) + bd[3 * H + j]))
                    : activate(c, 1, wx(2, j) + rv(2, j, gated) + bd[2 * H + j]);
            // The update gate weighs the old state, not the candidate. With z = 0.25, a candidate
            // of 0.8 and an old state of -0.4 the result is 0.75 * 0.8 - 0.25 * 0.4 = 0.5.
            // Swapping the two weights would give -0.1.
            next[j] = (1.0 - z[j]) * candidate + z[j] * h[j];
          }
        } else {
          for (std::int64_t j = 0; j < H; ++j) {
            // The input of gate q before its activation: blocks 0, 1, 2 and 3 are forget, input,
            // candidate and output. Its clip, if there is one, is applied inside activate.
            const auto pre = [&](std::int64_t q) { return wx(q, j) + rv(q, j, h) + bd[q * H + j]; };
            // The three gates share activation 0, while the candidate in block 2 takes activation
            // 1. All four read the hidden state of the previous step.
            const double f = activate(c, 0, pre(0)), i = activate(c, 0, pre(1)), g = activate(c, 1, pre(2)),
                         o = activate(c, 0, pre(3));
            // The new cell state is formed before the hidden state, which is the output gate times
            // the activation of this new cell state, not of the old one.
            next_cell[j] = f * cell[j] + i * g;
            next[j] = o * activate(c, 2, next_cell[j]);
          }
          cell = next_cell;
        }
        h = next;
        // The output is stored at the step's own position t, so a reverse sweep leaves Y in the
        // order of the input rather than in the order of computation.
        for (std::int64_t j = 0; j < H; ++j) out.y[((n * D + d) * c.steps + t) * H + j] = h[j];
      }
      // This runs for rows of length 0 as well, whose final states are then the initial ones
      // unchanged. The case with lengths {5, 3, 0} checks this on its third row.
      for (std::int64_t j = 0; j < H; ++j) {
        out.h[(n * D + d) * H + j] = h[j];
        out.c[(n * D + d) * H + j] = cell[j];
      }
    }
  }
  return out;
}

// Carries the case alone; the data of each test is made in its body.
class RecurrentSequences : public ::testing::TestWithParam<recurrent_case> {};

// One reference is computed per case and four runs are held against it: weights fed at run time
// and weights as constants, each on one thread and on four.
TEST_P(RecurrentSequences, AgreeWithTheUnitEquationsOnOneThreadAndOnFour) {
  const recurrent_case& c = GetParam();
  const std::int64_t H = c.hidden, G = gates_of(c.kind);
  const std::int64_t D = c.direction == ops::sweep_direction::bidirectional ? 2 : 1;
  const std::int64_t bias_blocks = c.kind == unit::gru && c.linear_before_reset ? 4 : G;
  // A braced list refuses the narrowing conversion of a signed variable to an unsigned extent, so
  // the extents are cast first.
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  const core::static_shape x_shape{u(c.batch), u(c.steps), u(c.input)}, h_shape{u(c.batch), u(D), u(H)},
      w_shape{u(D), u(G * H), u(c.input)}, r_shape{u(D), u(G * H), u(H)}, b_shape{u(D), u(bias_blocks * H)};
  // Weights shrink with the root of the number of units, so that a sum over H products stays near
  // the size of one term and the activations keep away from their flat ends, where errors would
  // hardly show. With 160 units the weights lie within about 0.079 of zero.
  const float scale = 1.0f / std::sqrt(static_cast<float>(H));
  const std::vector<float> x = testing::uniform_floats(count_of(x_shape), -1.0f, 1.0f, 1),
                           h0 = testing::uniform_floats(count_of(h_shape), -1.0f, 1.0f, 2),
                           c0 = testing::uniform_floats(count_of(h_shape), -1.0f, 1.0f, 3),
                           w = testing::uniform_floats(count_of(w_shape), -scale, scale, 4),
                           r = testing::uniform_floats(count_of(r_shape), -scale, scale, 5),
                           b = testing::uniform_floats(count_of(b_shape), -scale, scale, 6);
  // All parameters are made up front, but a model gets just those its node is connected to: the
  // cell state is left out unless the case is an LSTM, and W, R and B are left out when they are
  // constants.
  auto px = parameter(core::element_type_f32, x_shape), ph = parameter(core::element_type_f32, h_shape),
       pc = parameter(core::element_type_f32, h_shape), pl = parameter(core::element_type_i64, {u(c.batch)}),
       pw = parameter(core::element_type_f32, w_shape), pr = parameter(core::element_type_f32, r_shape),
       pb = parameter(core::element_type_f32, b_shape);
  const core::tensor_handle tx = f32(x, x_shape), th = f32(h0, h_shape), tc = f32(c0, h_shape),
                            tl = i64(c.lengths, {u(c.batch)}), tw = f32(w, w_shape), tr = f32(r, r_shape),
                            tb = f32(b, b_shape);
  const recurrent_result want = recurrent_reference(c, x, h0, c0, w, r, b);
  // W, R and B given at run time, and as constants (which the kernel packs once when it is made).
  for (const bool constants : {false, true}) {
    // The ports of the weights start out as parameters and are replaced below by those of constant
    // nodes, so that the code that makes the nodes is the same for both rounds.
    graph::output_port ow = pw->output_port(0), orr = pr->output_port(0), ob = pb->output_port(0);
    if (constants) {
      ow = std::make_shared<graph::constant_node>(core::element_type_f32, w_shape, w)->output_port(0);
      orr = std::make_shared<graph::constant_node>(core::element_type_f32, r_shape, r)->output_port(0);
      ob = std::make_shared<graph::constant_node>(core::element_type_f32, b_shape, b)->output_port(0);
    }
    std::shared_ptr<graph::node_base> node;
    graph::parameter_list parameters;
    tensor_list feeds;
    if (c.kind == unit::lstm) {
      // The LSTM takes its inputs as one list, with the cell state third, and its alphas and betas
      // before the activations. The other two operations take the activations first, so arguments
      // cannot be copied from one branch to another.
      node = std::make_shared<ops::four_gate_sequence_op>(
          graph::output_port_list{px->output_port(0), ph->output_port(0), pc->output_port(0),
                                  pl->output_port(0), ow, orr, ob},
          H, c.direction, c.alphas, c.betas,
          c.activations.empty() ? std::vector<std::string>{"sigmoid", "tanh", "tanh"} : c.activations,
          c.clip);
      // Feeds are matched to parameters by position, so the two lists must keep the same order
      // here and where the weights are appended to both.
      parameters = {px, ph, pc, pl};
      feeds = {tx, th, tc, tl};
    } else if (c.kind == unit::gru) {
      node = std::make_shared<ops::three_gate_sequence_op>(
          px->output_port(0), ph->output_port(0), pl->output_port(0), ow, orr, ob, H, c.direction,
          c.activations.empty() ? std::vector<std::string>{"sigmoid", "tanh"} : c.activations, c.alphas,
          c.betas, c.clip, c.linear_before_reset);
      parameters = {px, ph, pl};
      feeds = {tx, th, tl};
    } else {
      node = std::make_shared<ops::single_gate_sequence_op>(
          px->output_port(0), ph->output_port(0), pl->output_port(0), ow, orr, ob, H, c.direction,
          c.activations.empty() ? std::vector<std::string>{"tanh"} : c.activations, c.alphas, c.betas,
          c.clip);
      parameters = {px, ph, pl};
      feeds = {tx, th, tl};
    }
    if (!constants) {
      // W, R and B go at the end of both lists, in one order. With constant weights nothing is
      // appended, as the model then has no parameter for them.
      parameters.insert(parameters.end(), {pw, pr, pb});
      feeds.insert(feeds.end(), {tw, tr, tb});
    }
    for (const int threads : {1, 4}) {
      const tensor_list got = run_node(node, parameters, feeds, threads);
      const std::string on = std::string(constants ? " of constant weights" : "") + " on " +
                             std::to_string(threads) + " threads";
      // The kernels compute in single precision and the reference in double, so rounding builds up
      // over the steps and equal bits cannot be expected; 2e-5 bounds that error.
      expect_near_values(floats_of(got[0]), want.y, 2e-5, std::string("Y") + on);
      expect_near_values(floats_of(got[1]), want.h, 2e-5, std::string("H") + on);
      // The LSTM alone has a third output, so got[2] exists in no other case.
      if (c.kind == unit::lstm) expect_near_values(floats_of(got[2]), want.c, 2e-5, std::string("C") + on);
    }
  }
}

using sd = ops::sweep_direction;
// The numbers of each case are batch, steps, input and hidden units, in that order. Many hidden
// sizes leave a block of 8 units partly filled: 19 units fill two blocks and leave three over.
// With the lengths {6, 6, 2, 6, 3, 6, 4, 5} the running rows number 8, 8, 7, 6, 5 and 4 from the
// first step to the last.
INSTANTIATE_TEST_SUITE_P(
    Units, RecurrentSequences,
    ::testing::Values(
        recurrent_case{
            "lstm_forward", unit::lstm, sd::forward, 3, 5, 7, 19, {5, 3, 0}, 0.0f, false, {}, {}, {}},
        recurrent_case{"lstm_bidirectional_clipped",
                       unit::lstm,
                       sd::bidirectional,
                       2,
                       6,
                       33,
                       40,
                       {6, 4},
                       0.7f,
                       false,
                       {},
                       {},
                       {}},
        recurrent_case{"lstm_reverse_other_activations",
                       unit::lstm,
                       sd::reverse,
                       2,
                       4,
                       5,
                       9,
                       {4, 2},
                       0.0f,
                       false,
                       {"hardsigmoid", "tanh", "relu"},
                       {0.3f},
                       {0.4f}},
        // 20 blocks of 8 units, whose R the three rows share in tiles of 12 blocks on one thread.
        recurrent_case{"lstm_rows_sharing_tiles_of_r",
                       unit::lstm,
                       sd::forward,
                       3,
                       3,
                       5,
                       160,
                       {3, 2, 3},
                       0.0f,
                       false,
                       {},
                       {},
                       {}},
        // Eight rows as two groups of four through the product, then seven (four and three), six
        // and five in one group each as rows end; a last block of units not filled.
        recurrent_case{"lstm_eight_rows_in_groups",
                       unit::lstm,
                       sd::forward,
                       8,
                       6,
                       5,
                       20,
                       {6, 6, 2, 6, 3, 6, 4, 5},
                       0.0f,
                       false,
                       {},
                       {},
                       {}},
        recurrent_case{
            "gru_forward", unit::gru, sd::forward, 3, 5, 6, 17, {5, 1, 4}, 0.0f, false, {}, {}, {}},
        // Five rows in one group: the two gates of the update and reset, then the candidate's alone.
        recurrent_case{"gru_five_rows_linear_before_reset",
                       unit::gru,
                       sd::reverse,
                       5,
                       4,
                       3,
                       12,
                       {4, 4, 1, 4, 3},
                       0.0f,
                       true,
                       {},
                       {},
                       {}},
        recurrent_case{
            "rnn_six_rows", unit::rnn, sd::forward, 6, 3, 4, 9, {3, 3, 3, 2, 3, 3}, 0.0f, false, {}, {}, {}},
        recurrent_case{"gru_bidirectional_linear_before_reset",
                       unit::gru,
                       sd::bidirectional,
                       2,
                       4,
                       8,
                       36,
                       {4, 3},
                       0.0f,
                       true,
                       {},
                       {},
                       {}},
        recurrent_case{
            "gru_reverse_clipped", unit::gru, sd::reverse, 2, 5, 4, 10, {2, 5}, 0.5f, false, {}, {}, {}},
        recurrent_case{"rnn_forward", unit::rnn, sd::forward, 2, 6, 5, 24, {6, 6}, 0.0f, false, {}, {}, {}},
        recurrent_case{"rnn_bidirectional_relu_clipped",
                       unit::rnn,
                       sd::bidirectional,
                       3,
                       3,
                       4,
                       11,
                       {3, 0, 2},
                       0.8f,
                       false,
                       {"relu"},
                       {},
                       {}}),
    [](const ::testing::TestParamInfo<recurrent_case>& info) { return std::string(info.param.name); });

// A cell is one step of the sweep: a GRU cell against the equations of a one-step sequence.
TEST(RecurrentCells, AGruCellIsOneStepOfTheEquations) {
  // One step, with a length of 1 for each row, turns the sequence reference into the equations of
  // a single cell.
  const recurrent_case c{"gru_cell", unit::gru, sd::forward, 3, 1, 6, 13, {1, 1, 1}, 0.0f, false, {}, {}, {}};
  const std::int64_t H = c.hidden;
  // The cell's shapes lack the direction and step axes. Both would have extent 1, so the order of
  // the values is the one recurrent_reference indexes. The 39 is 3 gates times 13 units and has to
  // follow the hidden size.
  const core::static_shape x_shape{3, 6}, h_shape{3, 13}, w_shape{39, 6}, r_shape{39, 13}, b_shape{39};
  const std::vector<float> x = testing::uniform_floats(count_of(x_shape), -1.0f, 1.0f, 7),
                           h0 = testing::uniform_floats(count_of(h_shape), -1.0f, 1.0f, 8),
                           w = testing::uniform_floats(count_of(w_shape), -0.3f, 0.3f, 9),
                           r = testing::uniform_floats(count_of(r_shape), -0.3f, 0.3f, 10),
                           b = testing::uniform_floats(count_of(b_shape), -0.3f, 0.3f, 11);
  auto px = parameter(core::element_type_f32, x_shape), ph = parameter(core::element_type_f32, h_shape),
       pw = parameter(core::element_type_f32, w_shape), pr = parameter(core::element_type_f32, r_shape),
       pb = parameter(core::element_type_f32, b_shape);
  const auto node = std::make_shared<ops::three_gate_cell_op>(
      px->output_port(0), ph->output_port(0), pw->output_port(0), pr->output_port(0), pb->output_port(0), H,
      std::vector<std::string>{"sigmoid", "tanh"}, std::vector<float>{}, std::vector<float>{}, 0.0f, false);
  // The initial hidden state also fills the place of the cell state, which the reference does not
  // read for a GRU.
  const recurrent_result want = recurrent_reference(c, x, h0, h0, w, r, b);
  for (const int threads : {1, 4}) {
    const tensor_list got = run_node(
        node, {px, ph, pw, pr, pb},
        {f32(x, x_shape), f32(h0, h_shape), f32(w, w_shape), f32(r, r_shape), f32(b, b_shape)}, threads);
    // The cell has the new hidden state as its output. It is compared with the reference's final
    // state, which equals Y when there is one step.
    expect_near_values(floats_of(got[0]), want.h, 2e-5, "H on " + std::to_string(threads) + " threads");
  }
}

// An LSTM sequence of half-precision values computes in single precision and writes Y (zeros past
// a row's length), H and C back in half precision.
TEST(RecurrentSequencesOfHalves, AnLstmWritesItsOutputsInHalfPrecision) {
  // The sizes and lengths are those of lstm_forward, with its row of length 0. They appear again
  // as the constants below, and the two must stay equal because the reference indexes by this case
  // while the tensors follow the constants.
  const recurrent_case c{"lstm_f16", unit::lstm, sd::forward, 3,  5,  7, 19,
                         {5, 3, 0},  0.0f,       false,       {}, {}, {}};
  const std::uint64_t B = 3, T = 5, I = 7, H = 19;
  const core::static_shape x_shape{B, T, I}, h_shape{B, 1, H}, w_shape{1, 4 * H, I}, r_shape{1, 4 * H, H},
      b_shape{1, 4 * H};
  // Values that half precision holds exactly, so that the reference reads what the kernel reads.
  const auto halves = [](std::vector<float> v) {
    // Going to half precision and back leaves the nearest value a half can hold. Converting that
    // value once more, as the feeds do, changes nothing, so reference and kernel start from the
    // same numbers.
    for (float& f : v) f = core::f16_to_f32(core::f32_to_f16(f));
    return v;
  };
  const std::vector<float> x = halves(testing::uniform_floats(count_of(x_shape), -1.0f, 1.0f, 1)),
                           h0 = halves(testing::uniform_floats(count_of(h_shape), -1.0f, 1.0f, 2)),
                           c0 = halves(testing::uniform_floats(count_of(h_shape), -1.0f, 1.0f, 3)),
                           w = halves(testing::uniform_floats(count_of(w_shape), -0.2f, 0.2f, 4)),
                           r = halves(testing::uniform_floats(count_of(r_shape), -0.2f, 0.2f, 5)),
                           b = halves(testing::uniform_floats(count_of(b_shape), -0.2f, 0.2f, 6));
  // The bits live in a local vector, which is fine because tensor_of copies them before the lambda
  // returns.
  const auto f16 = [](const std::vector<float>& v, const core::static_shape& shape) {
    std::vector<std::uint16_t> bits(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) bits[i] = core::f32_to_f16(v[i]);
    return tensor_of(core::element_type_f16, bits.data(), shape);
  };
  // Checks the element type before reading, since the outputs are expected in half precision and
  // reading 16-bit data by another width would give meaningless values.
  const auto floats_of_halves = [](const core::tensor_handle& t) {
    EXPECT_EQ(core::tensor_handle_element_type(t), core::element_type_f16);
    const auto* p = static_cast<const std::uint16_t*>(core::tensor_handle_data(t));
    std::vector<float> v(core::tensor_handle_element_count(t));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = core::f16_to_f32(p[i]);
    return v;
  };
  auto px = parameter(core::element_type_f16, x_shape), ph = parameter(core::element_type_f16, h_shape),
       pc = parameter(core::element_type_f16, h_shape), pl = parameter(core::element_type_i64, {B});
  // W, R and B are constants here, so the run below feeds the four remaining inputs.
  const auto node = std::make_shared<ops::four_gate_sequence_op>(
      graph::output_port_list{
          px->output_port(0), ph->output_port(0), pc->output_port(0), pl->output_port(0),
          std::make_shared<graph::constant_node>(core::element_type_f16, w_shape, w)->output_port(0),
          std::make_shared<graph::constant_node>(core::element_type_f16, r_shape, r)->output_port(0),
          std::make_shared<graph::constant_node>(core::element_type_f16, b_shape, b)->output_port(0)},
      H, sd::forward, std::vector<float>{}, std::vector<float>{},
      std::vector<std::string>{"sigmoid", "tanh", "tanh"}, 0.0f);
  const recurrent_result want = recurrent_reference(c, x, h0, c0, w, r, b);
  for (const int threads : {1, 4}) {
    const tensor_list got =
        run_node(node, {px, ph, pc, pl},
                 {f16(x, x_shape), f16(h0, h_shape), f16(c0, h_shape), i64(c.lengths, {B})}, threads);
    const std::string on = " on " + std::to_string(threads) + " threads";
    // Half precision's rounding: 2^-11 relative.
    expect_near_values(floats_of_halves(got[0]), want.y, 1e-3, "Y" + on);
    // Rounding to a half costs up to about 4.9e-4 of the value, which would fail the 2e-5 used for
    // single precision. The 1e-3 leaves about as much again for the computation itself.
    expect_near_values(floats_of_halves(got[1]), want.h, 1e-3, "H" + on);
    expect_near_values(floats_of_halves(got[2]), want.c, 1e-3, "C" + on);
  }
}

// ---- resize ----

struct resize_case {
  // Also becomes part of the test's name, where GoogleTest accepts letters, digits and
  // underscores.
  const char* name;
  core::static_shape in;
  std::vector<std::int64_t> sizes;  // of the listed axes
  std::vector<std::int64_t> axes;   // empty: every axis
  ops::resize_mode mode;
  ops::resize_coordinate_transform transform;
  // Matters to the nearest mode; the linear and cubic cases all give floor just to fill the field.
  ops::resize_nearest_rounding rounding;
  bool antialias;
};

std::ostream& operator<<(std::ostream& os, const resize_case& c) { return os << c.name; }

class ResizeModes : public ::testing::TestWithParam<resize_case> {};

// The output shape is taken from the sizes. The scales are given as well, derived from the same
// sizes so that the two inputs do not contradict each other.
TEST_P(ResizeModes, AgreeWithTheHostEvaluationOnOneThreadAndOnFour) {
  const resize_case& c = GetParam();
  ops::resize_attributes a;
  a.mode = c.mode;
  a.coordinate_transform = c.transform;
  a.nearest_rounding = c.rounding;
  a.antialias = c.antialias;
  a.shape_calculation = ops::resize_shape_calculation::sizes;
  std::vector<std::int64_t> axes = c.axes;
  // An empty list stands for all axes from 0 up, and the case must then give a size for each axis
  // of the input.
  if (axes.empty()) {
    for (std::size_t k = 0; k < c.in.size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
  }
  std::vector<float> scales;
  for (std::size_t j = 0; j < axes.size(); ++j) {
    // The scale is output over input extent: 7 to 14 gives 2, and 5 to 9 gives 1.8. The axis is
    // used as an index as it stands, so the cases must list non-negative axes.
    scales.push_back(static_cast<float>(c.sizes[j]) /
                     static_cast<float>(c.in[static_cast<std::size_t>(axes[j])]));
  }
  auto data = parameter(core::element_type_f32, c.in);
  // Sizes, scales and axes are constants, which leaves the data as the model's one parameter.
  const auto sizes = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                            core::static_shape{c.sizes.size()}, c.sizes);
  const auto scale_values = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                                   core::static_shape{scales.size()}, scales);
  const auto axes_values =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{axes.size()}, axes);
  const auto node =
      std::make_shared<ops::resize_op_3>(data->output_port(0), sizes->output_port(0),
                                         scale_values->output_port(0), axes_values->output_port(0), a);
  const std::vector<float> x = testing::uniform_floats(count_of(c.in), -2.0f, 2.0f, 21);
  // The evaluation takes the constants as tensors too, in the order of the node's ports: data,
  // sizes, scales, axes. They must repeat the values held by the constant nodes.
  const tensor_list want = host_evaluation_of(
      *node,
      {f32(x, c.in), i64(c.sizes, {c.sizes.size()}), f32(scales, {scales.size()}), i64(axes, {axes.size()})});
  for (const int threads : {1, 4}) {
    const tensor_list got = run_node(node, {data}, {f32(x, c.in)}, threads);
    EXPECT_EQ(core::tensor_handle_shape(got[0]), core::tensor_handle_shape(want[0]));
    // The nearest mode copies elements and so must give equal values. The other modes add weighted
    // elements, where a different order of the sums changes the last bits.
    expect_near_values(floats_of(got[0]), widened(floats_of(want[0])),
                       c.mode == ops::resize_mode::nearest ? 0.0 : 2e-6,
                       "on " + std::to_string(threads) + " threads");
  }
}

using rm = ops::resize_mode;
using rt = ops::resize_coordinate_transform;
using rr = ops::resize_nearest_rounding;
// In the first case 7 rows become 14 with the asymmetric transform, so output row 5 maps to 5 / 2
// = 2.5 and floor picks input row 2. The cases enlarge and shrink, one also resizes the channels
// from 4 to 3, and the one of rank 3 leaves its axes empty to resize all three.
INSTANTIATE_TEST_SUITE_P(Modes, ResizeModes,
                         ::testing::Values(resize_case{"nearest_up_asymmetric_floor",
                                                       {1, 3, 7, 9},
                                                       {14, 18},
                                                       {2, 3},
                                                       rm::nearest,
                                                       rt::asymmetric,
                                                       rr::floor,
                                                       false},
                                           resize_case{"nearest_half_pixel_round_prefer_floor",
                                                       {2, 2, 5, 6},
                                                       {8, 4},
                                                       {2, 3},
                                                       rm::nearest,
                                                       rt::half_pixel,
                                                       rr::round_prefer_floor,
                                                       false},
                                           resize_case{"nearest_align_corners_round_prefer_ceil",
                                                       {1, 2, 6, 5},
                                                       {11, 3},
                                                       {2, 3},
                                                       rm::nearest,
                                                       rt::align_corners,
                                                       rr::round_prefer_ceil,
                                                       false},
                                           resize_case{"nearest_no_offset_ceil_three_axes",
                                                       {2, 4, 5, 3},
                                                       {3, 7, 9},
                                                       {1, 2, 3},
                                                       rm::nearest,
                                                       rt::half_pixel_no_offset,
                                                       rr::ceil,
                                                       false},
                                           resize_case{"nearest_guarded_simple_down",
                                                       {1, 1, 9, 10},
                                                       {4, 3},
                                                       {2, 3},
                                                       rm::nearest,
                                                       rt::half_pixel_guarded,
                                                       rr::simple,
                                                       false},
                                           resize_case{"corner_linear_half_pixel",
                                                       {1, 3, 5, 7},
                                                       {9, 4},
                                                       {2, 3},
                                                       rm::linear_corner,
                                                       rt::half_pixel,
                                                       rr::floor,
                                                       false},
                                           resize_case{"corner_linear_align_corners_rank_3",
                                                       {3, 4, 6},
                                                       {5, 7, 11},
                                                       {},
                                                       rm::linear_corner,
                                                       rt::align_corners,
                                                       rr::floor,
                                                       false},
                                           resize_case{"window_linear_asymmetric_up",
                                                       {1, 2, 4, 5},
                                                       {9, 10},
                                                       {2, 3},
                                                       rm::linear_window,
                                                       rt::asymmetric,
                                                       rr::floor,
                                                       false},
                                           resize_case{"window_linear_antialias_down",
                                                       {1, 2, 16, 13},
                                                       {5, 6},
                                                       {2, 3},
                                                       rm::linear_window,
                                                       rt::half_pixel,
                                                       rr::floor,
                                                       true},
                                           resize_case{"cubic_half_pixel_up",
                                                       {1, 2, 5, 6},
                                                       {11, 13},
                                                       {2, 3},
                                                       rm::cubic,
                                                       rt::half_pixel,
                                                       rr::floor,
                                                       false},
                                           resize_case{"cubic_align_corners_down",
                                                       {2, 1, 12, 9},
                                                       {5, 4},
                                                       {2, 3},
                                                       rm::cubic,
                                                       rt::align_corners,
                                                       rr::floor,
                                                       false}),
                         [](const ::testing::TestParamInfo<resize_case>& info) {
                           return std::string(info.param.name);
                         });

// ---- padding ----

struct pad_case {
  const char* name;
  core::static_shape in;
  // One entry per axis in each list. A negative entry cuts that many elements off instead of
  // adding them.
  std::vector<std::int64_t> begins, ends;
  ops::pad_fill_mode mode;
};

std::ostream& operator<<(std::ostream& os, const pad_case& c) { return os << c.name; }

class PadModes : public ::testing::TestWithParam<pad_case> {};

// Padding moves elements without computing on them, so the tolerance is 0 in all modes.
TEST_P(PadModes, GiveTheHostEvaluationsBitsOnOneThreadAndOnFour) {
  const pad_case& c = GetParam();
  const std::uint64_t rank = c.in.size();
  auto data = parameter(core::element_type_f32, c.in);
  const auto begins =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{rank}, c.begins);
  const auto ends =
      std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{rank}, c.ends);
  // The fill lies outside the range from -2 to 2 of the data, so a filled element cannot pass for
  // a copied one. The node takes it in each mode, though it is the constant mode that shows it.
  const auto fill = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                           std::vector<float>{2.5f});
  const auto node = std::make_shared<ops::padding_op_later_version>(
      data->output_port(0), begins->output_port(0), ends->output_port(0), fill->output_port(0), c.mode);
  const std::vector<float> x = testing::uniform_floats(count_of(c.in), -2.0f, 2.0f, 31);
  // The pads and the fill are passed again as tensors, the fill as a scalar with the empty shape.
  const tensor_list want =
      host_evaluation_of(*node, {f32(x, c.in), i64(c.begins, {rank}), i64(c.ends, {rank}), f32({2.5f}, {})});
  for (const int threads : {1, 4}) {
    const tensor_list got = run_node(node, {data}, {f32(x, c.in)}, threads);
    EXPECT_EQ(core::tensor_handle_shape(got[0]), core::tensor_handle_shape(want[0]));
    expect_near_values(floats_of(got[0]), widened(floats_of(want[0])), 0.0,
                       "on " + std::to_string(threads) + " threads");
  }
}

using pm = ops::pad_fill_mode;
// Each output extent is begin + input + end. The edge case turns {2, 3, 5, 4} into {3, 4, 6, 7},
// where the second axis gains 2 and loses 1. Reflection leaves out the border element, so 9
// elements allow at most 8 in front, which the last case uses in full; the symmetric mode repeats
// the border and may pad by the whole extent, as 3 of 3 and 4 of 4 do here.
INSTANTIATE_TEST_SUITE_P(
    Modes, PadModes,
    ::testing::Values(pad_case{"reflect_spatial", {1, 3, 6, 7}, {0, 0, 3, 2}, {0, 0, 1, 3}, pm::reflect},
                      pad_case{"symmetric_every_axis", {2, 3, 4}, {1, 3, 4}, {2, 0, 1}, pm::symmetric},
                      pad_case{"edge_with_a_crop", {2, 3, 5, 4}, {0, 2, -1, 3}, {1, -1, 2, 0}, pm::edge},
                      pad_case{"constant_rows_and_crops", {3, 4, 5}, {1, -1, 2}, {0, 2, -2}, pm::constant},
                      pad_case{"reflect_of_a_vector", {9}, {8}, {5}, pm::reflect}),
    [](const ::testing::TestParamInfo<pad_case>& info) { return std::string(info.param.name); });

// A reflection wider than the data, known only when the model runs, is refused as the host
// evaluation refuses it.
TEST(PadModes, AReflectionWiderThanTheDataIsAnError) {
  auto data = parameter(core::element_type_f32, {1, 4});
  // The begin pads are a parameter, so their values reach the kernel with the feeds and cannot be
  // checked while the plan is built.
  auto begins = parameter(core::element_type_i64, {2});
  const auto ends = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                           std::vector<std::int64_t>{0, 0});
  const auto node = std::make_shared<ops::padding_op_later_version>(
      data->output_port(0), begins->output_port(0), ends->output_port(0), pm::reflect);
  // Three elements in front of 1, 2, 3, 4 mirror around the 1 without repeating it and give 4, 3,
  // 2. This is the widest reflection four elements allow.
  const tensor_list fits = run_node(node, {data, begins}, {f32({1, 2, 3, 4}, {1, 4}), i64({0, 3}, {2})}, 1);
  EXPECT_EQ(floats_of(fits[0]), (std::vector<float>{4, 3, 2, 1, 2, 3, 4}));
  // Four in front would need a fifth element. The run above built the same model and succeeded, so
  // the exception comes from the pad values and not from the construction.
  EXPECT_THROW(run_node(node, {data, begins}, {f32({1, 2, 3, 4}, {1, 4}), i64({0, 4}, {2})}, 1),
               std::exception);
}

// ---- normalisations ----

struct mvn_case {
  const char* name;
  core::static_shape in;
  // May count from the end, as the {-1} of the layer case does.
  std::vector<std::int64_t> axes;
  // When false the mean is subtracted and the division by the deviation is left out.
  bool scale;
  // Inside the root the divisor is sqrt(variance + epsilon), outside it is sqrt(variance) +
  // epsilon. For a variance of 1 and the epsilon of 1e-3 used below these are about 1.0005 and
  // 1.001.
  ops::epsilon_placement placement;
};

std::ostream& operator<<(std::ostream& os, const mvn_case& c) { return os << c.name; }

class MeanVarianceNormalisation : public ::testing::TestWithParam<mvn_case> {};

TEST_P(MeanVarianceNormalisation, AgreesWithTheHostEvaluationOnOneThreadAndOnFour) {
  const mvn_case& c = GetParam();
  auto data = parameter(core::element_type_f32, c.in);
  const auto axes = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                           core::static_shape{c.axes.size()}, c.axes);
  // The epsilon is large on purpose of the comparison: the two placements then differ by some
  // 5e-4, far above the tolerance of 1e-5, so a kernel that mixed them up would fail.
  const auto node = std::make_shared<ops::mean_variance_norm_op>(data->output_port(0), axes->output_port(0),
                                                                 c.scale, 1e-3f, c.placement);
  // An offset the mean must take away, so that a variance by squares alone would show.
  std::vector<float> x = testing::uniform_floats(count_of(c.in), -2.0f, 2.0f, 41);
  for (float& v : x) v += 3.0f;
  const tensor_list want = host_evaluation_of(*node, {f32(x, c.in), i64(c.axes, {c.axes.size()})});
  for (const int threads : {1, 4}) {
    const tensor_list got = run_node(node, {data}, {f32(x, c.in)}, threads);
    expect_near_values(floats_of(got[0]), widened(floats_of(want[0])), 1e-5,
                       "on " + std::to_string(threads) + " threads");
  }
}

// The normalised slices differ in size and place: 9 * 11 = 99 values per channel, 50 along the
// last axis, 60 over all channels of a batch item, and values lying 15 apart when the leading axis
// is reduced.
INSTANTIATE_TEST_SUITE_P(
    Axes, MeanVarianceNormalisation,
    ::testing::Values(
        mvn_case{"instance_inside_sqrt", {2, 5, 9, 11}, {2, 3}, true, ops::epsilon_placement::inside_sqrt},
        mvn_case{"layer_outside_sqrt", {3, 4, 50}, {-1}, true, ops::epsilon_placement::outside_sqrt},
        mvn_case{"across_channels_centred_only",
                 {2, 3, 4, 5},
                 {1, 2, 3},
                 false,
                 ops::epsilon_placement::inside_sqrt},
        mvn_case{"leading_axis_by_the_host_evaluation",
                 {4, 3, 5},
                 {0},
                 true,
                 ops::epsilon_placement::inside_sqrt}),
    [](const ::testing::TestParamInfo<mvn_case>& info) { return std::string(info.param.name); });

// The wanted values are computed here in double from the definition, without the host evaluation.
TEST(GroupNormalisation, AgreesWithTheEquationsOnOneThreadAndOnFour) {
  const core::static_shape shape{2, 6, 5, 7};
  // These follow from the shape: 6 channels of 5 * 7 = 35 elements each. A change of the shape
  // must be carried over to them, and the group count again to the node's constructor.
  const std::uint64_t groups = 3, channels = 6, inner = 35;
  const double epsilon = 1e-4;
  auto data = parameter(core::element_type_f32, shape), scale = parameter(core::element_type_f32, {channels}),
       bias = parameter(core::element_type_f32, {channels});
  const auto node = std::make_shared<ops::group_normalization_op>(data->output_port(0), scale->output_port(0),
                                                                  bias->output_port(0), 3, epsilon);
  std::vector<float> x = testing::uniform_floats(count_of(shape), -2.0f, 2.0f, 51);
  for (float& v : x) v += 1.5f;
  const std::vector<float> s = testing::uniform_floats(channels, 0.5f, 1.5f, 52),
                           b = testing::uniform_floats(channels, -1.0f, 1.0f, 53);
  std::vector<double> want(x.size());
  // Two channels of 35 elements make 70 values per group. As the channels of a group lie next to
  // each other, group g is the contiguous range that starts at g * 70.
  const std::uint64_t per_group = channels / groups * inner;
  // The index runs over the groups of all batch items in one go, 2 * 3 = 6 in total, so g % groups
  // is the group within its item.
  for (std::uint64_t g = 0; g < shape[0] * groups; ++g) {
    double sum = 0, squares = 0;
    for (std::uint64_t i = 0; i < per_group; ++i) sum += x[g * per_group + i];
    const double mean = sum / per_group;
    // The variance takes a second pass over the group, since the mean must be known first.
    for (std::uint64_t i = 0; i < per_group; ++i)
      squares += (x[g * per_group + i] - mean) * (x[g * per_group + i] - mean);
    const double deviation = std::sqrt(squares / per_group + epsilon);
    for (std::uint64_t i = 0; i < per_group; ++i) {
      // Scale and bias are per channel although mean and deviation are per group. For g = 4 and i
      // = 40 the channel is (4 % 3) * 2 + 40 / 35 = 3, the second channel of the second group.
      const std::uint64_t channel = (g % groups) * (channels / groups) + i / inner;
      want[g * per_group + i] = (x[g * per_group + i] - mean) / deviation * s[channel] + b[channel];
    }
  }
  for (const int threads : {1, 4}) {
    const tensor_list got =
        run_node(node, {data, scale, bias}, {f32(x, shape), f32(s, {channels}), f32(b, {channels})}, threads);
    expect_near_values(floats_of(got[0]), want, 1e-5, "on " + std::to_string(threads) + " threads");
  }
}

// An instance normalisation as exported networks write it: the normalisation of the spatial axes,
// a product by one value per channel, a sum with one value per channel and a rectifier, each but
// the first optional. The plan runs them as one step, whose values equal to the bit those of the
// operations one after the other.
struct instance_tail_case {
  const char* name;
  core::static_shape in;
  // Negative axes count from the end, so {-2, -1} names the same last two axes in an input of any
  // rank.
  std::vector<std::int64_t> axes;
  core::static_shape scale;  // empty: no product
  core::static_shape shift;  // empty: no sum
  bool relu;
};

std::ostream& operator<<(std::ostream& os, const instance_tail_case& c) { return os << c.name; }

class InstanceNormalisationTail : public ::testing::TestWithParam<instance_tail_case> {};

// The wanted values are built up one operation at a time while the graph is put together, and then
// the plan of the whole graph is run against them.
TEST_P(InstanceNormalisationTail, RunsAsOneStepWithTheBitsOfTheOperationsOneAfterTheOther) {
  const instance_tail_case& c = GetParam();
  auto data = parameter(core::element_type_f32, c.in);
  const auto axes = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                           core::static_shape{c.axes.size()}, c.axes);
  const auto mvn = std::make_shared<ops::mean_variance_norm_op>(
      data->output_port(0), axes->output_port(0), true, 1e-5f, ops::epsilon_placement::inside_sqrt);
  std::vector<float> x = testing::uniform_floats(count_of(c.in), -2.0f, 2.0f, 61);
  for (float& v : x) v += 0.75f;
  // The chain, and its values as a plan without the fusion computes them: the normalisation by its
  // own kernel (whose agreement with the host evaluation MeanVarianceNormalisation checks), each
  // operation after it by its host evaluation on the value before it.
  std::vector<std::shared_ptr<graph::node_base>> chain{mvn};
  // A list of one tensor that holds the latest value of the chain. It starts empty in shape, and
  // the normalisation's kernel fills it.
  tensor_list value{
      core::tensor_handle_allocate(core::element_type_f32, {0}, core::make_default_allocator())};
  make_kernel(*mvn)->run(value, {f32(x, c.in), i64(c.axes, {c.axes.size()})}, kernel_context{});
  // Evaluates the node on the current value and then appends it, so that the value stays that of
  // the chain's last node. The node must already be connected to the previous end of the chain;
  // callers manage this because chain.back() is read while the argument is made, before the
  // append.
  const auto then = [&](const std::shared_ptr<graph::node_base>& node, const core::tensor_handle& other) {
    // An unset handle marks an operation with one input, as the rectifier is; otherwise the handle
    // is the tensor of the second input.
    value = core::handle_is_set(other) ? host_evaluation_of(*node, {value[0], other})
                                       : host_evaluation_of(*node, {value[0]});
    chain.push_back(node);
  };
  if (!c.scale.empty()) {
    const std::vector<float> w = testing::uniform_floats(count_of(c.scale), 0.5f, 1.5f, 62);
    const auto constant = std::make_shared<graph::constant_node>(core::element_type_f32, c.scale, w);
    // The same values go in twice: as the constant node the plan sees, and as the tensor the host
    // evaluation reads.
    then(ops::make_multiply_op(chain.back()->output_port(0), constant->output_port(0)), f32(w, c.scale));
  }
  if (!c.shift.empty()) {
    const std::vector<float> b = testing::uniform_floats(count_of(c.shift), -0.5f, 0.5f, 63);
    const auto constant = std::make_shared<graph::constant_node>(core::element_type_f32, c.shift, b);
    then(ops::make_element_wise_add_op(chain.back()->output_port(0), constant->output_port(0)),
         f32(b, c.shift));
  }
  if (c.relu) then(ops::make_rectify_op(chain.back()->output_port(0)), {});
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(chain.back()->output_port(0))}, {data}, "instance_norm");
  for (const int threads : {1, 4}) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    // Without the fusion the values could still agree, so the count of steps is what shows that
    // the operations were joined into one.
    EXPECT_EQ(plan->step_count(), 1u) << "on " << threads << " threads";
    plan_workspace workspace(*plan);
    tensor_list outputs(1);
    plan->run(workspace, {f32(x, c.in)}, outputs);
    // The vectors are compared for equal values, with no tolerance. A fused step that rounds
    // differently, for example by contracting the product and the sum into one operation, would
    // fail here.
    EXPECT_EQ(floats_of(outputs[0]), floats_of(value[0])) << "on " << threads << " threads";
  }
}

// Shapes align from the right when they broadcast, so {1, 5, 1, 1} and {5, 1, 1} both put their 5
// values on the channel axis of a 4-axis input, and {3, 1, 1, 1} puts its 3 on axis 1 of a 5-axis
// input. The last case has one value for all channels and neither product nor rectifier.
INSTANTIATE_TEST_SUITE_P(
    Tails, InstanceNormalisationTail,
    ::testing::Values(
        instance_tail_case{"scale_shift_relu", {2, 5, 9, 11}, {2, 3}, {1, 5, 1, 1}, {5, 1, 1}, true},
        instance_tail_case{
            "scale_and_shift", {1, 3, 4, 6, 5}, {-2, -1}, {3, 1, 1, 1}, {1, 3, 1, 1, 1}, false},
        instance_tail_case{"one_shift_for_all", {2, 4, 7, 3}, {2, 3}, {}, {1}, false}),
    [](const ::testing::TestParamInfo<instance_tail_case>& info) { return std::string(info.param.name); });

// A plain test may carry the name of the parameterised suite, since the instances of that suite
// are registered with their prefix, as Tails/InstanceNormalisationTail.
TEST(InstanceNormalisationTail, AShiftOfOtherValuesThanOnePerChannelStaysAStepOfItsOwn) {
  const core::static_shape shape{1, 3, 4, 5};
  auto data = parameter(core::element_type_f32, shape);
  const auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                           std::vector<std::int64_t>{2, 3});
  const auto mvn = std::make_shared<ops::mean_variance_norm_op>(
      data->output_port(0), axes->output_port(0), true, 1e-5f, ops::epsilon_placement::inside_sqrt);
  // One value per column: no channel's shift.
  const auto columns = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{5},
                                                              std::vector<float>{1, 2, 3, 4, 5});
  const auto shift = ops::make_element_wise_add_op(mvn->output_port(0), columns->output_port(0));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(shift->output_port(0))}, {data}, "column_shift");
  // Two steps are the normalisation and the sum. The model is built but not run, as the question
  // is how the plan divides it.
  EXPECT_EQ(execution_plan::build(model)->step_count(), 2u);
}

// ---- data movement of detection heads ----

struct concat_case {
  const char* name;
  // The shapes must agree on all axes but the one that is joined.
  std::vector<core::static_shape> inputs;
  // May be negative and then counts from the end.
  std::int64_t axis;
};

std::ostream& operator<<(std::ostream& os, const concat_case& c) { return os << c.name; }

class HeadConcatenation : public ::testing::TestWithParam<concat_case> {};

TEST_P(HeadConcatenation, GivesTheHostEvaluationsBitsOnOneThreadAndOnFourWithoutHostEvaluation) {
  const concat_case& c = GetParam();
  graph::parameter_list parameters;
  graph::output_port_list ports;
  tensor_list feeds;
  // Parameters, ports and feeds are filled in the same order, so that input k of the node,
  // parameter k of the model and feed k belong together.
  for (std::size_t k = 0; k < c.inputs.size(); ++k) {
    parameters.push_back(parameter(core::element_type_f32, c.inputs[k]));
    ports.push_back(parameters.back()->output_port(0));
    feeds.push_back(f32(testing::uniform_floats(count_of(c.inputs[k]), -3.0f, 3.0f, 81 + k), c.inputs[k]));
  }
  const auto node = ops::make_concatenation_op(ports, c.axis);
  const tensor_list want = host_evaluation_of(*node, feeds);
  for (const int threads : {1, 4}) {
    const tensor_list got = run_node(node, parameters, feeds, threads);
    EXPECT_EQ(core::tensor_handle_shape(got[0]), core::tensor_handle_shape(want[0]));
    EXPECT_EQ(floats_of(got[0]), floats_of(want[0])) << "on " << threads << " threads";
  }
  // run_node keeps its plan to itself, so a second model is made around the same node to ask its
  // plan about the steps.
  graph::result_list results{graph::make_result_node(node->output_port(0))};
  const auto model = graph::model::construct_results_parameters(results, parameters, "concat");
  // An empty list shows that the runs above used a kernel of the operation's own. Otherwise the
  // comparison would have set the host evaluation against itself.
  EXPECT_EQ(execution_plan::build(model)->host_evaluated_steps(), std::vector<std::string>{});
}

// The first case joins 24 + 6 + 150 into {1, 180, 4}; with one batch item each input is a single
// run of bytes. The second joins 5 + 2 + 1 into {2, 3, 8}, so the inputs alternate in each of the
// 6 rows. The last has an input without elements, which must add nothing to the {2, 4, 3} that
// comes out.
INSTANTIATE_TEST_SUITE_P(
    Axes, HeadConcatenation,
    ::testing::Values(concat_case{"anchors_of_three_levels", {{1, 24, 4}, {1, 6, 4}, {1, 150, 4}}, 1},
                      concat_case{"last_axis_of_a_batch", {{2, 3, 5}, {2, 3, 2}, {2, 3, 1}}, -1},
                      concat_case{"first_axis", {{2, 3, 5}, {1, 3, 5}}, 0},
                      concat_case{"an_empty_input", {{2, 0, 3}, {2, 4, 3}}, 1}),
    [](const ::testing::TestParamInfo<concat_case>& info) { return std::string(info.param.name); });

TEST(HeadReshape, AModelOutputOfAReshapeCopiesItsInputsBytes) {
  const core::static_shape shape{2, 5, 6};
  auto data = parameter(core::element_type_f32, shape);
  // The target keeps the number of elements: 2 * 30 = 2 * 5 * 6 = 60.
  const auto target = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                             std::vector<std::int64_t>{2, 30});
  const auto node = ops::make_shape_reinterpret_op(data->output_port(0), target->output_port(0), false);
  const std::vector<float> x = testing::uniform_floats(count_of(shape), -1.0f, 1.0f, 91);
  for (const int threads : {1, 4}) {
    // The reshape feeds the model's result directly, so the elements must arrive in the output
    // tensor in their old order under the new shape.
    const tensor_list got = run_node(node, {data}, {f32(x, shape)}, threads);
    EXPECT_EQ(core::tensor_handle_shape(got[0]), (core::static_shape{2, 30}));
    EXPECT_EQ(floats_of(got[0]), x) << "on " << threads << " threads";
  }
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(node->output_port(0))}, {data}, "reshape");
  // The copy has to come from a kernel of the plan, not from the node's host evaluation.
  EXPECT_EQ(execution_plan::build(model)->host_evaluated_steps(), std::vector<std::string>{});
}

// The plan's list of the steps that run their node's host evaluation: a channel interleave (which
// only moves elements) has no kernel of its own; a normalisation has.
TEST(HostEvaluatedSteps, NameTheStepsWithoutAKernelOfTheirOwn) {
  const core::static_shape shape{1, 4, 2, 3};
  auto data = parameter(core::element_type_f32, shape);
  const auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                           std::vector<std::int64_t>{2, 3});
  const auto mvn = std::make_shared<ops::mean_variance_norm_op>(
      data->output_port(0), axes->output_port(0), true, 1e-5f, ops::epsilon_placement::inside_sqrt);
  // The list of steps shows given names, so both nodes get one here and the expected text does not
  // depend on generated names.
  mvn->set_given_name("normal");
  const auto alone = graph::model::construct_results_parameters(
      {graph::make_result_node(mvn->output_port(0))}, {data}, "kernels_only");
  // The normalisation alone gives an empty list. This is the baseline that lets the next check put
  // its entry down to the interleave.
  EXPECT_EQ(execution_plan::build(alone)->host_evaluated_steps(), std::vector<std::string>{});

  const auto interleave = std::make_shared<ops::group_interleave_op>(mvn->output_port(0), 1, 2);
  interleave->set_given_name("interleave");
  const auto both = graph::model::construct_results_parameters(
      {graph::make_result_node(interleave->output_port(0))}, {data}, "with_interleave");
  const auto plan = execution_plan::build(both);
  // An entry is the given name followed by the operation's type and opset in brackets, compared as
  // a whole, so a change to that format must be made here too. The normalisation is part of this
  // model as well and must not appear.
  EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{"interleave (shuffle_channels, opset1)"});
  // The list names the step; the step still computes.
  plan_workspace workspace(*plan);
  tensor_list outputs(1);
  std::vector<float> x(count_of(shape));
  // The values cycle from -2 to 4. Each channel has 6 elements, one fewer than the cycle, so no
  // channel is constant and the channels differ from one another.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 2.0f;
  plan->run(workspace, {f32(x, shape)}, outputs);
  // The interleave reorders channels and keeps the extents, so the output must have the shape of
  // the input.
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), shape);
}

}  // namespace
}  // namespace inferium::compute
