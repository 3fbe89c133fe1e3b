#include "inferium/startup/late_load_statics.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/startup/format_descriptor_table.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "tests/support/lock_probe.hpp"

namespace inferium::startup {
namespace {

// What a reader in another object finds when it runs during load before the library's own
// start-up sequence: what it reads must be complete whenever it is first used.
struct load_time_reading {
  const gfx::layout_format* format_zero = nullptr;
  std::vector<std::int32_t> index_triples;
  std::size_t translated_codes = 0;
  std::int32_t translation_of_15 = -1;
  std::string last_name_copy;
  void* support_slot = nullptr;
};

load_time_reading read_during_load() {
  load_time_reading reading;
  reading.format_zero = &device_formats().find(0);
  reading.index_triples = device_index_triples();
  reading.translated_codes = type_code_translation_map().size();
  reading.translation_of_15 = type_code_translation_map().at(15);
  reading.last_name_copy = shared_name_text_copy(shared_name_text_copies - 1);
  reading.support_slot = support_library_load_slots().start_slots[0];
  return reading;
}

// Runs before every initialiser of default priority, the library's start-up sequence among them.
__attribute__((init_priority(101))) const load_time_reading reading_at_load = read_during_load();

TEST(LateLoadStatics, AReaderDuringLoadFindsTheValuesSet) {
  EXPECT_EQ(reading_at_load.index_triples,
            (std::vector<std::int32_t>{0, 4736, 4737, 1, 4737, 4738, 2, 4738, 4739}));
  EXPECT_EQ(reading_at_load.translated_codes, 16u);
  EXPECT_EQ(reading_at_load.translation_of_15, static_cast<std::int32_t>(core::element_code::bf16));
  EXPECT_EQ(reading_at_load.last_name_copy, "inferium_device");
  // The format record asked for during load is the one every later look-up hands out.
  ASSERT_NE(reading_at_load.format_zero, nullptr);
  EXPECT_EQ(&device_formats().find(0), reading_at_load.format_zero);
  EXPECT_EQ(reading_at_load.format_zero->code, 0);
  // No support library is installed when this program loads.
  EXPECT_EQ(reading_at_load.support_slot, nullptr);
}

TEST(LateLoadStatics, DeviceSideLists) {
  EXPECT_EQ(device_local_sizes(), (std::vector<std::uint64_t>{128, 64, 32}));
  EXPECT_EQ(device_block_sizes(), (std::vector<std::uint64_t>{16, 8, 1}));
  EXPECT_EQ(device_vector_widths(), (std::vector<std::uint64_t>{16, 8, 4, 2, 1}));
  EXPECT_EQ(device_subgroup_widths(), (std::vector<std::uint64_t>{8, 4, 2, 1}));
  EXPECT_EQ(device_index_triples(), (std::vector<std::int32_t>{0, 4736, 4737, 1, 4737, 4738, 2, 4738, 4739}));
}

// The three mutexes are three locks: holding one keeps another thread from it and from no other.
TEST(LateLoadStatics, TheMutexesAreSeparateLocks) {
  const testing::lock_accessor locks[] = {&device_objects_mutex, &device_objects_second_mutex,
                                          &late_objects_mutex};
  for (std::size_t held = 0; held < 3; ++held) {
    SCOPED_TRACE(held);
    std::lock_guard<std::mutex> guard(locks[held]());
    for (std::size_t other = 0; other < 3; ++other)
      EXPECT_EQ(testing::another_thread_can_lock(locks[other]), other != held) << other;
  }
}

TEST(LateLoadStatics, UnitNameMapAndSharedText) {
  const auto& map = unit_name_index_map();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(std::string(unit_first_mode_name)), 0);
  EXPECT_EQ(map.at(std::string(unit_second_mode_name)), 1);
  for (const auto& [name, index] : map) EXPECT_EQ(name.size(), 15u);
  // A copy of its own with the tracking unit's entries, not the tracking unit's map.
  EXPECT_NE(&map, &units::tracking_mode_names());
  EXPECT_EQ(map, units::tracking_mode_names());
}

// The version the device-side objects copy is six bytes: a 32-bit word, then a 16-bit word.
TEST(LateLoadStatics, TheDeviceVersionIsASixByteValue) {
  EXPECT_EQ(sizeof(device_version_word), 6u);
  const device_version_word& version = device_version();
  std::uint8_t bytes[sizeof(device_version_word)];
  std::memcpy(bytes, &version, sizeof bytes);
  std::uint32_t word = 0;
  std::uint16_t half = 0;
  std::memcpy(&word, bytes, 4);
  std::memcpy(&half, bytes + 4, 2);
  // Packed fields are read by value.
  const std::uint32_t field_word = version.word;
  const std::uint16_t field_half = version.half;
  EXPECT_EQ(word, field_word);
  EXPECT_EQ(half, field_half);
  EXPECT_EQ(word, 2026u);
  EXPECT_EQ(half, 1u);
}

TEST(LateLoadStatics, TheSharedNameTextHasSeparateCopies) {
  std::set<const std::string*> addresses;
  for (std::size_t i = 0; i < shared_name_text_copies; ++i) {
    const std::string& copy = shared_name_text_copy(i);
    EXPECT_EQ(copy, "inferium_device") << i;
    EXPECT_EQ(copy.size(), 15u) << i;
    addresses.insert(&copy);
  }
  EXPECT_EQ(addresses.size(), 23u);
  EXPECT_THROW(shared_name_text_copy(23), std::out_of_range);
}

TEST(LateLoadStatics, TheDeviceFormatLookupKeepsOneRecordPerCode) {
  device_format_lookup& lookup = device_formats();
  const gfx::layout_format& first = lookup.find(0);
  EXPECT_EQ(&lookup.find(0), &first);
  EXPECT_EQ(first.code, 0);
  ASSERT_NE(first.descriptor, nullptr);
  EXPECT_EQ(first.descriptor->text_a, find_format_descriptor(0)->text_a);
  // A code without a descriptor is the plain code.
  const gfx::layout_format& none = lookup.find(format_descriptor_count);
  EXPECT_EQ(none.code, format_descriptor_count);
  EXPECT_EQ(none.descriptor, nullptr);
  const std::size_t before = lookup.size();
  lookup.find(0);
  lookup.find(format_descriptor_count);
  EXPECT_EQ(lookup.size(), before);
}

// Threads that look the same codes up at once each get the one record of a code, and the lookup
// keeps one record per code.
TEST(LateLoadStatics, ConcurrentLookupsShareOneRecordPerCode) {
  device_format_lookup& lookup = device_formats();
  constexpr std::int32_t first_code = 1, codes = 40;
  const std::size_t before = lookup.size();
  constexpr int thread_count = 8;
  std::vector<std::vector<const gfx::layout_format*>> seen(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the codes from another start, so that first look-ups meet.
      for (std::int32_t k = 0; k < codes; ++k) {
        const std::int32_t code = first_code + (k + t * 5) % codes;
        seen[t].push_back(&lookup.find(code));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t) {
    for (std::int32_t k = 0; k < codes; ++k) {
      const std::int32_t code = first_code + (k + t * 5) % codes;
      EXPECT_EQ(seen[t][k], &lookup.find(code)) << "thread " << t << ", code " << code;
      EXPECT_EQ(seen[t][k]->code, code);
    }
  }
  // One record a code: the threads added at most one for each code (none for a code looked up
  // before), and looking the codes up again adds nothing.
  const std::size_t after = lookup.size();
  EXPECT_LE(after - before, static_cast<std::size_t>(codes));
  for (std::int32_t code = first_code; code < first_code + codes; ++code) lookup.find(code);
  EXPECT_EQ(lookup.size(), after);
}

TEST(LateLoadStatics, TypeCodeTranslation) {
  // Type code -> element type, by the element types' own names.
  using core::element_code;
  const std::pair<std::uint64_t, element_code> expected[] = {
      {0, element_code::u8},  {1, element_code::i8},  {2, element_code::i16},  {3, element_code::i32},
      {4, element_code::i64}, {5, element_code::f16}, {6, element_code::f32},  {7, element_code::f64},
      {8, element_code::u16}, {9, element_code::u32}, {10, element_code::u64}, {11, element_code::boolean},
      {12, element_code::i8}, {13, element_code::u8}, {14, element_code::i32}, {15, element_code::bf16}};
  const std::int32_t codes[] = {17, 8, 9, 10, 11, 4, 5, 6, 18, 19, 20, 2, 8, 17, 10, 3};
  const auto& map = type_code_translation_map();
  ASSERT_EQ(map.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(map.at(expected[i].first), static_cast<std::int32_t>(expected[i].second)) << i;
    EXPECT_EQ(map.at(expected[i].first), codes[i]) << i;
  }
  EXPECT_EQ(map.at(12), map.at(1));
  EXPECT_EQ(map.at(13), map.at(0));
  EXPECT_EQ(map.at(14), map.at(3));
  EXPECT_EQ(map.count(16), 0u);
  EXPECT_EQ(map.count(~std::uint64_t{0}), 0u);
}

}  // namespace
}  // namespace inferium::startup

namespace inferium::startup {
namespace {

TEST(LateLoadStatics, SupportLibrarySlotsAgreeWithEachOther) {
  const support_library_slots& slots = support_library_load_slots();
  // Both calls of the handle routine gave the same handle, the object saw it too, and there is a
  // logger exactly when a support library was installed at load.
  EXPECT_EQ(slots.start_slots[0], slots.start_slots[1]);
  EXPECT_EQ(slots.object.services, slots.start_slots[0]);
  EXPECT_EQ(slots.logger != nullptr, slots.start_slots[0] != nullptr);
}

// A support library that installs itself after load; the slots never call it.
struct later_support_services final : units::unit_support_services {
  [[noreturn]] static void not_called() { throw std::logic_error("the load-time slots call no service"); }
  units::unit_run_status make_status(std::int32_t, std::string_view) override { not_called(); }
  void write_status(std::ostream&, units::unit_run_status) const override { not_called(); }
  std::shared_ptr<const units::unit_error_info> error_info(std::string_view) override { not_called(); }
  units::unit_logger& logger(std::int32_t) override { not_called(); }
  std::shared_ptr<units::port_wrapper> find_wrapper(const std::weak_ptr<units::unit_port>&,
                                                    std::int32_t) override {
    not_called();
  }
  units::unit_run_status register_wrapper(std::shared_ptr<units::port_wrapper>, std::int32_t) override {
    not_called();
  }
  units::unit_result_value<units::port_mapping> map_wrapper(const std::shared_ptr<units::port_wrapper>&,
                                                            std::int32_t) override {
    not_called();
  }
  units::unit_run_status unmap_wrapper(const units::port_mapping&) override { not_called(); }
  units::unit_name_lookup lookup_name(std::string_view) const override { not_called(); }
  std::vector<std::string> all_names() const override { not_called(); }
  bool data_block_exists(std::string_view) const override { not_called(); }
  units::unit_data_block data_block(std::string_view) const override { not_called(); }
};

// The slots hold what the support library looked like at load: a support library installed
// afterwards is what the handle routine gives now, but not what the slots hold.
TEST(LateLoadStatics, SupportLibrarySlotsKeepTheirLoadTimeValues) {
  const support_library_slots& slots = support_library_load_slots();
  void* const at_load = slots.start_slots[0];
  units::unit_support_services* const installed = units::installed_unit_support_services();
  later_support_services later;
  later.log_min_level = 3;
  units::install_unit_support_services(&later);
  EXPECT_EQ(units::support_handle_routine(), static_cast<void*>(&later));
  const support_library_slots& again = support_library_load_slots();
  EXPECT_EQ(again.start_slots[0], at_load);
  EXPECT_EQ(again.start_slots[1], at_load);
  EXPECT_EQ(again.object.services, at_load);
  EXPECT_NE(again.object.services, static_cast<void*>(&later));
  units::install_unit_support_services(installed);
}

}  // namespace
}  // namespace inferium::startup
