/*
 * Gives connection descriptions a fixed order, so that the sequence they arrive in does not show
 * in a sorted signature. The helpers compare texts, indices and group lists and return -1, 0 or 1.
 * The predicate at the end tries them key by key and stops at the first difference.
 */
#include "inferium/plugin/layer_graph/connection_description_order.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace inferium::transformations {

namespace {

// -1, 0 or 1: byte-wise over the common prefix as unsigned bytes, then the shorter first.
int compare_texts(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Subtraction would not do here: the values are unsigned, so 2 - 5 wraps to a huge positive number
// instead of a negative one.
int compare_indices(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (b < a ? 1 : 0); }

int compare_groups(const layer_group_list& a, const layer_group_list& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Addresses are compared as integers because `<` on pointers to unrelated objects has no
    // specified result. The order therefore holds within one run of the process only.
    const auto x = reinterpret_cast<std::uintptr_t>(a[i].get());
    const auto y = reinterpret_cast<std::uintptr_t>(b[i].get());
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_indices(a.size(), b.size());
}

}  // namespace

bool connection_description_less(const layer_connection_description& a,
                                 const layer_connection_description& b) {
  int c = compare_texts(a.producer_text, b.producer_text);
  if (c == 0) c = compare_indices(a.output_index, b.output_index);
  if (c == 0) c = compare_groups(a.producer_groups, b.producer_groups);
  if (c == 0) c = compare_indices(a.input_index, b.input_index);
  if (c == 0) c = compare_texts(a.consumer_text, b.consumer_text);
  if (c == 0) c = compare_groups(a.consumer_groups, b.consumer_groups);
  // Strictly less: two descriptions equal in all six keys give false both ways, as std::sort
  // requires.
  return c < 0;
}

}  // namespace inferium::transformations
