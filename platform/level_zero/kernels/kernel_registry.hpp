#pragma once
// The host runtime's kernels: host functions registered by name, each with the byte sizes of its
// arguments and the tile (pixels in x and y) that one work-group covers. A launch calls the body
// once per work-group over the group counts, spreading the groups over threads.

#include <level_zero/ze_api.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace inferium::platform::ze_host {

// The argument values of one launch, copied when the launch was recorded.
class kernel_arguments {
 public:
  explicit kernel_arguments(const std::vector<std::vector<std::uint8_t>>* values) : values_(values) {}
  std::size_t count() const { return values_->size(); }
  const void* data(std::uint32_t index) const { return (*values_)[index].data(); }
  std::size_t size(std::uint32_t index) const { return (*values_)[index].size(); }
  // The value at `index` read as T; the registry has checked that the size matches.
  template <typename T>
  T get(std::uint32_t index) const {
    T value{};
    std::memcpy(&value, (*values_)[index].data(), sizeof(T) < size(index) ? sizeof(T) : size(index));
    return value;
  }
  // An address argument as a typed pointer.
  template <typename T>
  T* pointer(std::uint32_t index) const {
    return reinterpret_cast<T*>(get<std::uintptr_t>(index));
  }

 private:
  const std::vector<std::vector<std::uint8_t>>* values_;
};

// Where a work-group sits in the launch and what the launch covers.
struct work_group_position {
  std::uint32_t x = 0, y = 0, z = 0;
  ze_group_count_t counts{};
  std::uint32_t group_size[3] = {1, 1, 1};
  std::uint32_t tile_width = 1;
  std::uint32_t tile_height = 1;
};

using kernel_body = void (*)(const kernel_arguments& arguments, const work_group_position& group);
// The same work for `count` consecutive groups of one row, from `first` (x, x + 1, ...): what
// calling the group body for each of them in order would do, in one call that can run as one loop.
using kernel_row_body = void (*)(const kernel_arguments& arguments, const work_group_position& first,
                                 std::uint32_t count);

struct kernel_definition {
  std::string name;
  std::vector<std::uint32_t> argument_sizes;
  std::uint32_t tile_width = 1;
  std::uint32_t tile_height = 1;
  kernel_body body = nullptr;
  kernel_row_body row_body = nullptr;  // used instead of `body` when set
};

// Adds a kernel; a second definition under a known name is ignored (the first stays).
void register_kernel(kernel_definition definition);
// The kernel of that name, or null. Definitions live until the process ends.
const kernel_definition* find_kernel(std::string_view name);

// Registers a kernel from a static initialiser of the file that defines it.
struct kernel_registration {
  explicit kernel_registration(kernel_definition definition) { register_kernel(std::move(definition)); }
};

}  // namespace inferium::platform::ze_host
