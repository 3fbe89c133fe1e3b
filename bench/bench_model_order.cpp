// Ordering and validating large models: the first ordering, the cached order, the ordering after
// one edit and a whole validation, beside a plain depth-first order over index lists and the
// memory floor of handing out an order; each on a chain (second argument 0) and on a wide graph
// (1) of 10,000 and 100,000 nodes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_order.hpp"
#include "inferium/graph/op_type_info.hpp"

namespace {

using namespace inferium;

// One output with the type and shape of input 0.
class relay_op : public graph::node_base {
 public:
  explicit relay_op(const graph::output_port_list& inputs) : node_base(inputs, 1) { run_validation(); }
  const core::type_info_record& node_type_info() const override {
    static const core::type_info_record record("relay", "bench1", &graph::common_op_type_info());
    return record;
  }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<relay_op>(inputs);
  }
};

// n nodes. The chain: each reads the previous node and, every third node, also the node 17
// places back. The wide graph: n - 2 nodes read the input and one node reads them all.
struct built_model {
  std::shared_ptr<graph::model> model;
  std::shared_ptr<graph::graph_input_node> input;
  graph::node_ptr second;
};

built_model build(std::int64_t n, bool wide) {
  built_model b;
  b.input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,8]"));
  graph::node_list nodes = {b.input};
  graph::output_port_list joined;
  for (std::int64_t i = 1; i < n - 1; ++i) {
    graph::output_port_list inputs = {(wide ? nodes.front() : nodes.back())->output_port(0)};
    if (!wide && i % 3 == 0 && i >= 17) inputs.push_back(nodes[i - 17]->output_port(0));
    nodes.push_back(std::make_shared<relay_op>(inputs));
    if (wide) joined.push_back(nodes.back()->output_port(0));
  }
  if (wide) nodes.push_back(std::make_shared<relay_op>(joined));
  b.second = nodes[1];
  b.model = graph::model::construct_from_outputs({nodes.back()}, {b.input});
  return b;
}

built_model build(const benchmark::State& state) { return build(state.range(0), state.range(1) != 0); }

void bm_first_order(benchmark::State& state) {
  built_model b = build(state);
  for (auto _ : state) {
    b.model->remove_parameter(nullptr);  // a list edit: the next request recomputes
    benchmark::DoNotOptimize(b.model->ordered_nodes().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void bm_cached_order(benchmark::State& state) {
  built_model b = build(state);
  for (auto _ : state) benchmark::DoNotOptimize(b.model->ordered_nodes().size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void bm_order_after_reconnect(benchmark::State& state) {
  built_model b = build(state);
  for (auto _ : state) {
    b.second->set_input_source(0, b.input->output_port(0));
    benchmark::DoNotOptimize(b.model->ordered_nodes().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void bm_validate(benchmark::State& state) {
  built_model b = build(state);
  for (auto _ : state) {
    b.model->remove_parameter(nullptr);
    b.model->validate();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline: an iterative depth-first post-order over index lists of the same graph.
void bm_plain_dfs_order(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool wide = state.range(1) != 0;
  std::vector<std::vector<std::int64_t>> reads(n);
  for (std::int64_t i = 1; i < n - 1; ++i) {
    reads[i].push_back(wide ? 0 : i - 1);
    if (!wide && i % 3 == 0 && i >= 17) reads[i].push_back(i - 17);
    if (wide) reads[n - 1].push_back(i);
  }
  if (!wide) reads[n - 1].push_back(n - 2);
  for (auto _ : state) {
    std::vector<std::uint8_t> mark(n, 0);
    std::vector<std::int64_t> order, stack = {n - 1};
    order.reserve(n);
    while (!stack.empty()) {
      const std::int64_t v = stack.back();
      if (mark[v] == 2) {
        stack.pop_back();
        continue;
      }
      bool pushed = false;
      if (mark[v] == 0) {
        mark[v] = 1;
        for (auto it = reads[v].rbegin(); it != reads[v].rend(); ++it) {
          if (mark[*it] == 0) {
            stack.push_back(*it);
            pushed = true;
          }
        }
      }
      if (!pushed) {
        mark[v] = 2;
        order.push_back(v);
        stack.pop_back();
      }
    }
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Floor: what any ordering that hands out the order must do to the same nodes, with nothing to
// find out. It visits the nodes in the reverse of their order, already known, reading each
// node's source list and taking its reference, asking 64 nodes ahead for those lines; the
// caller then releases the list, as the loops above do. Its growth from 10,000 to 100,000 nodes
// is the memory's, which no ordering can go below.
void bm_reference_floor(benchmark::State& state) {
  built_model b = build(state);
  std::vector<graph::node_base*> visits;
  for (const graph::node_ptr& node : b.model->ordered_nodes()) visits.push_back(node.get());
  std::reverse(visits.begin(), visits.end());
  constexpr std::size_t ahead = 64;
  for (auto _ : state) {
    graph::node_list out;
    out.reserve(visits.size());
    std::size_t sources = 0;
    for (std::size_t i = 0; i < visits.size(); ++i) {
      if (i + ahead < visits.size()) {
        const char* at = reinterpret_cast<const char*>(visits[i + ahead]);
        __builtin_prefetch(at - 16, 1);
        __builtin_prefetch(at + 48);
      }
      sources += visits[i]->cached_input_sources().size();
      out.push_back(visits[i]->shared_from_this());
    }
    benchmark::DoNotOptimize(sources);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

#define INFERIUM_MODEL_SIZES ArgsProduct({{10000, 100000}, {0, 1}})->ArgNames({"nodes", "wide"})
BENCHMARK(bm_first_order)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(bm_cached_order)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(bm_order_after_reconnect)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(bm_validate)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(bm_plain_dfs_order)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(bm_reference_floor)->INFERIUM_MODEL_SIZES->Unit(benchmark::kMillisecond);
