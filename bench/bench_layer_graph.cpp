// Building the layer graph of a model and running the layer merging passes on it, for models of
// 10,000 and 100,000 nodes. Two shapes: residual blocks (a branch and a skip joined by an
// addition, with weights read through a conversion) and a plain chain. The cost should grow about
// linearly with the node count: compare the 100,000-node time with ten times the 10,000-node time.
// Beside them, the baseline of the same size: ordering the model's nodes, which every build needs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_order.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"

namespace {

using namespace inferium;

graph::output_port port(const graph::node_ptr& n) { return n->output_port(0); }

// About `nodes` model nodes: residual blocks of five nodes (weights, their conversion, a multiply,
// the addition of a shared bias and the skip join) or a chain of multiplies by one constant.
std::shared_ptr<graph::model> build_model(std::int64_t nodes, bool residual) {
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,8]"));
  auto bias = graph::make_constant_node_from_values<std::int32_t>(core::element_type_f32, {1, 8}, {1});
  graph::node_ptr last = input;
  if (residual) {
    for (std::int64_t i = 0; i + 6 <= nodes; i += 5) {
      auto weights = graph::make_constant_node_from_values<std::int32_t>(core::element_type_f16, {1, 8}, {1});
      auto unpacked = ops::make_element_type_conversion_op(port(weights), core::element_type_f32);
      auto scaled = ops::make_multiply_op(port(last), port(unpacked));
      auto shifted = ops::make_element_wise_add_op(port(scaled), port(bias));
      last = ops::make_element_wise_add_op(port(shifted), port(last));
    }
  } else {
    for (std::int64_t i = 0; i + 3 <= nodes; ++i) last = ops::make_multiply_op(port(last), port(bias));
  }
  auto result = graph::make_result_node(port(last));
  auto model = graph::model::construct_results_parameters({result}, {input});
  model->ordered_nodes();
  return model;
}

const std::shared_ptr<graph::model>& cached_model(std::int64_t nodes, bool residual) {
  static std::map<std::pair<std::int64_t, bool>, std::shared_ptr<graph::model>> models;
  auto& slot = models[{nodes, residual}];
  if (slot == nullptr) slot = build_model(nodes, residual);
  return slot;
}

std::uint64_t group_once(const std::shared_ptr<graph::model>& model) {
  auto context = transformations::make_grouping_context(model);
  transformations::build_layer_graph(*context);
  transformations::merge_single_link_chains(*context);
  transformations::merge_layers_until_stable(*context);
  return context->node_count();
}

// Writes a buffer twice the size of the last-level cache, so that the next timed run starts from
// cold caches. Without it the small model's repeated runs reuse memory that the previous run left
// in the cache, which the large model (whose state is larger than the cache) never can: the ratio
// would then compare a hot run with a cold one.
void evict_caches() {
  static std::vector<std::uint64_t> buffer(std::size_t{64} << 20 >> 3);
  for (std::size_t i = 0; i < buffer.size(); i += 8) buffer[i] += i;
  benchmark::DoNotOptimize(buffer.data());
}

// One untimed run first: the timed runs then measure a process that has compiled before, not the
// first touch of fresh heap pages (a single timed iteration of the large model would otherwise pay
// for them alone). Every timed run starts from cold caches.
void run_grouping(benchmark::State& state, bool residual) {
  const std::shared_ptr<graph::model>& model = cached_model(state.range(0), residual);
  const std::int64_t node_count = static_cast<std::int64_t>(model->ordered_nodes().size());
  benchmark::DoNotOptimize(group_once(model));
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(group_once(model));
  }
  state.SetItemsProcessed(state.iterations() * node_count);
  state.counters["model_nodes"] = static_cast<double>(node_count);
}

// Construction alone, on the residual model.
void layer_graph_construction(benchmark::State& state) {
  const std::shared_ptr<graph::model>& model = cached_model(state.range(0), true);
  transformations::build_layer_graph(*transformations::make_grouping_context(model));
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    auto context = transformations::make_grouping_context(model);
    transformations::build_layer_graph(*context);
    benchmark::DoNotOptimize(context->node_count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(model->ordered_nodes().size()));
}

void layer_grouping_residual(benchmark::State& state) { run_grouping(state, true); }
void layer_grouping_chain(benchmark::State& state) { run_grouping(state, false); }

// Baseline: a fresh dependency order of the same model.
void model_ordering_baseline(benchmark::State& state) {
  const std::shared_ptr<graph::model>& model = cached_model(state.range(0), true);
  graph::node_list roots(model->results().begin(), model->results().end());
  for (auto _ : state) {
    state.PauseTiming();
    evict_caches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(graph::topological_order_nodes(roots));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(model->ordered_nodes().size()));
}

BENCHMARK(layer_graph_construction)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(layer_grouping_residual)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(layer_grouping_chain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(model_ordering_baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
