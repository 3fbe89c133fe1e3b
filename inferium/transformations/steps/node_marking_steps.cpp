#include "inferium/transformations/steps/node_marking_steps.hpp"

#include <deque>

#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/marker_attributes.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

namespace {

// Every handler works on an owning reference taken from the node's self reference, so that an
// expired node is the bad-weak-pointer error rather than a use of a dead object.
graph::node_ptr owned(graph::node_base* node) { return node->shared_from_this(); }

}  // namespace

node_marking_step::node_marking_step()
    : node_marking_step([](graph::node_base* node) { graph::set_first_marker_attribute(*owned(node)); }) {}

divide_marking_step::divide_marking_step()
    : node_marking_step([](graph::node_base* node) {
        graph::node_ptr n = owned(node);
        if (is_elementwise_divide_op(n)) graph::set_runtime_attribute(*n);
      }) {}

constant_marking_step::constant_marking_step()
    : node_marking_step([](graph::node_base* node) {
        graph::node_ptr n = owned(node);
        if (graph::is_constant_node(n)) graph::set_first_marker_attribute(*n);
      }) {}

bool node_marking_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  return marked_input_producer_walk(*this, handler_, m);
}

bool marked_input_producer_walk(model_step& step, const node_handler& handler,
                                const std::shared_ptr<graph::model>& m) {
  std::deque<graph::node_base*> queue;
  visited_node_set main_visited;
  visited_node_set producer_visited;
  for (const auto& result : m->results()) {
    queue.push_back(result.get());
    main_visited.insert(result.get());
  }
  for (const auto& sink : m->sinks()) {
    queue.push_back(sink.get());
    main_visited.insert(sink.get());
  }
  while (!queue.empty()) {
    graph::node_base* n = queue.front();
    queue.pop_front();
    for (std::uint64_t i = 0; i < n->input_count(); ++i) {
      if (!graph::has_input_marker_attribute(n->input_port(i))) continue;
      graph::node_base* source = n->input_source_node_ptr(i);
      if (source == nullptr) continue;
      main_visited.insert(source);
      // The producer walk always hands over its start; a producer that an earlier walk of this
      // run has met already (it feeds several marked inputs) is not walked again.
      if (producer_visited.count(source) != 0) continue;
      walk_producers_skipping_shape_of(source, producer_visited, handler);
    }
    for (std::uint64_t i = 0; i < n->input_count(); ++i) {
      graph::node_base* source = n->input_source_node_ptr(i);
      if (source == nullptr || main_visited.count(source) != 0) continue;
      if (auto* op = ops::as_multi_body_op(source)) {
        for (std::uint64_t b = 0; b < op->multi_body_op_body_count(); ++b) {
          if (const auto& body = op->multi_body_op_body(b)) step.run_on_model(body);
        }
      }
      queue.push_front(source);
      main_visited.insert(source);
    }
  }
  return true;
}

}  // namespace inferium::transformations
