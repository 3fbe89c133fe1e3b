// The pool that carries the parts of the kernels' loops during a crowded device run: a real kernel gives
// one thread's bits at every thread count, every part runs exactly once even while a worker is
// held back in a signal handler, loops inside parts run on their part's thread, a part's exception
// reaches the caller, and a forked child runs loops of its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/part_pool.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

// Runs `work` as a crowded device run of `threads` threads on the calling thread: on its whole
// share with short OpenMP waits, the runs whose loops the pool carries.
template <typename Work>
void in_run_of(int threads, const Work& work) {
  struct short_waits {
    short_waits() { shorten_openmp_waits(true); }
    ~short_waits() { shorten_openmp_waits(false); }
  } waits;
  const host::scoped_team_run team_run;
  const scoped_run_team team(threads);
  work();
}

// How often each of `items` items was visited by one loop of `parts` parts.
std::vector<int> visits_of_loop(std::int64_t items, std::int64_t parts) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(items));
  host::run_parts(items, parts, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) ++seen[static_cast<std::size_t>(i)];
  });
  std::vector<int> counts;
  for (const auto& s : seen) counts.push_back(s.load());
  return counts;
}

bool each_once(const std::vector<int>& counts) {
  for (int c : counts)
    if (c != 1) return false;
  return true;
}

TEST(PartPool, RowSoftmaxGivesOneThreadsBitsAtEveryThreadCount) {
  const core::static_shape shape{997, 61};
  std::vector<float> data = testing::uniform_floats(997 * 61, -8.0f, 8.0f, 11);
  std::vector<std::vector<float>> results;
  for (const int threads : {1, 4, 8}) {
    std::vector<float> y(data.size());
    std::thread runner([&] {
      const scoped_thread_count count(threads);
      auto input =
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
      auto op = ops::make_normalized_exponential_op_v2(input->output_port(0), 1);
      auto plan = execution_plan::build(graph::model::construct_results_parameters(
          {graph::make_result_node(op->output_port(0))}, {input}, "softmax"));
      plan_workspace workspace(*plan);
      in_run_of(threads, [&] {
        for (int repeat = 0; repeat < 3; ++repeat) {
          tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, shape, y.data())};
          plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data())},
                    out);
        }
        // The loops went to the thread's pool: its workers and the thread itself.
        EXPECT_EQ(host::pool_worker_count(), threads - 1);
      });
    });
    runner.join();
    results.push_back(y);
  }
  for (std::size_t k = 1; k < results.size(); ++k)
    EXPECT_EQ(std::memcmp(results[0].data(), results[k].data(), data.size() * sizeof(float)), 0)
        << "run " << k;
  // And they are the softmax, row by row in double precision.
  for (std::int64_t r = 0; r < 997; r += 37) {
    double top = -1e300, sum = 0;
    for (int c = 0; c < 61; ++c) top = std::max<double>(top, data[static_cast<std::size_t>(r * 61 + c)]);
    for (int c = 0; c < 61; ++c) sum += std::exp(data[static_cast<std::size_t>(r * 61 + c)] - top);
    for (int c = 0; c < 61; ++c) {
      const double want = std::exp(data[static_cast<std::size_t>(r * 61 + c)] - top) / sum;
      EXPECT_NEAR(results[0][static_cast<std::size_t>(r * 61 + c)], want, 1e-6 * std::max(want, 1e-3));
    }
  }
}

// A worker of the pool that a signal keeps in its handler until `release` is set.
std::atomic<bool> held{false};
std::atomic<bool> release{false};

void hold_here(int) {
  held.store(true);
  while (!release.load()) {
  }
}

TEST(PartPool, WorkerHeldInASignalHandlerHoldsUpNoCall) {
  in_run_of(4, [] {
    // The workers that ran parts of a first call.
    std::mutex lock;
    std::set<pthread_t> workers;
    const pthread_t caller = pthread_self();
    for (int attempt = 0; attempt < 200 && workers.empty(); ++attempt) {
      host::run_parts(64, 64, [&](std::int64_t, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (pthread_self() == caller) return;
        std::lock_guard<std::mutex> guard(lock);
        workers.insert(pthread_self());
      });
    }
    ASSERT_FALSE(workers.empty());
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = &hold_here;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    held.store(false);
    release.store(false);
    ASSERT_EQ(pthread_kill(*workers.begin(), SIGUSR1), 0);
    while (!held.load()) std::this_thread::yield();
    // With the worker held, calls still end, each part once; the other threads took its share.
    for (int call = 0; call < 200; ++call) {
      ASSERT_TRUE(each_once(visits_of_loop(1000, 8 + call % 5))) << "call " << call;
    }
    release.store(true);
    // Back from its handler, the late worker takes no part of an ended call.
    for (int call = 0; call < 200; ++call) ASSERT_TRUE(each_once(visits_of_loop(333, 4))) << "call " << call;
    sigaction(SIGUSR1, &before, nullptr);
  });
}

TEST(PartPool, LoopInsideAPartRunsOnThatPartsThreadInOrder) {
  in_run_of(4, [] {
    std::atomic<int> wrong_thread{0};
    std::atomic<int> out_of_order{0};
    std::vector<std::atomic<int>> seen(40 * 50);
    host::run_parts(40, 40, [&](std::int64_t outer, std::int64_t) {
      EXPECT_TRUE(host::in_pool_part());
      EXPECT_EQ(host::parallel_thread_count(), 4);
      const std::thread::id here = std::this_thread::get_id();
      std::int64_t last_end = 0;
      host::parallel_parts(50, 1, [&](std::int64_t begin, std::int64_t end) {
        if (std::this_thread::get_id() != here) ++wrong_thread;
        if (begin != last_end) ++out_of_order;
        last_end = end;
        for (std::int64_t i = begin; i < end; ++i) ++seen[static_cast<std::size_t>(outer * 50 + i)];
      });
    });
    EXPECT_EQ(wrong_thread.load(), 0);
    EXPECT_EQ(out_of_order.load(), 0);
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
    EXPECT_FALSE(host::in_pool_part());
  });
}

TEST(PartPool, FirstExceptionReachesTheCallerAfterEveryPart) {
  in_run_of(4, [] {
    for (int call = 0; call < 50; ++call) {
      std::atomic<int> ran{0};
      try {
        host::run_parts(16, 16, [&](std::int64_t begin, std::int64_t) {
          ++ran;
          if (begin % 5 == 2) throw std::runtime_error("part " + std::to_string(begin));
        });
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_TRUE(what == "part 2" || what == "part 7" || what == "part 12") << what;
      }
      EXPECT_EQ(ran.load(), 16);
    }
    // The pool goes on.
    EXPECT_TRUE(each_once(visits_of_loop(100, 7)));
  });
}

TEST(PartPool, CountChangeResizesThePoolAndAThreadEndsItsPool) {
  std::thread runner([] {
    for (const int threads : {3, 5, 2}) {
      in_run_of(threads, [&] {
        EXPECT_TRUE(each_once(visits_of_loop(500, 9)));
        EXPECT_EQ(host::pool_worker_count(), threads - 1);
      });
    }
  });
  runner.join();  // ends with its pool's workers joined
}

// The processors the calling thread may run on.
std::set<int> own_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof(set), &set), 0);
  std::set<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.insert(c);
  return cpus;
}

TEST(PartPool, TwoCrowdedRunsAtOnceHoldProcessorsOfTheirOwnAndGiveTheCallersBack) {
  constexpr int threads = 3;
  const std::set<int> before = own_processors();
  if (before.size() < 2 * threads) GTEST_SKIP() << "needs " << 2 * threads << " processors";
  std::atomic<int> inside{0};
  std::mutex lock;
  std::map<std::thread::id, std::set<int>> seen[2];  // each run's threads and the processors they ran on
  std::set<int> callers_inside[2], callers_after[2];
  auto run = [&](int r) {
    in_run_of(threads, [&] {
      {
        const host::scoped_pool_processors processors(threads);
        callers_inside[r] = own_processors();
        ++inside;
        while (inside.load() < 2) std::this_thread::yield();  // both runs hold their processors now
        for (int loop = 0; loop < 20; ++loop) {
          host::run_parts(8, 8, [&](std::int64_t, std::int64_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (std::chrono::steady_clock::now() < until) {
            }
            const std::lock_guard<std::mutex> guard(lock);
            seen[r][std::this_thread::get_id()].insert(::sched_getcpu());
          });
        }
        ++inside;
        while (inside.load() < 4) std::this_thread::yield();
      }
      callers_after[r] = own_processors();
    });
  };
  std::thread first(run, 0), second(run, 1);
  first.join();
  second.join();
  std::set<int> held[2];
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(callers_inside[r].size(), 1u);
    EXPECT_EQ(callers_after[r], before);
    for (const auto& [id, cpus] : seen[r]) {
      EXPECT_EQ(cpus.size(), 1u) << "a thread of run " << r << " moved";
      held[r].insert(cpus.begin(), cpus.end());
    }
    EXPECT_LE(seen[r].size(), static_cast<std::size_t>(threads));
    EXPECT_EQ(held[r].size(), seen[r].size()) << "two threads of run " << r << " shared a processor";
  }
  for (int c : held[0]) EXPECT_EQ(held[1].count(c), 0u) << "both runs ran on processor " << c;
}

#if defined(__SANITIZE_THREAD__)
#define INFERIUM_SKIP_FORK_CHILD_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INFERIUM_SKIP_FORK_CHILD_THREADS 1
#endif
#endif

TEST(PartPool, ForkedChildRunsLoopsOfItsOwn) {
#ifdef INFERIUM_SKIP_FORK_CHILD_THREADS
  GTEST_SKIP() << "the thread sanitizer ends a forked child that starts threads";
#else
  in_run_of(4, [] {
    ASSERT_TRUE(each_once(visits_of_loop(256, 8)));
    ASSERT_EQ(host::pool_worker_count(), 3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The parent's workers are not in this process.
      bool ok = host::pool_worker_count() == 0;
      for (int call = 0; call < 20; ++call) ok = ok && each_once(visits_of_loop(256, 8));
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(each_once(visits_of_loop(256, 8)));
  });
#endif
}

// A one-input model, built for 8 threads from its input by `last_of`, run quietly and then twice
// as a crowded run on the pool, its crowded runs packing one block of weights, once; every
// seventh value of both runs' results within rounding of the double `want`.
template <typename Last>
void expect_quiet_and_crowded_runs(const core::static_shape& in_shape, const std::vector<float>& x,
                                   const core::static_shape& out_shape, const std::vector<double>& want,
                                   const Last& last_of) {
  std::vector<float> quiet(want.size(), -1.0f), crowded(want.size(), -1.0f);
  std::thread runner([&] {
    const scoped_thread_count count(8);
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(in_shape));
    const graph::node_ptr last = last_of(input->output_port(0));
    auto plan = execution_plan::build(graph::model::construct_results_parameters(
        {graph::make_result_node(last->output_port(0))}, {input}, "crowded"));
    plan_workspace workspace(*plan);
    const auto run_into = [&](std::vector<float>& y) {
      tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, y.data())};
      plan->run(
          workspace,
          {core::tensor_handle_wrap_memory(core::element_type_f32, in_shape, const_cast<float*>(x.data()))},
          outputs);
    };
    dnnl_conv::packed_weights_cache& cache = dnnl_conv::packed_weights_cache::instance();
    run_into(quiet);
    const std::size_t held = cache.held_blocks();
    in_run_of(8, [&] {
      run_into(crowded);
      EXPECT_EQ(host::pool_worker_count(), 7);
      EXPECT_EQ(cache.held_blocks(), held + 1);
      run_into(crowded);
      EXPECT_EQ(cache.held_blocks(), held + 1);
    });
  });
  runner.join();
  for (std::size_t i = 0; i < want.size(); i += 7) {
    EXPECT_NEAR(quiet[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << i;
    EXPECT_NEAR(crowded[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << i;
  }
}

// expect_quiet_and_crowded_runs of a convolution by `filter` (of shape `filter_shape`), of stride
// `stride` and a padding of `pad` on every side, with a bias and a relu after it.
void expect_quiet_and_crowded_convolution(const core::static_shape& in_shape, const std::vector<float>& x,
                                          const core::static_shape& out_shape,
                                          const std::vector<double>& want, std::vector<float>& filter,
                                          const core::static_shape& filter_shape, std::vector<float>& bias,
                                          std::uint64_t stride, std::int64_t pad) {
  auto weights = std::make_shared<graph::constant_node>(core::element_type_f32, filter_shape, filter.data());
  auto shift = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                      core::static_shape{1, bias.size(), 1, 1}, bias.data());
  expect_quiet_and_crowded_runs(
      in_shape, x, out_shape, want, [&](const graph::output_port& data) -> graph::node_ptr {
        auto conv = ops::make_convolution_op(data, weights->output_port(0), {stride, stride}, {pad, pad},
                                             {pad, pad}, {1, 1});
        auto added = ops::make_element_wise_add_op(conv->output_port(0), shift->output_port(0));
        return ops::make_rectify_op(added->output_port(0));
      });
}

// A 1x1 convolution over an image larger than the project's 1x1 kernel takes in quiet runs of
// several threads (64 to 24 channels over 30x30, a bias and a relu after it): oneDNN's primitive
// runs it quietly, the project's kernel on the pool in a crowded run (packing its filter then,
// once), and both give the double sums within rounding.
TEST(PartPool, CrowdedRunOfAPointwiseConvolutionGivesTheQuietRunsSums) {
  constexpr std::uint64_t in = 64, out = 24, side = 30, plane = side * side;
  const std::vector<float> x = testing::uniform_floats(in * plane, -2.0f, 2.0f, 21);
  std::vector<float> filter = testing::uniform_floats(out * in, -1.0f, 1.0f, 22);
  std::vector<float> bias = testing::uniform_floats(out, -1.0f, 1.0f, 23);
  std::vector<double> want(out * plane);
  for (std::uint64_t o = 0; o < out; ++o)
    for (std::uint64_t p = 0; p < plane; ++p) {
      double sum = bias[o];
      for (std::uint64_t c = 0; c < in; ++c) sum += double{filter[o * in + c]} * x[c * plane + p];
      want[o * plane + p] = std::max(sum, 0.0);
    }
  expect_quiet_and_crowded_convolution({1, in, side, side}, x, {1, out, side, side}, want, filter,
                                       {out, in, 1, 1}, bias, 1, 0);
}

// A convolution of a square window `window` of stride `stride` and padding `pad` over one image of
// `in` channels (height x width, values from `seed`, the filter's and the bias's from the next two)
// into `out` channels, with the bias, through a relu: quiet and crowded runs both give the double
// sums.
void expect_relu_convolution(std::int64_t in, std::int64_t out, std::int64_t height, std::int64_t width,
                             std::int64_t window, std::int64_t stride, std::int64_t pad, std::uint32_t seed) {
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  const std::int64_t out_h = (height + 2 * pad - window) / stride + 1,
                     out_w = (width + 2 * pad - window) / stride + 1;
  const std::vector<float> x = testing::uniform_floats(u(in * height * width), -2.0f, 2.0f, seed);
  std::vector<float> filter = testing::uniform_floats(u(out * in * window * window), -1.0f, 1.0f, seed + 1);
  std::vector<float> bias = testing::uniform_floats(u(out), -1.0f, 1.0f, seed + 2);
  std::vector<double> want(u(out * out_h * out_w));
  for (std::int64_t o = 0; o < out; ++o)
    for (std::int64_t oy = 0; oy < out_h; ++oy)
      for (std::int64_t ox = 0; ox < out_w; ++ox) {
        double sum = bias[o];
        for (std::int64_t c = 0; c < in; ++c)
          for (std::int64_t ky = 0; ky < window; ++ky)
            for (std::int64_t kx = 0; kx < window; ++kx) {
              const std::int64_t iy = oy * stride - pad + ky, ix = ox * stride - pad + kx;
              if (iy < 0 || iy >= height || ix < 0 || ix >= width) continue;
              sum += double{filter[((o * in + c) * window + ky) * window + kx]} *
                     x[(c * height + iy) * width + ix];
            }
        want[(o * out_h + oy) * out_w + ox] = std::max(sum, 0.0);
      }
  expect_quiet_and_crowded_convolution({1, u(in), u(height), u(width)}, x, {1, u(out), u(out_h), u(out_w)},
                                       want, filter, {u(out), u(in), u(window), u(window)}, bias, u(stride),
                                       pad);
}

// A 3x3 convolution of stride 2 into more than 8x8 pixels (64 to 32 channels from 29x30 into 15x15,
// padding 1, the last row's and column's far taps in the padding, a bias and a relu after it): at
// AVX2's width on eight threads oneDNN's primitive runs it quietly, the direct kernel on the pool
// in a crowded run (packing its filter then, once), and both give the double sums within rounding.
TEST(PartPool, CrowdedRunOfAStrideTwoConvolutionGivesTheQuietRunsSums) {
  if (!has_avx2_fma() || has_avx512())
    GTEST_SKIP() << "the direct kernel runs these quietly at AVX-512's width, neither without AVX2";
  expect_relu_convolution(64, 32, 29, 30, 3, 2, 1, 26);
}

// A stem's 3x3 window of stride 2 over 3 channels (into 16 channels from 23x21, padding 1, a bias
// and a relu after it): at AVX2's width oneDNN's primitive runs it quietly, the kernel of few
// channels on the pool in a crowded run (packing its filter then, once), and both give the double
// sums within rounding. (That kernel runs the 7x7 stems quietly too on several threads.)
TEST(PartPool, CrowdedRunOfAStemGivesTheQuietRunsSums) {
  if (!has_avx2_fma() || has_avx512())
    GTEST_SKIP() << "the kernel of few channels runs these quietly at AVX-512's width, neither without AVX2";
  expect_relu_convolution(3, 16, 23, 21, 3, 2, 1, 29);
}

// A transformer's patches: a 16x16 window of stride 16 over 3 channels (into 24 channels from
// 48x66, the last two columns in no window, a bias and a relu after it). oneDNN's primitive runs
// it quietly, the 1x1 kernel over the unfolded windows on the pool in a crowded run (packing its
// filter then, once), and both give the double sums within rounding.
TEST(PartPool, CrowdedRunOfPatchesGivesTheQuietRunsSums) {
  if (!has_avx2_fma()) GTEST_SKIP() << "the 1x1 kernel needs AVX2";
  expect_relu_convolution(3, 24, 48, 66, 16, 16, 0, 41);
}

// The same of rows times a constant matrix too large for the project's rows product in quiet runs
// of that many rows (160 rows, more than 16 a thread, by 256 x 1,024): oneDNN's product quietly,
// the rows product on the pool when crowded.
TEST(PartPool, CrowdedRunOfARowsProductGivesTheQuietRunsSums) {
  constexpr std::uint64_t rows = 160, depth = 256, columns = 1024;
  const std::vector<float> a = testing::uniform_floats(rows * depth, -1.0f, 1.0f, 24);
  std::vector<float> b = testing::uniform_floats(depth * columns, -1.0f, 1.0f, 25);
  std::vector<double> want(rows * columns, 0.0);
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t k = 0; k < depth; ++k)
      for (std::uint64_t c = 0; c < columns; ++c)
        want[r * columns + c] += double{a[r * depth + k]} * b[k * columns + c];
  auto matrix = std::make_shared<graph::constant_node>(core::element_type_f32,
                                                       core::static_shape{depth, columns}, b.data());
  expect_quiet_and_crowded_runs(
      {rows, depth}, a, {rows, columns}, want, [&](const graph::output_port& data) -> graph::node_ptr {
        return ops::make_matrix_multiply_op(data, matrix->output_port(0), false, false);
      });
}

// Products of two computed operands, run quietly (oneDNN's product) and crowded (the project's
// batched product on the pool), against double sums: tails of rows (of 6) and of columns (of 16
// and of 64), the second operand transposed, the first transposed, batch axes broadcast from either
// side, a depth of one, and a stack of rows by one computed matrix.
TEST(PartPool, CrowdedProductsOfTwoComputedOperandsGiveTheQuietRunsSums) {
  struct product_case {
    core::static_shape a, b;
    bool transpose_a, transpose_b;
  };
  const product_case cases[] = {
      {{12, 13, 20}, {12, 20, 70}, false, false},    {{3, 7, 9}, {3, 17, 9}, false, true},
      {{2, 1, 5, 33}, {1, 3, 33, 16}, false, false}, {{4, 6, 1}, {4, 1, 129}, false, false},
      {{2, 24, 11}, {2, 24, 48}, true, false},       {{5, 64}, {64, 200}, false, false},
      {{2, 3, 8, 16}, {16, 40}, false, false},       {{1, 49, 32}, {4, 49, 32}, false, true},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    const product_case& c = cases[index];
    const auto count_of = [](const core::static_shape& s) {
      std::uint64_t n = 1;
      for (std::uint64_t v : s) n *= v;
      return n;
    };
    const std::vector<float> a = testing::uniform_floats(count_of(c.a), -1.0f, 1.0f, 31);
    const std::vector<float> b = testing::uniform_floats(count_of(c.b), -1.0f, 1.0f, 32);
    // The matrices as the operands hold them: (rows, depth) of a, (depth, columns) of b.
    const std::uint64_t a_outer = c.a[c.a.size() - 2], a_inner = c.a.back();
    const std::uint64_t b_outer = c.b[c.b.size() - 2], b_inner = c.b.back();
    const std::uint64_t rows = c.transpose_a ? a_inner : a_outer, depth = c.transpose_a ? a_outer : a_inner;
    const std::uint64_t columns = c.transpose_b ? b_outer : b_inner;
    const core::static_shape a_batch(c.a.begin(), c.a.end() - 2), b_batch(c.b.begin(), c.b.end() - 2);
    core::static_shape batch(std::max(a_batch.size(), b_batch.size()), 1);
    for (const core::static_shape* own : {&a_batch, &b_batch})
      for (std::size_t i = 0; i < own->size(); ++i)
        batch[batch.size() - own->size() + i] = std::max(batch[batch.size() - own->size() + i], (*own)[i]);
    core::static_shape out_shape = batch;
    out_shape.push_back(rows);
    out_shape.push_back(columns);
    // The offset of output matrix i's operand matrix: its batch axes aligned from the right.
    const auto matrix_of = [&](const core::static_shape& own, std::uint64_t i) {
      std::uint64_t offset = 0, step = 1;
      for (std::size_t axis = batch.size(); axis-- > 0;) {
        const std::uint64_t index = i % batch[axis];
        i /= batch[axis];
        const std::size_t shift = batch.size() - own.size();
        if (axis < shift) continue;
        if (own[axis - shift] != 1) offset += index * step;
        step *= own[axis - shift];
      }
      return offset;
    };
    const std::uint64_t matrices = count_of(batch);
    std::vector<double> want(matrices * rows * columns, 0.0);
    for (std::uint64_t i = 0; i < matrices; ++i) {
      const float* am = a.data() + matrix_of(a_batch, i) * a_outer * a_inner;
      const float* bm = b.data() + matrix_of(b_batch, i) * b_outer * b_inner;
      for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t n = 0; n < columns; ++n) {
          double sum = 0.0;
          for (std::uint64_t k = 0; k < depth; ++k)
            sum += double{c.transpose_a ? am[k * a_inner + r] : am[r * a_inner + k]} *
                   (c.transpose_b ? bm[n * b_inner + k] : bm[k * b_inner + n]);
          want[(i * rows + r) * columns + n] = sum;
        }
    }
    std::vector<float> quiet(want.size(), -1.0f), crowded(want.size(), -1.0f);
    std::thread runner([&] {
      const scoped_thread_count threads(8);
      auto x =
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.a));
      auto y =
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.b));
      auto product =
          ops::make_matrix_multiply_op(x->output_port(0), y->output_port(0), c.transpose_a, c.transpose_b);
      auto plan = execution_plan::build(graph::model::construct_results_parameters(
          {graph::make_result_node(product->output_port(0))}, {x, y}, "products"));
      plan_workspace workspace(*plan);
      const auto run_into = [&](std::vector<float>& z) {
        tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out_shape, z.data())};
        plan->run(
            workspace,
            {core::tensor_handle_wrap_memory(core::element_type_f32, c.a, const_cast<float*>(a.data())),
             core::tensor_handle_wrap_memory(core::element_type_f32, c.b, const_cast<float*>(b.data()))},
            outputs);
      };
      run_into(quiet);
      in_run_of(8, [&] { run_into(crowded); });
    });
    runner.join();
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(quiet[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << i;
      ASSERT_NEAR(crowded[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << i;
    }
  }
}

}  // namespace
}  // namespace inferium::compute
