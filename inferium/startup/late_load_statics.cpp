/*
 * Provides the device-side constants, locks and lookup maps as function-local statics, made on
 * first use or ahead of time by the two build functions. Most are read-only once made; the format
 * lookup is the exception, as it grows with each new code and guards its map with its own mutex.
 * The support library slots are a snapshot taken by calling into the units.
 */
#include "inferium/startup/late_load_statics.hpp"

#include <array>

#include "inferium/core/element_type.hpp"
#include "inferium/startup/format_descriptor_table.hpp"

namespace inferium::startup {

namespace {

// The version the device-side objects copy at load.
constexpr device_version_word device_version_constant = {2026, 1};

}  // namespace

// Builds the layout format only on a miss. The reference stays valid after the lock is released,
// because std::map doesn't move its elements on insertion and nothing here erases them. The mutex
// isn't recursive, so the code that builds a described format must not call back into this lookup.
const gfx::layout_format& device_format_lookup::find(std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = formats_.find(code);
  if (found == formats_.end()) found = formats_.emplace(code, described_layout_format(code)).first;
  return found->second;
}

std::size_t device_format_lookup::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return formats_.size();
}

device_format_lookup& device_formats() {
  static device_format_lookup lookup;
  return lookup;
}

std::mutex& device_objects_mutex() {
  static std::mutex lock;
  return lock;
}

const device_version_word& device_version() {
  static const device_version_word version = device_version_constant;
  return version;
}

const std::vector<std::uint64_t>& device_local_sizes() {
  static const std::vector<std::uint64_t> sizes = {128, 64, 32};
  return sizes;
}

std::mutex& device_objects_second_mutex() {
  static std::mutex lock;
  return lock;
}

const std::vector<std::uint64_t>& device_block_sizes() {
  static const std::vector<std::uint64_t> sizes = {16, 8, 1};
  return sizes;
}

const std::vector<std::uint64_t>& device_vector_widths() {
  static const std::vector<std::uint64_t> sizes = {16, 8, 4, 2, 1};
  return sizes;
}

const std::vector<std::uint64_t>& device_subgroup_widths() {
  static const std::vector<std::uint64_t> sizes = {8, 4, 2, 1};
  return sizes;
}

// Gives 0, 4736, 4737, 1, 4737, 4738, 2, 4738, 4739. The last value of one group is the middle
// value of the next.
const std::vector<std::int32_t>& device_index_triples() {
  static const std::vector<std::int32_t> values = [] {
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < 3; ++i) {
      v.push_back(i);
      v.push_back(4736 + i);
      v.push_back(4737 + i);
    }
    return v;
  }();
  return values;
}

namespace {

const std::array<std::string, shared_name_text_copies>& name_text_copies() {
  static const std::array<std::string, shared_name_text_copies> copies = [] {
    std::array<std::string, shared_name_text_copies> made;
    for (std::string& copy : made) copy = std::string(shared_name_text);
    return made;
  }();
  return copies;
}

}  // namespace

// The index must be below 23; at() throws std::out_of_range otherwise.
const std::string& shared_name_text_copy(std::size_t index) { return name_text_copies().at(index); }

const unit_name_map& unit_name_index_map() {
  static const unit_name_map map{{std::string(unit_first_mode_name), 0},
                                 {std::string(unit_second_mode_name), 1}};
  return map;
}

std::mutex& late_objects_mutex() {
  static std::mutex lock;
  return lock;
}

// Several type codes share an element type: 0 and 13 give u8, 1 and 12 give i8, 3 and 14 give i32.
// The map therefore works in one direction only, and a lookup must allow for a missing key above
// 15.
const std::unordered_map<std::uint64_t, std::int32_t>& type_code_translation_map() {
  using core::element_code;
  static const std::unordered_map<std::uint64_t, std::int32_t> map = [] {
    const std::pair<std::uint64_t, element_code> rows[] = {
        {0, element_code::u8},  {1, element_code::i8},  {2, element_code::i16},  {3, element_code::i32},
        {4, element_code::i64}, {5, element_code::f16}, {6, element_code::f32},  {7, element_code::f64},
        {8, element_code::u16}, {9, element_code::u32}, {10, element_code::u64}, {11, element_code::boolean},
        {12, element_code::i8}, {13, element_code::u8}, {14, element_code::i32}, {15, element_code::bf16}};
    std::unordered_map<std::uint64_t, std::int32_t> m;
    for (const auto& [type_code, element] : rows) m.emplace(type_code, static_cast<std::int32_t>(element));
    return m;
  }();
  return map;
}

void build_device_side_statics() {
  (void)device_formats();
  (void)device_objects_mutex();
  (void)device_version();
  (void)device_local_sizes();
  (void)device_objects_second_mutex();
  (void)device_block_sizes();
  (void)device_vector_widths();
  (void)device_subgroup_widths();
}

// The calls run once, on first use, and their results are kept. A support library installed after
// that doesn't change the slots, so the first call has to come at the moment whose state is
// wanted.
const support_library_slots& support_library_load_slots() {
  static const support_library_slots slots = [] {
    support_library_slots made;
    made.start_slots[0] = units::support_handle_routine();
    made.start_slots[1] = units::support_handle_routine();
    units::support_library_object_init(&made.object);
    made.logger = units::unit_logger_for_level();
    return made;
  }();
  return slots;
}

// Taking the support library snapshot here ties it to load, unless something has asked for the
// slots earlier.
void build_late_statics() {
  (void)unit_name_index_map();
  (void)late_objects_mutex();
  (void)support_library_load_slots();
  (void)name_text_copies();
  (void)type_code_translation_map();
}

}  // namespace inferium::startup
