// The compute floor's reduction, softmax, pooling, activation and resize kernels on one thread: each kernel
// run through an execution plan of a one-op model on caller memory ("plan"), beside the oneDNN primitive of
// the same work called directly ("onednn") and beside PyTorch or numpy, timed by bench/torch_kernels2.py in
// the same run ("torch", "numpy"; skipped where the library is not installed for /usr/bin/python3) and
// reported as manual time, the best of the script's repeats. oneDNN, as Debian builds it, threads through
// OpenMP: the program sets one OpenMP thread. The plain-layout max pooling of an image's three channels runs
// on eight threads too (its entries end in "/t8"), all three columns at that count: the plan's kernel splits
// its rows over as many OpenMP threads as the count of the benchmark's thread gives it.
//   bench_compute_kernels2 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"

namespace {

using namespace inferium;

// Dynamic initialisation runs this before main, on the thread that later runs the benchmarks.
// omp_set_num_threads changes the count of the calling thread only, so it has to happen there.
const bool one_thread = [] {
  omp_set_num_threads(1);
  return true;
}();

// The product starts at 1, so an empty shape counts as one element and a zero length gives 0. {1,
// 64, 112, 112} gives 802816.
std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// Serves both as part of a benchmark's name and as one argument of the script's command line. It
// holds no spaces, so the shell doesn't split it: {1, 3, 512, 512} becomes "1,3,512,512".
std::string joined(const core::static_shape& shape) {
  std::string s;
  for (std::uint64_t d : shape) s += (s.empty() ? "" : ",") + std::to_string(d);
  return s;
}

// A repeating ramp from 0.00 to 9.99 in steps of 0.01: element 1234 is 2.34. It depends on the
// index alone, so the plan and oneDNN columns read the same input.
std::vector<float> filled(std::uint64_t n) {
  std::vector<float> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 100.0f;
  return v;
}

// Describes a dense row-major f32 layout. Giving the strides, rather than a free choice of format,
// holds oneDNN to the memory order the caller's vectors have.
dnnl::memory::desc plain(const core::static_shape& shape) {
  const dnnl::memory::dims dims(shape.begin(), shape.end());
  dnnl::memory::dims strides(dims.size(), 1);
  // Walks from the last axis back to axis 1, each stride being the one after it times that axis's
  // length. {1, 64, 112, 112} gives 802816, 12544, 112, 1. The test comes before the decrement, so
  // a shape of one axis or none skips the body and the unsigned index never indexes below 0.
  for (std::size_t a = dims.size(); a-- > 1;) strides[a - 1] = strides[a] * dims[a];
  return dnnl::memory::desc(dims, dnnl::memory::data_type::f32, strides);
}

// Runs the one-op model of `op` (one f32 input of `in_shape`) through a plan.
void run_plan(benchmark::State& state, const std::shared_ptr<graph::graph_input_node>& input,
              const graph::node_ptr& op, const core::static_shape& in_shape) {
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "bench");
  // Building the plan and its workspace stays outside the timed loop, so the iterations measure
  // runs only, all on the same workspace.
  auto plan = compute::execution_plan::build(model);
  compute::plan_workspace workspace(*plan);
  // The output length comes from the shape the op reports, so that shape has to be fully static;
  // input_of gives the op a static input for this reason.
  const core::static_shape out_shape = core::partial_shape_to_lengths(op->output_partial_shape(0));
  // These vectors own the storage that the wrapped tensors below refer to, so they have to live
  // until the last run.
  std::vector<float> x = filled(count_of(in_shape)), y(count_of(out_shape));
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, in_shape, x.data())};
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
  for (auto _ : state) {
    plan->run(workspace, inputs, outputs);
    // Makes the result pointer escape, so the compiler can't treat the output as unused.
    benchmark::DoNotOptimize(y.data());
  }
}

// Runs a primitive that needs just one source and one destination. Both descriptors must be dense
// f32, because the buffers are sized from them. Softmax and the activations pass one descriptor
// twice but still get two separate buffers, so they don't run in place.
void run_primitive(benchmark::State& state, const dnnl::primitive& primitive, const dnnl::engine& engine,
                   const dnnl::memory::desc& src, const dnnl::memory::desc& dst) {
  dnnl::stream stream(engine);
  // get_size is in bytes; for the layouts made by plain() the division gives exactly the element
  // count.
  std::vector<float> x = filled(src.get_size() / sizeof(float)), y(dst.get_size() / sizeof(float));
  dnnl::memory a(src, engine, x.data()), b(dst, engine, y.data());
  const std::unordered_map<int, dnnl::memory> args{{DNNL_ARG_SRC, a}, {DNNL_ARG_DST, b}};
  for (auto _ : state) {
    primitive.execute(stream, args);
    // execute may return before the work is done on some runtimes, so the wait belongs inside the
    // timed iteration.
    stream.wait();
    benchmark::DoNotOptimize(y.data());
  }
}

// OpenMP's count on the benchmark's thread while it lives; one thread again at its end.
struct thread_count_scope {
  explicit thread_count_scope(int threads) { omp_set_num_threads(threads); }
  // Sets the count to 1 rather than to the value found at construction, so scopes must not be
  // nested. Without this, entries that run later on the same thread would inherit the larger
  // count.
  ~thread_count_scope() { omp_set_num_threads(1); }
};

// Runs the script once through the shell and reports the number it prints as the time of each
// iteration. The benchmark must be registered with UseManualTime, otherwise the value set here
// isn't the one reported.
void run_python(benchmark::State& state, const std::string& arguments, int threads = 1) {
  // INFERIUM_BENCH_SOURCE_DIR must expand to a string literal, since it is joined to its
  // neighbours at compile time.
  const std::string command = "/usr/bin/python3 " INFERIUM_BENCH_SOURCE_DIR "/torch_kernels2.py --threads " +
                              std::to_string(threads) + " " + arguments;
  // A negative value marks failure; the script's own times can't be below zero.
  double seconds = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    // Reads the first number on standard output, in seconds.
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    // pclose also waits for the child. A non-zero status discards a number already read, which
    // covers a script that fails after printing and a shell that can't find the interpreter.
    if (pclose(p) != 0) seconds = -1;
  }
  if (seconds < 0) {
    state.SkipWithError(("the script did not run: " + command).c_str());
    return;
  }
  // The same time goes to each iteration, so the reported mean equals the script's figure however
  // many iterations the library picks.
  for (auto _ : state) state.SetIterationTime(seconds);
}

std::shared_ptr<graph::graph_input_node> input_of(const core::static_shape& shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
}

// ---- softmax

void register_softmax(const core::static_shape& shape, int axis) {
  const std::string name = "softmax/" + joined(shape) + "/axis" + std::to_string(axis);
  // The closures run long after this function has returned, so they capture by copy; references to
  // shape or axis would dangle by then.
  benchmark::RegisterBenchmark((name + "/plan").c_str(), [=](benchmark::State& s) {
    auto input = input_of(shape);
    run_plan(s, input, ops::make_normalized_exponential_op_v2(input->output_port(0), axis), shape);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/onednn").c_str(), [=](benchmark::State& s) {
    dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    const dnnl::memory::desc md = plain(shape);
    // The accurate algorithm gives the softmax itself, not its logarithm. One descriptor serves
    // source and destination because the shape doesn't change.
    dnnl::softmax_v2_forward p(dnnl::softmax_v2_forward::primitive_desc(
        dnnl::softmax_v2_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::softmax_accurate,
                                       md, md, axis),
        engine));
    run_primitive(s, p, engine, md, md);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/torch").c_str(),
                               [=](benchmark::State& s) {
                                 run_python(s, "torch softmax " + joined(shape) + " " + std::to_string(axis));
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// ---- reductions

void register_reduction(const char* kind, const core::static_shape& shape, std::int64_t axis) {
  // kind must be "sum", "mean" or "max". The plan column picks its op by exact match and the
  // script receives the word as it stands.
  const std::string name =
      std::string("reduce_") + kind + "/" + joined(shape) + "/axis" + std::to_string(axis);
  // Copied into a string so that the closures compare text; with the captured pointer, == would
  // compare addresses.
  const std::string what = kind;
  benchmark::RegisterBenchmark((name + "/plan").c_str(), [=](benchmark::State& s) {
    auto input = input_of(shape);
    // The axes are an input of the reduction op, not an attribute, so even a single axis is passed
    // as a one-element i64 constant.
    auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                       std::vector<std::int64_t>{axis});
    graph::node_ptr op;
    if (what == "sum") op = ops::make_sum_reduction_op(input->output_port(0), axes->output_port(0), false);
    if (what == "mean") op = ops::make_mean_reduction_op(input->output_port(0), axes->output_port(0), false);
    if (what == "max") op = ops::make_reduce_max_op(input->output_port(0), axes->output_port(0), false);
    run_plan(s, input, op, shape);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/onednn").c_str(), [=](benchmark::State& s) {
    dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    core::static_shape out = shape;
    // oneDNN has no axis argument for reductions: it reduces the axes whose destination length is
    // 1 where the source's is larger. The rank must stay the same, so {64, 1024, 1024} over axis 1
    // becomes {64, 1, 1024}.
    out[static_cast<std::size_t>(axis)] = 1;
    const dnnl::algorithm algorithm = what == "sum"    ? dnnl::algorithm::reduction_sum
                                      : what == "mean" ? dnnl::algorithm::reduction_mean
                                                       : dnnl::algorithm::reduction_max;
    const dnnl::memory::desc src = plain(shape), dst = plain(out);
    // The two zeros are the power and epsilon of the norm reductions; sum, mean and max don't use
    // them.
    dnnl::reduction p(
        dnnl::reduction::primitive_desc(dnnl::reduction::desc(algorithm, src, dst, 0.0f, 0.0f), engine));
    run_primitive(s, p, engine, src, dst);
  })->Unit(benchmark::kMillisecond);
  for (const char* backend : {"numpy", "torch"}) {
    // A string, so that the + in the arguments below joins text; two character pointers can't be
    // added.
    const std::string b = backend;
    benchmark::RegisterBenchmark((name + "/" + b).c_str(),
                                 [=](benchmark::State& s) {
                                   run_python(
                                       s, b + " " + what + " " + joined(shape) + " " + std::to_string(axis));
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// ---- pooling: square windows, equal paddings, floor rounding; average pooling counts padding

void register_pool(bool max, const core::static_shape& shape, std::uint64_t k, std::uint64_t stride,
                   std::uint64_t pad, int threads = 1) {
  const std::string kind = max ? "max_pool" : "avg_pool";
  // The thread count appears only when it isn't 1, for example "max_pool/1,3,512,512/k2s2p0/t8",
  // which keeps that entry apart from its one-thread twin.
  const std::string name = kind + "/" + joined(shape) + "/k" + std::to_string(k) + "s" +
                           std::to_string(stride) + "p" + std::to_string(pad) +
                           (threads == 1 ? "" : "/t" + std::to_string(threads));
  const std::vector<std::uint64_t> ks{k, k}, ss{stride, stride}, ps{pad, pad};
  core::static_shape out = shape;
  // Only the two spatial axes shrink, and the integer division does the floor rounding: 112 with k
  // 3, stride 2, pad 1 gives (112 + 2 - 3) / 2 + 1 = 56. The arithmetic is unsigned, so k must not
  // exceed the padded length.
  for (std::size_t a = 2; a < 4; ++a) out[a] = (shape[a] + 2 * pad - k) / stride + 1;
  benchmark::RegisterBenchmark((name + "/plan").c_str(), [=](benchmark::State& s) {
    // Declared first, so the count holds while the plan is built and run, and is reset when the
    // closure returns.
    const thread_count_scope count(threads);
    auto input = input_of(shape);
    // Both branches are converted to node_ptr so that the conditional has a single type.
    graph::node_ptr op = max ? graph::node_ptr(ops::make_max_pool_op(input->output_port(0), ss, ps, ps, ks))
                             : graph::node_ptr(ops::make_average_pool_op_v1(
                                   input->output_port(0), ss, ps, ps, ks, false,
                                   ops::pool_rounding_type::floor, ops::padding_mode::explicit_pads));
    run_plan(s, input, op, shape);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/onednn").c_str(), [=](benchmark::State& s) {
    const thread_count_scope count(threads);
    dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    const dnnl::memory::desc src = plain(shape), dst = plain(out);
    // oneDNN's dimensions are signed 64-bit, and the braced lists below don't accept a narrowing
    // conversion from unsigned values.
    const auto d = static_cast<std::int64_t>(k), st = static_cast<std::int64_t>(stride),
               p = static_cast<std::int64_t>(pad);
    // The {0, 0} is the dilation, which oneDNN counts from zero: 0 means the window's elements are
    // adjacent.
    dnnl::pooling_v2_forward prim(dnnl::pooling_v2_forward::primitive_desc(
        dnnl::pooling_v2_forward::desc(
            dnnl::prop_kind::forward_inference,
            max ? dnnl::algorithm::pooling_max : dnnl::algorithm::pooling_avg_include_padding, src, dst,
            {st, st}, {d, d}, {0, 0}, {p, p}, {p, p}),
        engine));
    run_primitive(s, prim, engine, src, dst);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/torch").c_str(),
                               [=](benchmark::State& s) {
                                 // The script is a separate process that the OpenMP setting here
                                 // doesn't reach, so its count travels as an argument.
                                 run_python(s,
                                            "torch " + kind + " " + joined(shape) + " " + std::to_string(k) +
                                                " " + std::to_string(stride) + " " + std::to_string(pad),
                                            threads);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// ---- activations

void register_activation(const std::string& kind, const core::static_shape& shape) {
  // kind must be one of the four names matched below; any other leaves the plan column without an
  // op to run.
  const std::string name = kind + "/" + joined(shape);
  benchmark::RegisterBenchmark((name + "/plan").c_str(), [=](benchmark::State& s) {
    auto input = input_of(shape);
    const graph::output_port x = input->output_port(0);
    graph::node_ptr op;
    if (kind == "relu") op = ops::make_rectify_op(x);
    if (kind == "sigmoid") op = ops::make_logistic_op(x);
    if (kind == "tanh") op = ops::make_hyperbolic_tangent_op(x);
    if (kind == "gelu") op = ops::make_gaussian_error_linear_op_v7(x);
    run_plan(s, input, op, shape);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/onednn").c_str(), [=](benchmark::State& s) {
    dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    const dnnl::memory::desc md = plain(shape);
    // The last branch takes whatever the tests before it didn't match. It selects the erf form of
    // GELU, not the tanh approximation.
    const dnnl::algorithm algorithm = kind == "relu"      ? dnnl::algorithm::eltwise_relu
                                      : kind == "sigmoid" ? dnnl::algorithm::eltwise_logistic
                                      : kind == "tanh"    ? dnnl::algorithm::eltwise_tanh
                                                          : dnnl::algorithm::eltwise_gelu_erf;
    // The zeros are alpha and beta. For relu alpha is the slope below zero, so 0 gives the plain
    // function; the other three ignore both.
    dnnl::eltwise_forward p(dnnl::eltwise_forward::primitive_desc(
        dnnl::eltwise_forward::desc(dnnl::prop_kind::forward_inference, algorithm, md, 0.0f, 0.0f), engine));
    run_primitive(s, p, engine, md, md);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      (name + "/torch").c_str(),
      [=](benchmark::State& s) { run_python(s, "torch " + kind + " " + joined(shape)); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// ---- linear resize of the spatial axes over half-pixel centres, by an integral scale

void register_resize(const core::static_shape& shape, std::uint64_t scale) {
  const std::string name = "resize_linear/" + joined(shape) + "/x" + std::to_string(scale);
  core::static_shape out = shape;
  // Batch and channel lengths stay as they are: {1, 3, 512, 512} by 2 becomes {1, 3, 1024, 1024}.
  for (std::size_t a = 2; a < out.size(); ++a) out[a] *= scale;
  benchmark::RegisterBenchmark((name + "/plan").c_str(), [=](benchmark::State& s) {
    auto input = input_of(shape);
    // The op takes a length for each axis, not just the spatial ones, so the constant has as many
    // elements as the shape has axes.
    auto sizes =
        std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{out.size()},
                                               std::vector<std::int64_t>(out.begin(), out.end()));
    auto scales = std::make_shared<graph::constant_node>(
        core::element_type_f32, core::static_shape{out.size()}, std::vector<float>(out.size(), 1.0f));
    ops::resize_attributes a;
    a.mode = ops::resize_mode::linear_corner;
    a.coordinate_transform = ops::resize_coordinate_transform::half_pixel;
    // One entry per axis, all zero: the input is resized without padding.
    a.padding_begin.assign(out.size(), 0);
    a.padding_end.assign(out.size(), 0);
    run_plan(s, input,
             std::make_shared<ops::resize_op_3>(input->output_port(0), sizes->output_port(0),
                                                scales->output_port(0), a),
             shape);
  })->Unit(benchmark::kMillisecond);
  // No oneDNN column: its linear resampling crashes on the plain layout in the version Debian ships.
  benchmark::RegisterBenchmark((name + "/torch").c_str(),
                               [=](benchmark::State& s) {
                                 // The script is given the scale, where the plan is given the
                                 // finished output lengths.
                                 run_python(
                                     s, "torch resize_linear " + joined(shape) + " " + std::to_string(scale));
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Registers everything before main, so the library finds the entries when it starts. Within this
// source unit it is initialised after one_thread, in order of definition.
const bool registered = [] {
  register_resize({1, 3, 512, 512}, 2);
  register_resize({1, 32, 128, 128}, 2);
  for (const char* kind : {"relu", "sigmoid", "tanh", "gelu"}) register_activation(kind, {1, 64, 112, 112});
  register_pool(true, {1, 64, 112, 112}, 3, 2, 1);
  register_pool(false, {1, 64, 112, 112}, 3, 2, 1);
  register_pool(true, {1, 3, 512, 512}, 2, 2, 0);
  // The same pooling as the line above, on eight threads, so the two can be compared directly.
  register_pool(true, {1, 3, 512, 512}, 2, 2, 0, 8);
  register_softmax({256, 1000}, 1);
  // Covers the outermost, middle and innermost axis, which read memory in different orders. The
  // input is 67108864 floats, or 256 MiB, far more than a core's private caches hold.
  for (std::int64_t axis : {0, 1, 2}) register_reduction("sum", {64, 1024, 1024}, axis);
  register_reduction("mean", {64, 1024, 1024}, 2);
  register_reduction("max", {64, 1024, 1024}, 1);
  register_reduction("max", {64, 1024, 1024}, 2);
  return true;
}();

}  // namespace
