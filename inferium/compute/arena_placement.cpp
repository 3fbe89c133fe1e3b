#include "inferium/compute/arena_placement.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace inferium::compute {

namespace {

// The placed values whose lifetimes meet a given one, found in time proportional to their count
// (and the log of the steps): a value meets [first, last] when it is alive at step `first`, or
// when it starts within (first, last]. The first are the values kept at the nodes of a segment
// tree over the steps that cover their lifetimes (each is met once on the way from the root to a
// step); the second the values listed by their first step, of which only the steps that start
// some value are visited.
class lifetime_index {
 public:
  explicit lifetime_index(std::size_t last_step) {
    while (size_ < last_step + 1) size_ *= 2;
    cover_.resize(2 * size_);
  }

  void add(std::size_t id, std::size_t first, std::size_t last) {
    insert(1, 0, size_ - 1, first, last, id);
    starting_[first].push_back(id);
  }

  // Calls `visit` once for each value added whose lifetime meets [first, last].
  template <typename Visit>
  void meeting(std::size_t first, std::size_t last, Visit&& visit) const {
    std::size_t node = 1;
    std::size_t low = 0;
    std::size_t high = size_ - 1;
    for (;;) {
      for (std::size_t id : cover_[node]) visit(id);
      if (low == high) break;
      const std::size_t middle = low + (high - low) / 2;
      if (first <= middle) {
        node = 2 * node;
        high = middle;
      } else {
        node = 2 * node + 1;
        low = middle + 1;
      }
    }
    for (auto it = starting_.upper_bound(first); it != starting_.end() && it->first <= last; ++it)
      for (std::size_t id : it->second) visit(id);
  }

 private:
  void insert(std::size_t node, std::size_t low, std::size_t high, std::size_t first, std::size_t last,
              std::size_t id) {
    if (last < low || high < first) return;
    if (first <= low && high <= last) {
      cover_[node].push_back(id);
      return;
    }
    const std::size_t middle = low + (high - low) / 2;
    insert(2 * node, low, middle, first, last, id);
    insert(2 * node + 1, middle + 1, high, first, last, id);
  }

  std::size_t size_ = 1;
  std::vector<std::vector<std::size_t>> cover_;
  std::map<std::size_t, std::vector<std::size_t>> starting_;
};

}  // namespace

std::uint64_t place_by_lifetimes(std::vector<lifetime_slot>& slots) {
  std::vector<std::size_t> order(slots.size());
  std::size_t last_of_all = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    order[i] = i;
    last_of_all = std::max({last_of_all, slots[i].first_step, slots[i].last_step});
  }
  // Larger values first packs tighter; ties by first use keep the order stable.
  std::sort(order.begin(), order.end(), [&slots](std::size_t a, std::size_t b) {
    if (slots[a].bytes != slots[b].bytes) return slots[a].bytes > slots[b].bytes;
    return a < b;
  });
  lifetime_index placed(last_of_all);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> busy;
  std::uint64_t total = 0;
  for (std::size_t id : order) {
    lifetime_slot& v = slots[id];
    // The index keeps each lifetime as the steps between its two ends, whichever comes first, so
    // that it returns every slot the test below takes (and maybe more).
    const std::size_t low = std::min(v.first_step, v.last_step);
    const std::size_t high = std::max(v.first_step, v.last_step);
    busy.clear();
    placed.meeting(low, high, [&](std::size_t other) {
      const lifetime_slot& o = slots[other];
      if (o.first_step <= v.last_step && v.first_step <= o.last_step)
        busy.emplace_back(o.offset, o.offset + o.bytes);
    });
    std::sort(busy.begin(), busy.end());
    std::uint64_t offset = 0;
    for (const auto& [begin, end] : busy) {
      if (offset + v.bytes <= begin) break;
      offset = std::max(offset, end);
    }
    v.offset = offset;
    total = std::max(total, offset + v.bytes);
    placed.add(id, low, high);
  }
  return total;
}

}  // namespace inferium::compute
