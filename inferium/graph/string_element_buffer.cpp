/*
 * Builds and destroys string objects inside a raw aligned block. The flag stored at construction
 * decides whether the destructor ends the strings' lifetimes before the base class releases the
 * memory.
 */
#include "inferium/graph/string_element_buffer.hpp"

#include <new>

#include "inferium/core/errors.hpp"

namespace inferium::graph {

namespace {
constexpr const char* too_small_first_text = "The block is too small for ";
constexpr const char* too_small_second_text = " string elements";
}  // namespace

static_assert(sizeof(std::string) == 32, "a string element occupies 32 bytes");

string_element_buffer::string_element_buffer(std::uint64_t count, std::uint64_t bytes,
                                             std::uint64_t alignment, bool initialise)
    : host::aligned_buffer(bytes, alignment), count_(count), constructed_(initialise) {
  // Checked by division so that a huge count cannot wrap the product.
  INFERIUM_CHECK(count <= bytes / sizeof(std::string), too_small_first_text, count, too_small_second_text);
  // The size check runs before any slot is constructed: 64 bytes hold two 32-byte strings, so a
  // count of 3 throws here with nothing to destroy.
  if (initialise) {
    std::string* slots = strings();
    for (std::uint64_t i = 0; i < count_; ++i) new (slots + i) std::string();
  }
}

string_element_buffer::~string_element_buffer() {
  if (!constructed_ || data() == nullptr) return;
  std::string* slots = strings();
  for (std::uint64_t i = 0; i < count_; ++i) slots[i].~basic_string();
}

}  // namespace inferium::graph
