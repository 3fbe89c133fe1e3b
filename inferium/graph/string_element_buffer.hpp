#pragma once
// An aligned block that holds a run of standard string objects in place: the data of constants
// whose elements are texts.

#include <cstdint>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::graph {

class INFERIUM_API string_element_buffer final : public host::aligned_buffer {
 public:
  // A block of `bytes` bytes aligned to `alignment`; `bytes` must hold `count` string objects
  // (check failure naming the count otherwise). With `initialise` set, every slot holds an empty
  // string.
  string_element_buffer(std::uint64_t count, std::uint64_t bytes, std::uint64_t alignment, bool initialise);
  // Destroys every slot's string, then the block is released.
  ~string_element_buffer() override;

  std::uint64_t element_count() const { return count_; }
  std::string* strings() { return static_cast<std::string*>(data()); }
  const std::string* strings() const { return static_cast<const std::string*>(data()); }

 private:
  std::uint64_t count_;
  bool constructed_;
};

}  // namespace inferium::graph
