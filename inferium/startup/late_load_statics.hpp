#pragma once
// Load-time values of the device-side objects built around the format descriptor table, the
// processing units' name map, and the late objects: a shared name text and the translation of the
// device side's type codes to element-type codes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "inferium/gfx/layout_names.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/object_tracking/object_tracking_unit.hpp"

namespace inferium::startup {

// The first device-side object built at load: the format handling's lookup of described layout
// formats by code. It starts empty and keeps each code's layout format once it has been asked for,
// so that repeated look-ups hand out the same record.
class device_format_lookup {
 public:
  device_format_lookup() = default;
  device_format_lookup(const device_format_lookup&) = delete;
  device_format_lookup& operator=(const device_format_lookup&) = delete;

  // The layout format of the code with its descriptor (the plain code for one without); safe to
  // call from several threads.
  const gfx::layout_format& find(std::int32_t code);
  // Number of codes looked up so far.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, gfx::layout_format> formats_;
};
device_format_lookup& device_formats();

// The device-side work-size lists: local sizes tried in turn, and the block sizes of the blocked
// kernels.
const std::vector<std::uint64_t>& device_local_sizes();      // 128, 64, 32
const std::vector<std::uint64_t>& device_block_sizes();      // 16, 8, 1
const std::vector<std::uint64_t>& device_vector_widths();    // 16, 8, 4, 2, 1
const std::vector<std::uint64_t>& device_subgroup_widths();  // 8, 4, 2, 1
// Three groups of an index i followed by 4736 + i and 4737 + i, for i = 0, 1, 2.
const std::vector<std::int32_t>& device_index_triples();

// A 32-bit word followed by a 16-bit word: six bytes, with no padding after the second word.
struct __attribute__((packed)) device_version_word {
  std::uint32_t word = 0;
  std::uint16_t half = 0;
};
static_assert(sizeof(device_version_word) == 6);
const device_version_word& device_version();

std::mutex& device_objects_mutex();
std::mutex& device_objects_second_mutex();
std::mutex& late_objects_mutex();

// The units' name map: the object-tracking unit's two 15-character mode names, mapped to 0 and 1.
// This is a copy of its own, built at load like the one the tracking unit holds, not that map.
inline constexpr std::string_view unit_first_mode_name = units::fixed_templates_name;
inline constexpr std::string_view unit_second_mode_name = units::adapt_templates_name;
using unit_name_map = std::decay_t<decltype(units::tracking_mode_names())>;
const unit_name_map& unit_name_index_map();

// The name text that the device-side objects share. Each of those objects holds a copy of its
// own, built at load and destroyed at exit: separate objects with the same text.
inline constexpr std::string_view shared_name_text = "inferium_device";
static_assert(shared_name_text.size() == 15);
inline constexpr std::size_t shared_name_text_copies = 23;
const std::string& shared_name_text_copy(std::size_t index);

// The device side's type codes 0 to 15 and the element-type codes they stand for.
const std::unordered_map<std::uint64_t, std::int32_t>& type_code_translation_map();

// The support library's load-time slots: two results of its handle routine, its load-time object
// and the units' logger, as they were when the engine library loaded (null while no support
// library was installed then).
struct support_library_slots {
  void* start_slots[2] = {nullptr, nullptr};
  units::support_library_object object;
  units::unit_logger* logger = nullptr;
};
const support_library_slots& support_library_load_slots();

// Builds every value once, in order.
void build_device_side_statics();
void build_late_statics();

}  // namespace inferium::startup
