// Adding and removing the readers of one output: 100,000 nodes that all read the same output are
// built, re-pointed to another output and back, and destroyed, beside the same work on a chain
// where every output has one reader (the cost of the nodes themselves, with no long reader list).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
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

std::shared_ptr<graph::graph_input_node> make_input() {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,8]"));
}

// Every node reads `shared`; then each is moved to `other` and back; then all are destroyed.
void bm_one_output_many_readers(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto shared = make_input();
  const auto other = make_input();
  for (auto _ : state) {
    std::vector<graph::node_ptr> readers;
    readers.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      readers.push_back(std::make_shared<relay_op>(graph::output_port_list{shared->output_port(0)}));
    }
    for (const auto& r : readers) r->set_input_source(0, other->output_port(0));
    for (const auto& r : readers) r->set_input_source(0, shared->output_port(0));
    benchmark::DoNotOptimize(shared->output_entries()[0].readers.size());
    readers.clear();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Baseline: n nodes in a chain (one reader per output), each re-pointed to the node at the same
// place of a spare chain and back, then destroyed.
void bm_chain_one_reader_each(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto first = make_input();
  std::vector<graph::node_ptr> spare = {make_input()};
  for (std::int64_t i = 1; i < n; ++i) {
    spare.push_back(std::make_shared<relay_op>(graph::output_port_list{spare.back()->output_port(0)}));
  }
  for (auto _ : state) {
    std::vector<graph::node_ptr> nodes;
    nodes.reserve(static_cast<std::size_t>(n));
    graph::node_ptr previous = first;
    for (std::int64_t i = 0; i < n; ++i) {
      nodes.push_back(std::make_shared<relay_op>(graph::output_port_list{previous->output_port(0)}));
      previous = nodes.back();
    }
    for (std::int64_t i = 0; i < n; ++i) nodes[i]->set_input_source(0, spare[i]->output_port(0));
    for (std::int64_t i = 0; i < n; ++i) {
      nodes[i]->set_input_source(0, (i == 0 ? graph::node_ptr(first) : nodes[i - 1])->output_port(0));
    }
    previous.reset();
    nodes.clear();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(bm_one_output_many_readers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_chain_one_reader_each)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
