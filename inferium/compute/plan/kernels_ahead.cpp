#include "inferium/compute/plan/kernels_ahead.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/plan/step_building.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/parallel_split.hpp"

namespace inferium::compute {

namespace {

thread_local kernels_ahead* current_ahead = nullptr;
std::atomic<bool> forced_off{false};

// Calls `make(i)` for each i of [0, count) over a team of `threads` threads, each thread taking the
// next i until none is left. `make` must not throw. The hand-over orders the caller's writes
// before the team's and the team's before the caller's later reads (and frees) where the thread
// sanitizer sees it, since the team's start and barrier lie in the OpenMP runtime.
void over_team(std::size_t count, int threads, const std::function<void(std::size_t)>& make) {
  struct work {
    const std::function<void(std::size_t)>* make;
    std::size_t count;
    dnnl_conv::packing_chunks* chunks;
    std::atomic<std::size_t> next{0};
    host::loop_handover handover;
  } w;
  w.make = &make;
  w.count = count;
  w.chunks = dnnl_conv::packing_chunks::current();
  host::on_openmp_team(
      threads,
      [](void* context) {
        work& in = *static_cast<work*>(context);
        // The team's packings lie where the caller's do.
        const dnnl_conv::packing_chunks::on_thread chunks(in.chunks);
        in.handover.part_starts();
        for (std::size_t i = in.next++; i < in.count; i = in.next++) (*in.make)(i);
        in.handover.part_ends();
      },
      &w);
  w.handover.joined();
}

// What making one item over the team gave: its result, or the error of its making.
template <class T>
struct made_one {
  std::optional<T> value;
  std::exception_ptr error;
};

// `make(node)` for each node over the calling thread's team; nothing where the team, or the list,
// has fewer than two.
template <class T>
std::vector<made_one<T>> make_over_team(const std::vector<const graph::node_base*>& nodes,
                                        const std::function<T(const graph::node_base&)>& make) {
  const int threads = std::min<int>(kernels_ahead::team(), static_cast<int>(nodes.size()));
  if (threads <= 1) return {};
  std::vector<made_one<T>> made(nodes.size());
  over_team(nodes.size(), threads, [&](std::size_t i) {
    try {
      made[i].value = make(*nodes[i]);
      // Its kernel has packed what it packs: the file pages of its weights go back now, not once
      // every kernel is made, so that the build never holds the whole file beside the packings.
      release_file_pages_of_inputs(*nodes[i]);
    } catch (...) {
      made[i].error = std::current_exception();
    }
  });
  return made;
}

bool same_operation(const fused_operation& a, const fused_operation& b) {
  return a.what == b.what && a.node == b.node && a.sigmoid == b.sigmoid && a.inner == b.inner;
}

}  // namespace

kernels_ahead::kernels_ahead() : previous_(current_ahead) { current_ahead = this; }

kernels_ahead::~kernels_ahead() { current_ahead = previous_; }

kernels_ahead* kernels_ahead::current() { return current_ahead; }

int kernels_ahead::team() {
  if (forced_off.load(std::memory_order_relaxed) || omp_in_parallel()) return 1;
  return std::max(1, omp_get_max_threads());
}

void kernels_ahead::force_off(bool off) { forced_off.store(off, std::memory_order_relaxed); }

void kernels_ahead::make_fused(const std::vector<const graph::node_base*>& nodes,
                               const std::function<fused_made(const graph::node_base&)>& make) {
  // An error is not kept: the pass makes that one itself, and meets the error there.
  std::vector<made_one<fused_made>> made = make_over_team(nodes, make);
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i].value) fused_.emplace(nodes[i], std::move(*made[i].value));
  }
}

void kernels_ahead::make_matched(const std::vector<const graph::node_base*>& nodes, fusion_matcher matcher,
                                 const taken_map& taken) {
  std::vector<made_one<fusion_group>> made = make_over_team<fusion_group>(
      nodes, [matcher, &taken](const graph::node_base& node) { return matcher(node, taken); });
  // Only the patterns found are kept: where none was, the pass's own look finds none either, and
  // costs little. An error is not kept either: the pass meets it itself.
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (made[i].value && made[i].value->kernel != nullptr)
      matched_.emplace(nodes[i], std::move(*made[i].value));
  }
}

void kernels_ahead::make_plain(const std::vector<const graph::node_base*>& nodes) {
  std::vector<made_one<kernel_ptr>> made =
      make_over_team<kernel_ptr>(nodes, [](const graph::node_base& node) { return make_kernel(node); });
  for (std::size_t i = 0; i < made.size(); ++i) {
    plain_.emplace(nodes[i], plain_made{made[i].value ? std::move(*made[i].value) : nullptr, made[i].error});
  }
}

std::optional<fusion_group> kernels_ahead::take_fused(const graph::node_base& node, const fused_tail& chain) {
  const auto found = fused_.find(&node);
  if (found == fused_.end()) return std::nullopt;
  fused_made& made = found->second;
  const std::size_t taken = made.group.kernel != nullptr ? made.group.tail.size() : 0;
  bool same = chain.size() <= made.chain.size() && chain.size() >= taken;
  for (std::size_t i = 0; same && i < chain.size(); ++i) same = same_operation(chain[i], made.chain[i]);
  if (!same) return std::nullopt;
  fusion_group group = std::move(made.group);
  fused_.erase(found);
  if (group.kernel == nullptr) return fusion_group{};
  return group;
}

std::optional<fusion_group> kernels_ahead::take_matched(const graph::node_base& node,
                                                        const taken_map& taken) {
  const auto found = matched_.find(&node);
  if (found == matched_.end()) return std::nullopt;
  fusion_group group = std::move(found->second);
  matched_.erase(found);
  const auto is_taken = [&taken](const graph::node_base* n) { return n != nullptr && taken.count(n) != 0; };
  bool clear = !is_taken(group.head) && !is_taken(group.last);
  for (const graph::node_base* n : group.inner) clear = clear && !is_taken(n);
  for (const fused_operation& op : group.tail) {
    clear = clear && !is_taken(op.node) && !is_taken(op.sigmoid);
    for (const graph::node_base* n : op.inner) clear = clear && !is_taken(n);
  }
  if (!clear) return std::nullopt;
  return group;
}

std::optional<kernel_ptr> kernels_ahead::take_plain(const graph::node_base& node) {
  const auto found = plain_.find(&node);
  if (found == plain_.end()) return std::nullopt;
  plain_made made = std::move(found->second);
  plain_.erase(found);
  if (made.error) std::rethrow_exception(made.error);
  return std::move(made.kernel);
}

}  // namespace inferium::compute
