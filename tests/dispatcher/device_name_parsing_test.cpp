/*
 * Runs the device-name parser over tables of names and property maps and compares the parsed name
 * and the resulting map, written as text, with what is expected. A name splits into a plain name
 * and a suffix, and the suffix is stored as a device id or, for a virtual device, as a device
 * ordering. Per-device properties come in two forms, built by small helpers: one map nested by
 * device, or one flat key per device. The parser applies, drops or keeps them according to the
 * target device. Further tests cover the refusal of per-device maps inside per-device maps and the
 * matching rules for names, ids and values on which that choice rests.
 */
#include "inferium/dispatcher/device_name_parsing.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "tests/support/property_map_text.hpp"

namespace inferium::dispatcher {
namespace {

using testing::map_text;
using testing::text_map;

// Builds two levels: for "ACC" and {a:1} the result is DEVICE_PROPERTIES={ACC:{a:1}}.
core::property_map nested(const std::string& device, const core::property_map& inner) {
  core::property_map per_device;
  per_device.emplace(device, core::any_value::from_map_copy(inner));
  core::property_map map;
  map.emplace("DEVICE_PROPERTIES", core::any_value::from_map_copy(per_device));
  return map;
}

// Puts the device into the key itself: for "ACC" and {a:1} the key is "DEVICE_PROPERTIES/ACC" and
// its value is {a:1}.
core::property_map flat(const std::string& device, const core::property_map& inner) {
  core::property_map map;
  map.emplace("DEVICE_PROPERTIES/" + device, core::any_value::from_map_copy(inner));
  return map;
}

// On a shared key the value from b wins. The first map is taken by value, so the caller's map
// stays as it was.
core::property_map merged(core::property_map a, const core::property_map& b) {
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

// One row of the table. In a row that raises, the expected name is not looked at, and the text is
// searched for within the error message.
struct parse_case {
  std::string device_name;
  core::property_map properties;
  // Passed on as the third argument: when true, a plain device keeps its grouping keys.
  bool keep;
  std::string name;             // expected plain name
  std::string properties_text;  // expected map text, or the expected error fragment
  bool raises;
};

TEST(DeviceNameParsing, NamesSuffixesAndPerDeviceMaps) {
  // Two grouping keys and an unrelated one. X survives in every row that uses this map, which
  // shows that only the grouping keys are filtered.
  const core::property_map grouping =
      text_map({{"GROUPING_PERMISSION", "YES"}, {"GROUPING_WAIT_TIME", "5"}, {"X", "1"}});
  // For "ACC.1" the suffix becomes DEVICE_NO=1. An explicit DEVICE_NO of "1" agrees with it, while
  // "0" contradicts it and raises. Only the first separator splits, so "A.B.C" gives the name A
  // and the id "B.C". In a BATCH list, text after the closing bracket or a trailing comma is
  // malformed. The expected texts list their keys in byte order, capitals before small letters.
  const std::vector<parse_case> cases = {
      {"ACC", {}, false, "ACC", "", false},
      {"ACC.1", {}, false, "ACC", "DEVICE_NO=1", false},
      {"ACC.1", text_map({{"DEVICE_NO", "1"}}), false, "ACC", "DEVICE_NO=1", false},
      {"ACC.1", text_map({{"DEVICE_NO", "0"}}), false, "", "contradicts the value '0'", true},
      {"HETERO:ACC,GFX", {}, false, "HETERO", "VIRTUAL_DEVICE_ORDERING=ACC,GFX", false},
      {"ACC:x", {}, false, "ACC", "DEVICE_NO=x", false},
      {"BATCH:ACC(4)", {}, false, "BATCH", "VIRTUAL_DEVICE_ORDERING=ACC(4)", false},
      {"BATCH:ACC(4)x", {}, false, "", "Malformed device name 'BATCH:ACC(4)x'", true},
      {"BATCH:ACC(4),", {}, false, "", "Malformed device name", true},
      {"BATCH:ACC(4),GFX(2)", {}, false, "BATCH", "VIRTUAL_DEVICE_ORDERING=ACC(4),GFX(2)", false},
      {"A.B.C", {}, false, "A", "DEVICE_NO=B.C", false},
      // Grouping keys are for virtual devices only unless the caller keeps them.
      {"ACC", grouping, false, "ACC", "X=1", false},
      {"MULTI:ACC", grouping, false, "MULTI",
       "GROUPING_PERMISSION=YES;GROUPING_WAIT_TIME=5;VIRTUAL_DEVICE_ORDERING=ACC;X=1", false},
      // A plain device whose name contains a virtual name: its grouping keys go, its suffix is its
      // device id, and per-device maps are applied (its own) or dropped (another device's).
      {"MYBATCHDEV", grouping, false, "MYBATCHDEV", "X=1", false},
      {"MYBATCHDEV.1", {}, false, "MYBATCHDEV", "DEVICE_NO=1", false},
      {"MYBATCHDEV", nested("MYBATCHDEV", text_map({{"a", "1"}})), false, "MYBATCHDEV", "a=1", false},
      {"MYBATCHDEV", flat("ACC", text_map({{"a", "1"}})), false, "MYBATCHDEV", "", false},
      {"AUTOMATIC:ACC", {}, false, "AUTOMATIC", "DEVICE_NO=ACC", false},
      {"ACC", grouping, true, "ACC", "GROUPING_PERMISSION=YES;GROUPING_WAIT_TIME=5;X=1", false},
      // Flat per-device keys: applied when the entry fits, dropped otherwise, kept nested for a
      // virtual device.
      {"ACC.0", flat("ACC", text_map({{"a", "1"}})), false, "ACC", "DEVICE_NO=0;a=1", false},
      {"GFX", flat("ACC", text_map({{"a", "1"}})), false, "GFX", "", false},
      {"MULTI:ACC,GFX", flat("ACC", text_map({{"a", "1"}})), false, "MULTI",
       "DEVICE_PROPERTIES={ACC:{a:1}};VIRTUAL_DEVICE_ORDERING=ACC,GFX", false},
      // Nested maps: an entry with an id does not fit a target without one; ids match by prefix.
      {"ACC", nested("ACC.1", text_map({{"a", "1"}})), false, "ACC", "", false},
      {"ACC.10", nested("ACC.1", text_map({{"a", "1"}})), false, "ACC", "DEVICE_NO=10;a=1", false},
      {"ACC", merged(text_map({{"a", "0"}, {"b", "0"}}), nested("ACC", text_map({{"a", "1"}}))), false, "ACC",
       "a=1;b=0", false},
      // A nested map given as text is read as a map.
      {"ACC", text_map({{"DEVICE_PROPERTIES", "{ACC:{b:2},GFX:{c:3}}"}}), false, "ACC", "b=2", false},
      // A flat and a nested entry of one device merge.
      {"MULTI:ACC", merged(flat("ACC", text_map({{"a", "1"}})), nested("ACC", text_map({{"b", "2"}}))), false,
       "MULTI", "DEVICE_PROPERTIES={ACC:{a:1,b:2}};VIRTUAL_DEVICE_ORDERING=ACC", false},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.device_name + " / " + map_text(c.properties));
    if (c.raises) {
      // The message is checked as well as the type, hence the explicit try. ADD_FAILURE does not
      // leave the test, so the remaining rows still run.
      try {
        parse_device_name_with_config(c.device_name, c.properties, c.keep);
        ADD_FAILURE() << "no error";
      } catch (const core::general_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.properties_text), std::string::npos) << e.what();
      }
      // There is no parsed result to compare in a row that raises.
      continue;
    }
    const parsed_device_name parsed = parse_device_name_with_config(c.device_name, c.properties, c.keep);
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(map_text(parsed.properties), c.properties_text);
  }
}

TEST(DeviceNameParsing, CallerMapIsNotChangedAndBadPerDeviceValuesRaise) {
  // A flat entry together with a virtual target is a case where the parser rewrites the map into
  // the nested form, so a change to the caller's own map would show here.
  core::property_map given = merged(flat("ACC", text_map({{"a", "1"}})), text_map({{"z", "9"}}));
  const std::string before = map_text(given);
  parse_device_name_with_config("MULTI:ACC", given, false);
  EXPECT_EQ(map_text(given), before);

  core::property_map not_a_map;
  // Text can be read as a map, but an integer cannot, so the entry is refused and not ignored.
  not_a_map.emplace("DEVICE_PROPERTIES/ACC", core::make_any_value(std::int64_t{5}));
  EXPECT_THROW(parse_device_name_with_config("ACC", not_a_map, false), core::general_error);
  // A suffix never equals an explicit value of another type.
  core::property_map typed_id;
  typed_id.emplace("DEVICE_NO", core::make_any_value(std::int64_t{1}));
  EXPECT_THROW(parse_device_name_with_config("ACC.1", typed_id, false), core::general_error);
}

TEST(DeviceNameParsing, APerDeviceMapThatNestsPerDeviceKeysIsRefused) {
  struct nesting_case {
    std::string device;
    core::property_map properties;
  };
  // Every row has an entry that fits its target, so the entry would be applied, and a per-device
  // key within it is then an error. "X.1" belongs here because an entry without an id, such as
  // "X", fits a target with any id. Both forms of the inner key are covered, as is a virtual
  // target.
  const std::vector<nesting_case> cases = {
      // Given as text, read into a map on first use.
      {"X", text_map({{"DEVICE_PROPERTIES", "{X:{DEVICE_PROPERTIES:1}}"}})},
      {"X", nested("X", text_map({{"DEVICE_PROPERTIES", "{X:{a:1}}"}, {"b", "2"}}))},
      {"X.1", nested("X", text_map({{"DEVICE_PROPERTIES/X", "{a:1}"}}))},
      {"X", flat("X", text_map({{"DEVICE_PROPERTIES", "1"}}))},
      {"AUTO", nested("AUTO", text_map({{"DEVICE_PROPERTIES", "{X:{a:1}}"}}))},
  };
  for (const nesting_case& c : cases) {
    SCOPED_TRACE(c.device + " " + map_text(c.properties));
    try {
      parse_device_name_with_config(c.device, c.properties, false);
      ADD_FAILURE() << "no error";
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find("per-device property maps do not nest"), std::string::npos)
          << e.what();
    }
  }
  // Nested keys in the entries of other devices are not applied, so they are no fault: a virtual
  // device keeps them, a plain one drops them.
  const core::property_map other = nested("Y", text_map({{"DEVICE_PROPERTIES", "{X:{a:1}}"}}));
  EXPECT_EQ(map_text(parse_device_name_with_config("X", other, false).properties), "");
  EXPECT_EQ(map_text(parse_device_name_with_config("MULTI", other, false).properties), map_text(other));
}

// A name is virtual when the part before the first '.' or ':' equals a virtual name exactly, case
// included. "MULTI.1" passes, while "AUTOMATIC", "auto" and "ACC:AUTO" do not.
TEST(DeviceNameParsing, VirtualNamesAndValueMatching) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"AUTO", true},       {"MYAUTO", false},      {"AUT", false},         {"auto", false},
      {"HETERO:ACC", true}, {"ACC", false},         {"BATCH", true},        {"MULT", false},
      {"", false},          {"BATCH:ACC(4)", true}, {"MULTI.1", true},      {"MYBATCHDEV", false},
      {"AUTOMATIC", false}, {"ACC:AUTO", false},    {"XHETERO:ACC", false}, {"BATCHX(2)", false}};
  for (const auto& [name, meta] : names) EXPECT_EQ(is_meta_device_name(name), meta) << name;
  EXPECT_EQ(suffix_key_for("MULTI").name, "VIRTUAL_DEVICE_ORDERING");
  // A device ordering must match as a whole, so prefix matching is off; for device ids it is on.
  EXPECT_EQ(suffix_key_for("MULTI").prefix_match, 0);
  EXPECT_EQ(suffix_key_for("ACC").name, "DEVICE_NO");
  EXPECT_EQ(suffix_key_for("ACC").prefix_match, 1);

  // The comparison is not symmetric. A key missing from the second device matches whatever the
  // first one has, but a key missing from the first matches only if the second lacks it too. With
  // prefix matching the first value must begin with the second: "2,1" matches "2", but "1" does
  // not match "10".
  struct value_case {
    const char* first;  // nullptr: the key is missing
    const char* second;
    bool exact;
    bool prefix;
  };
  const std::vector<value_case> values = {{"1", nullptr, true, true}, {nullptr, "1", false, false},
                                          {"2,1", "2", false, true},  {"1", "1", true, true},
                                          {"1", "10", false, false},  {nullptr, nullptr, true, true}};
  for (const value_case& v : values) {
    // Both devices have the same name, so the outcome depends on the value of K alone.
    parsed_device_name a{"ACC", {}};
    parsed_device_name b{"ACC", {}};
    if (v.first) a.properties.emplace("K", core::any_value(v.first));
    if (v.second) b.properties.emplace("K", core::any_value(v.second));
    EXPECT_EQ(device_property_value_matches(a, b, "K", 0), v.exact) << (v.first ? v.first : "-");
    EXPECT_EQ(device_property_value_matches(a, b, "K", 1), v.prefix) << (v.first ? v.first : "-");
  }
  // The first argument is the target and the second the entry. Id "10" begins with "1", so they
  // match; a target without an id does not match an entry that asks for one.
  EXPECT_TRUE(device_names_match("ACC.10", "ACC.1"));
  EXPECT_FALSE(device_names_match("ACC", "ACC.1"));
  EXPECT_FALSE(device_names_match("GFX", "ACC"));
  EXPECT_TRUE(device_names_match("ACC.0", "ACC"));
}

}  // namespace
}  // namespace inferium::dispatcher
