// One rewrite sweep of a step that never rewrites, over chain models of growing
// size, so that its cost per node can be read (it should stay flat as the model
// grows); beside the plain loop that offers the cached node order to the same
// handler, and a sweep whose step cannot be indexed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace {

using namespace inferium;

const core::type_info_record &relay_record() {
  static const core::type_info_record record("relay", "bench1", &graph::common_op_type_info());
  return record;
}
const core::type_info_record &other_record() {
  static const core::type_info_record record("unmatched", "bench1", &graph::common_op_type_info());
  return record;
}

class relay_op : public graph::node_base {
 public:
  explicit relay_op(const graph::output_port_list &inputs) : node_base(inputs, 1) { run_validation(); }
  const core::type_info_record &node_type_info() const override { return relay_record(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list &inputs) const override {
    return std::make_shared<relay_op>(inputs);
  }
};

class no_op_step final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("bench_no_op_step")
};

std::shared_ptr<graph::model> build(std::int64_t n) {
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,8]"));
  graph::node_ptr last = input;
  for (std::int64_t i = 1; i < n; ++i)
    last = std::make_shared<relay_op>(graph::output_port_list{last->output_port(0)});
  return graph::model::construct_from_outputs({last}, {input});
}

// A step whose pattern root names `record`; its callback never rewrites.
std::shared_ptr<transformations::pattern_rewrite_step> make_step(const core::type_info_record &record) {
  auto step = std::make_shared<no_op_step>();
  auto root = transformations::make_op_kind_pattern_node({record}, {}, {});
  transformations::bind_pattern_to_step(*step, std::make_shared<transformations::match_context>(root),
                                        [](transformations::match_context &) { return false; });
  return step;
}

void run_sweep(benchmark::State &state, transformations::rewrite_sweep &sweep) {
  auto m = build(state.range(0));
  m->ordered_nodes();
  for (auto _ : state) benchmark::DoNotOptimize(sweep.run_on_model(m));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every node is offered to the step and matched.
void bm_sweep_matching_step(benchmark::State &state) {
  transformations::rewrite_sweep sweep({make_step(relay_record())});
  run_sweep(state, sweep);
}

// The index keeps every node away from the step.
void bm_sweep_indexed_away(benchmark::State &state) {
  transformations::rewrite_sweep sweep({make_step(other_record())});
  run_sweep(state, sweep);
}

// A step without a pattern: nothing can be indexed, every node is offered to
// its handler.
void bm_sweep_unindexed(benchmark::State &state) {
  auto step = std::make_shared<no_op_step>();
  step->set_handler([](const graph::node_ptr &) { return false; });
  transformations::rewrite_sweep sweep({step});
  run_sweep(state, sweep);
}

// The baseline: the cached order handed to the same kind of handler in a plain
// loop.
void bm_plain_loop(benchmark::State &state) {
  auto m = build(state.range(0));
  m->ordered_nodes();
  std::function<bool(const graph::node_ptr &)> handler = [](const graph::node_ptr &) { return false; };
  for (auto _ : state) {
    bool changed = false;
    for (const graph::node_ptr &node : m->ordered_nodes()) changed |= handler(node);
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(bm_sweep_matching_step)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_sweep_indexed_away)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_sweep_unindexed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_plain_loop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
