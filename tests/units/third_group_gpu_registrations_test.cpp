// Start-up registrations of the third group's GPU units and of their two programs: keys and source
// paths in the unit registry, empty source paths in the second registry, the programs' figures in a
// device's store and their kernels with the units' tile sizes; a second registration of a key is a
// duplicate that keeps the first factory.

#include <gtest/gtest.h>

#include "inferium/units/framework/program_entry.hpp"
#include "inferium/units/gpu/adaptive_levels_unit.hpp"
#include "inferium/units/gpu/multi_frame_merge_unit.hpp"
#include "inferium/units/gpu/three_stage_frame_unit.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

// Nothing is registered here: the entries must already stand in the registry when the body starts,
// so the test fails if a unit's start-up registration did not run in this binary.
TEST(third_group_gpu_registrations, keys_and_source_paths_are_in_the_unit_registry) {
  const std::pair<std::string_view, std::string_view> registered[] = {
      {multi_frame_merge_key, multi_frame_merge_source_path},
      {three_stage_key, three_stage_source_path},
      {adaptive_levels_key, adaptive_levels_source_path}};
  unit_registry& registry = unit_registry_instance();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& [key, path] : registered) {
    EXPECT_EQ(registry.factories.count(std::string(key)), 1u) << key;
    // ASSERT rather than EXPECT, because at() below throws std::out_of_range for a key that is not
    // there.
    ASSERT_EQ(registry.source_paths.count(std::string(key)), 1u) << key;
    EXPECT_EQ(registry.source_paths.at(std::string(key)), path);
  }
}

TEST(third_group_gpu_registrations, a_second_registration_of_a_key_keeps_the_first_factory) {
  // Declared outside the block, since the duplicate's factory captures it by reference and the
  // registry is still used after the block ends.
  bool called = false;
  {
    // The key is given with a leading "::", while the lookups below use it without. The handle
    // lives only to the end of this block, so the checks run after its destructor.
    unit_registration duplicate = register_unit_factory(
        std::string("::") + std::string(multi_frame_merge_key),
        [&called] {
          called = true;
          return std::unique_ptr<processing_unit>();
        },
        "elsewhere.cpp");
  }
  // The duplicate's handle released nothing: the first factory and its path stay.
  unit_registry& registry = unit_registry_instance();
  // Declared before the locked block so that the unit outlives the lock and is destroyed with the
  // mutex released.
  std::unique_ptr<processing_unit> unit;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    ASSERT_EQ(registry.factories.count(std::string(multi_frame_merge_key)), 1u);
    EXPECT_EQ(registry.source_paths.at(std::string(multi_frame_merge_key)), multi_frame_merge_source_path);
    unit = registry.factories.at(std::string(multi_frame_merge_key))();
  }
  // Two signs tell the factories apart: the duplicate's would return null and set the flag, so a
  // unit together with an untouched flag means that the first one ran.
  EXPECT_NE(unit, nullptr);
  EXPECT_FALSE(called);
}

TEST(third_group_gpu_registrations, the_programs_hold_the_units_kernels_with_their_tile_sizes) {
  {
    shared_unit_registry& registry = shared_unit_registry_instance();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // These are the names of the two programs, not of units. Their entries exist with an empty
    // path, which differs from having no entry.
    for (const char* key : {"merge_program", "stages"}) {
      ASSERT_EQ(registry.source_paths.count(key), 1u) << key;
      EXPECT_EQ(registry.source_paths.at(key), "") << key;
    }
  }
  unit_support::host_device device;
  std::shared_ptr<unit_program_store> store = device_program_store(&device);
  // Name, image size in bytes and number of metadata entries. Rebuilding a program can change
  // these figures, and they must then be updated here.
  const std::tuple<const char*, std::size_t, std::size_t> programs[] = {{"merge_program", 845'216, 91},
                                                                        {"stages", 525'600, 84}};
  for (const auto& [name, size, metadata] : programs) {
    auto found = store->find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->format, 1);
    EXPECT_EQ(found->image.size(), size);
    EXPECT_EQ(found->options, built_in_program_options);
    EXPECT_EQ(found->metadata.size(), metadata);
  }
  // Kernel name, tile width and tile height; x of the returned size is compared with the width and
  // y with the height.
  const std::tuple<std::string_view, std::uint32_t, std::uint32_t> kernels[] = {
      {merge_kernel_names[0], 32, 8},      {merge_kernel_names[1], 32, 8},
      {merge_kernel_names[2], 32, 8},      {merge_kernel_names[3], 16, 4},
      {merge_kernel_names[4], 4, 6},       {merge_kernel_names[5], 4, 6},
      {three_stage_kernel_names[0], 8, 6}, {three_stage_kernel_names[1], 16, 4},
      {three_stage_kernel_names[2], 8, 2}, {adaptive_levels_kernel_name, 16, 4}};
  for (const auto& [name, width, height] : kernels) {
    // The kernel is fetched before its tile size is asked for, and both statuses are asserted
    // because the value is dereferenced next.
    auto kernel = device_get_kernel(&device, name, true);
    ASSERT_EQ(kernel.status, 0) << name;
    auto tiles = device_kernel_tile_size(&device, name);
    ASSERT_EQ(tiles.status, 0) << name;
    EXPECT_EQ(tiles.value->x, width) << name;
    EXPECT_EQ(tiles.value->y, height) << name;
  }
}

}  // namespace
}  // namespace inferium::units
