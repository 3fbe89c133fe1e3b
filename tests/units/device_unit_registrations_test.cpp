// The start-up registration list of the detection, device-side and thin units and the program
// entries that come with them: every entry is present with its key and source path, the entries
// ran in one fixed order at load, a second registration of a listed key is a duplicate that leaves
// the first factory in place, and the entries of the second registry carry an empty source path.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {
namespace {

enum class registry_kind { units, entries };

struct listed_registration {
  int position;  // place in the load order, 1 first
  registry_kind registry;
  std::string_view key;
  std::size_t key_length;
  std::size_t path_length;         // 0 for the second registry
  std::size_t description_length;  // what the unit declares; 0 for the second registry
};

// In load order.
const listed_registration listed[] = {
    {1, registry_kind::units, "inferium.detect.f32_heatmap_peaks", 33, 96, 395},
    {2, registry_kind::units, "inferium.detect.f16_heatmap_peak_box", 36, 100, 398},
    {3, registry_kind::units, "inferium.detect.iou_box_tracker", 31, 95, 230},
    {4, registry_kind::units, "inferium.detect.box_point_quarter_turns", 39, 102, 256},
    {5, registry_kind::units, "inferium.detect.detection_pack", 30, 94, 198},
    {6, registry_kind::units, "inferium.host.param_copy", 24, 77, 934},
    {7, registry_kind::units, "inferium.gpu.image_conv", 23, 76, 795},
    {8, registry_kind::entries, "cvt", 3, 0, 0},
    {9, registry_kind::units, "inferium.host.region_analysis_run", 33, 87, 484},
    {10, registry_kind::units, "inferium.host.hold_box_array", 28, 87, 134},
    {11, registry_kind::units, "inferium.host.hold_score_array", 30, 87, 128},
    {12, registry_kind::units, "inferium.host.pass_frame_slots", 30, 87, 128},
    {13, registry_kind::units, "inferium.host.hold_id_arrays", 28, 87, 126},
    {14, registry_kind::units, "inferium.host.pass_array_slots", 30, 87, 126},
    {15, registry_kind::units, "inferium.host.hold_keypoints", 28, 87, 128},
    {16, registry_kind::units, "inferium.host.pass_value_slots", 30, 87, 128},
    {17, registry_kind::units, "inferium.host.join_box_arrays", 29, 88, 126},
    {18, registry_kind::units, "inferium.host.join_id_arrays", 28, 88, 128},
    {19, registry_kind::units, "inferium.host.linear_port_transfer", 34, 90, 71},
    {20, registry_kind::units, "inferium.gpu.d3d11_interop_texture_1", 36, 92, 155},
    {21, registry_kind::units, "inferium.gpu.d3d11_interop_host_copy", 36, 92, 130},
    {22, registry_kind::units, "inferium.host.tensordump", 24, 78, 224},
    {23, registry_kind::units, "inferium.gpu.region_resize", 26, 80, 532},
    {24, registry_kind::entries, "region", 6, 0, 0},
    {25, registry_kind::entries, "d3d11_interop", 13, 0, 0},
    {26, registry_kind::units, "inferium.host.pipeline_run_indexed", 34, 89, 529},
};

std::optional<std::string> stored_path(const listed_registration& r) {
  return r.registry == registry_kind::units ? registered_source_path(unit_registry_instance(), r.key)
                                            : registered_source_path(shared_unit_registry_instance(), r.key);
}

std::optional<std::uint64_t> stored_sequence(const listed_registration& r) {
  return r.registry == registry_kind::units
             ? registered_insertion_sequence(unit_registry_instance(), r.key)
             : registered_insertion_sequence(shared_unit_registry_instance(), r.key);
}

// Keeps the text a unit declares.
class recording_description final : public unit_description {
 public:
  unit_run_status declare_unit_interface(std::string_view text) override {
    texts.emplace_back(text);
    return 0;
  }
  std::vector<std::string> texts;
};

// Keeps the names of the programs an entry adds.
class recording_store final : public unit_program_store {
 public:
  unit_run_status add(std::string_view name, const program_image_record&, std::string_view) override {
    names_added.emplace_back(name);
    return 0;
  }
  std::shared_ptr<const stored_program> find(std::string_view) const override { return nullptr; }
  std::vector<std::string> names() const override { return names_added; }
  std::vector<std::string> names_added;
};

// What the test's own factories make: recognisable by type.
class marker_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description&) override { return 0; }
  std::unique_ptr<unit_instance> create_instance() override { return nullptr; }
};
class marker_entry final : public program_entry_base {};

unit_factory marker_unit_factory() {
  return [] { return std::unique_ptr<processing_unit>(new marker_unit()); };
}
shared_unit_factory marker_entry_factory() {
  return [](std::shared_ptr<unit_program_store>) {
    return std::unique_ptr<program_entry_base>(new marker_entry());
  };
}

TEST(DeviceUnitRegistrations, EveryRowIsRegisteredWithItsKeyAndPathLengths) {
  for (const listed_registration& r : listed) {
    SCOPED_TRACE(testing::Message() << "position " << r.position << ": " << r.key);
    EXPECT_EQ(r.key.size(), r.key_length);
    const std::optional<std::string> path = stored_path(r);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->size(), r.path_length) << *path;
    if (r.registry == registry_kind::units) {
      // The path is the unit's fixed path text, of its stated length: a path-like text naming a
      // source under the units' folder, which need not be where the unit's file lies now.
      EXPECT_NE(path->find("inferium/units/"), std::string::npos) << *path;
      EXPECT_TRUE(path->ends_with(".cpp")) << *path;
    }
  }
}

TEST(DeviceUnitRegistrations, EachKeyMakesItsOwnUnitOrEntry) {
  for (const listed_registration& r : listed) {
    SCOPED_TRACE(testing::Message() << "position " << r.position << ": " << r.key);
    if (r.registry == registry_kind::units) {
      std::unique_ptr<processing_unit> unit = create_unit(r.key);
      ASSERT_NE(unit, nullptr);
      recording_description description;
      EXPECT_EQ(unit->describe(description), 0);
      ASSERT_EQ(description.texts.size(), 1u);
      EXPECT_EQ(description.texts[0].size(), r.description_length);
      // A key of the first registry is no entry of the second.
      EXPECT_EQ(create_shared_unit(r.key, std::make_shared<recording_store>()), nullptr);
    } else {
      auto store = std::make_shared<recording_store>();
      EXPECT_NE(create_shared_unit(r.key, store), nullptr);
      EXPECT_EQ(store->names_added, std::vector<std::string>{std::string(r.key)});
      EXPECT_EQ(create_unit(r.key), nullptr);
    }
  }
}

TEST(DeviceUnitRegistrations, RanAtLoadOneAfterAnotherInListOrder) {
  // Both registries number their new keys in one shared sequence; the list's registrations took
  // consecutive numbers in its order, across the two registries, with nothing in between.
  const std::optional<std::uint64_t> first = stored_sequence(listed[0]);
  ASSERT_TRUE(first.has_value());
  std::uint64_t expected = *first;
  for (const listed_registration& r : listed) {
    SCOPED_TRACE(testing::Message() << "position " << r.position << ": " << r.key);
    const std::optional<std::uint64_t> sequence = stored_sequence(r);
    ASSERT_TRUE(sequence.has_value());
    EXPECT_EQ(*sequence, expected);
    expected = *sequence + 1;
  }
}

TEST(DeviceUnitRegistrations, ASecondRegistrationOfAListedKeyIsADuplicate) {
  for (const listed_registration& r : listed) {
    for (const std::string& key : {std::string(r.key), "::" + std::string(r.key)}) {
      SCOPED_TRACE(testing::Message() << "position " << r.position << ": " << key);
      const std::optional<std::string> path_before = stored_path(r);
      const std::optional<std::uint64_t> sequence_before = stored_sequence(r);
      {
        unit_registration again =
            r.registry == registry_kind::units
                ? register_unit_factory(key, marker_unit_factory(), "tests/units/marker.cpp")
                : register_shared_unit_factory(key, marker_entry_factory(), "");
        EXPECT_FALSE(again.holds_entry());
        // The first factory, path and place in the sequence stay.
        EXPECT_EQ(stored_path(r), path_before);
        EXPECT_EQ(stored_sequence(r), sequence_before);
        if (r.registry == registry_kind::units) {
          std::unique_ptr<processing_unit> unit = create_unit(r.key);
          ASSERT_NE(unit, nullptr);
          EXPECT_EQ(dynamic_cast<marker_unit*>(unit.get()), nullptr);
        } else {
          auto store = std::make_shared<recording_store>();
          std::unique_ptr<program_entry_base> entry = create_shared_unit(r.key, store);
          ASSERT_NE(entry, nullptr);
          EXPECT_EQ(dynamic_cast<marker_entry*>(entry.get()), nullptr);
          EXPECT_EQ(store->names_added.size(), 1u);
        }
      }
      // Dropping the duplicate's handle removes nothing.
      EXPECT_EQ(stored_path(r), path_before);
      EXPECT_EQ(stored_sequence(r), sequence_before);
    }
  }
}

TEST(DeviceUnitRegistrations, SecondRegistryEntriesStoreAnEmptyPath) {
  for (const listed_registration& r : listed) {
    if (r.registry != registry_kind::entries) continue;
    SCOPED_TRACE(r.key);
    const std::optional<std::string> path = registered_source_path(shared_unit_registry_instance(), r.key);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, "");
    // The key is not one of the first registry's, which would report an empty path as well.
    EXPECT_FALSE(registered_source_path(unit_registry_instance(), r.key).has_value());
  }
}

}  // namespace
}  // namespace inferium::units
