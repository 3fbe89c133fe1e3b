#pragma once
// The tensor planner: decides once, when a network is built, which tensor holds each output of
// each instance step (a step that runs on its owner's sub-model and requests). Steps are walked in
// execution order; an output takes the first tensor of its (owner, port) pool whose current
// holder no longer has readers, else a new tensor from the allocator.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::runtime {

using step_port_key = std::pair<std::uint64_t, std::uint64_t>;
using tensor_allocator = std::function<core::tensor_handle(const core::element_type&,
                                                           const core::static_shape&, const std::string&)>;

struct planned_entry {
  core::tensor_handle tensor;
  step_port_key owner;
};

class tensor_planner {
 public:
  // Readers of every producer output (one per consuming link, one per network output it feeds)
  // and, per step, the producer outputs it reads.
  tensor_planner(execution_graph_ptr graph, tensor_allocator allocator);

  void plan();
  void assign_output(std::uint64_t i, std::uint64_t j);
  // Producer outputs that nothing reads count as having no readers.
  std::uint64_t readers(const step_port_key& key) const;

  const std::map<step_port_key, core::tensor_handle>& assignment() const { return assignment_; }
  const std::map<step_port_key, std::vector<planned_entry>>& pools() const { return pools_; }

 private:
  std::map<step_port_key, std::uint64_t> readers_;
  std::vector<std::vector<step_port_key>> consumed_;
  execution_graph_ptr graph_;
  std::map<step_port_key, std::vector<planned_entry>> pools_;
  std::map<step_port_key, core::tensor_handle> assignment_;
  tensor_allocator allocator_;
};

}  // namespace inferium::runtime
