#pragma once
// Kernels of a plan's build made ahead, side by side. Making a kernel (choosing a primitive and
// generating its code, packing its weights) was most of a build, one node after another while the
// build's other threads waited. Before a pass of the build asks for its kernels one by one, the
// kernels it will most likely ask for are made over the build thread's OpenMP team, each thread
// making whole kernels (their own parallel loops then run on that thread alone, and the thread
// count they are fitted to is the team's). The pass then asks as before and takes a kernel made
// ahead only where it asks for the same node with the same tail, so that what the build makes
// does not change; anything else it makes then and there. With a team of one thread nothing is
// made ahead.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/core/export.hpp"

namespace inferium::compute {

class kernels_ahead {
 public:
  // While it lives, it is the calling thread's (current()).
  kernels_ahead();
  ~kernels_ahead();
  kernels_ahead(const kernels_ahead&) = delete;
  kernels_ahead& operator=(const kernels_ahead&) = delete;

  // The calling thread's, or null.
  static kernels_ahead* current();
  // The threads a build on the calling thread makes kernels ahead on: 1 when it makes none.
  static int team();
  // Test switch: no build makes kernels ahead, so that one makes each kernel as it goes.
  INFERIUM_API static void force_off(bool off);

  // What a fused pattern made ahead for a node: the chain of operations after it that was found
  // then, and the pattern the matcher gave for that chain (kernel null: none of it was taken).
  struct fused_made {
    fused_tail chain;
    fusion_group group;
  };
  // Makes `make(node)` for each node over the team and keeps the results by node.
  void make_fused(const std::vector<const graph::node_base*>& nodes,
                  const std::function<fused_made(const graph::node_base&)>& make);
  // The matcher's pattern at each node with `taken` taken, over the team. A matcher fit for this
  // refuses an operation that is taken and otherwise does not look at `taken`: with more taken,
  // it gives the same pattern as long as none of its operations is taken, and none where it gave
  // none.
  void make_matched(const std::vector<const graph::node_base*>& nodes, fusion_matcher matcher,
                    const taken_map& taken);
  // make_kernel of each node over the team, its error kept for the pass to meet.
  void make_plain(const std::vector<const graph::node_base*>& nodes);

  // The pattern made ahead for the node that the matcher would give for its chain `chain` now, or
  // nullopt. It would give the same where `chain` starts the chain found then and is no shorter
  // than the tail taken then (the longer tails were refused then, as they would be now).
  std::optional<fusion_group> take_fused(const graph::node_base& node, const fused_tail& chain);
  // The pattern made ahead at the node (make_matched) that the matcher would give now that
  // `taken` is taken, or nullopt (also where none was found ahead).
  std::optional<fusion_group> take_matched(const graph::node_base& node, const taken_map& taken);
  // make_kernel of the node as made ahead (its error rethrown), or nullopt.
  std::optional<kernel_ptr> take_plain(const graph::node_base& node);

 private:
  struct plain_made {
    kernel_ptr kernel;
    std::exception_ptr error;
  };
  std::unordered_map<const graph::node_base*, fused_made> fused_;
  std::unordered_map<const graph::node_base*, fusion_group> matched_;
  std::unordered_map<const graph::node_base*, plain_made> plain_;
  kernels_ahead* previous_;
};

}  // namespace inferium::compute
