#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../../support/temp_directory.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {
namespace {

using testing::temp_directory;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

layer_cache_record make_record(std::vector<std::string> inputs, std::vector<std::string> outputs,
                               std::vector<std::string> ops, std::string key, float value,
                               std::string excluded, std::string kind) {
  layer_cache_record record;
  record.input_op_names = std::move(inputs);
  record.output_op_names = std::move(outputs);
  record.layer_op_names = std::move(ops);
  record.group_key = std::move(key);
  record.layer_value = value;
  record.excluded_devices = std::move(excluded);
  record.kind = std::move(kind);
  return record;
}

TEST(layer_cache_xml_test, write_and_read_back_keep_records_and_op_groups) {
  temp_directory dir;
  layer_cache cache;
  cache.total_value = 2.5f;
  cache.records.push_back(make_record({"a"}, {"b"}, {"a", "b"}, "g1", 0.125f, "GPU", "block"));
  cache.records.push_back(make_record({"c"}, {"c"}, {"c"}, "", 0.375f, "", ""));
  cache.records.back().generated_key = true;
  cache.groups["g1"].op_groups = {{"x", "y"}, {}};
  cache.groups["g1"].weight_groups = {{"w"}};
  const auto path = dir / "cache.xml";
  write_layer_cache_xml(cache, path);

  const auto back = read_layer_cache_xml(nullptr, path);
  EXPECT_EQ(back.total_value, 2.5f);
  ASSERT_EQ(back.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& want = cache.records[i];
    const auto& got = back.records[i];
    EXPECT_EQ(got.input_op_names, want.input_op_names);
    EXPECT_EQ(got.output_op_names, want.output_op_names);
    EXPECT_EQ(got.layer_op_names, want.layer_op_names);
    EXPECT_EQ(got.group_key, want.group_key);
    EXPECT_EQ(got.layer_value, want.layer_value);
    EXPECT_EQ(got.excluded_devices, want.excluded_devices);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_FALSE(got.generated_key);
  }
  ASSERT_EQ(back.groups.size(), 1u);
  const auto& entry = back.groups.at("g1");
  EXPECT_EQ(entry.op_groups, (name_group_list{{"x", "y"}, {}}));
  EXPECT_TRUE(entry.weight_groups.empty());
  EXPECT_TRUE(entry.constant_groups.empty());

  // The second record has no key, devices or kind attributes; the group list element exists.
  const auto text = read_text(path);
  EXPECT_NE(text.find("<layer id=\"1\" value=\"0.375\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<group>"), std::string::npos) << text;
}

TEST(layer_cache_xml_test, written_file_is_well_formed_for_xmllint) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  temp_directory dir;
  layer_cache cache;
  cache.total_value = 1.0f;
  cache.records.push_back(make_record({"a<&>\"b"}, {"o"}, {"a<&>\"b", "o"}, "k'1", 0.5f, "NPU,GPU", "mlp"));
  cache.groups["k'1"].op_groups = {{"a<&>\"b"}, {"o"}};
  const auto path = dir / "cache.xml";
  write_layer_cache_xml(cache, path);
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0) << read_text(path);
  const auto back = read_layer_cache_xml(nullptr, path);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].input_op_names, std::vector<std::string>{"a<&>\"b"});
  EXPECT_EQ(back.groups.count("k'1"), 1u);
}

TEST(layer_cache_xml_test, empty_group_map_writes_no_group_list) {
  temp_directory dir;
  layer_cache cache;
  cache.total_value = 1.0f;
  cache.records.push_back(make_record({}, {}, {"n"}, "", 1.0f, "", ""));
  write_layer_cache_xml(cache, dir / "c.xml");
  const auto text = read_text(dir / "c.xml");
  EXPECT_EQ(text.find("<group"), std::string::npos) << text;
  EXPECT_TRUE(read_layer_cache_xml(nullptr, dir / "c.xml").groups.empty());
}

TEST(layer_cache_xml_test, document_order_later_entries_and_duplicate_members) {
  temp_directory dir;
  write_text(dir / "c.xml",
             "<anything value=\"3\"><layers>"
             "<layer id=\"7\" value=\"1.5\"><op name=\"first\"/></layer>"
             "<layer value=\"0.5\"><op name=\"second\"/><ignored/></layer>"
             "</layers><group>"
             "<entry id=\"k\"><names><op name=\"old\"/></names></entry>"
             "<entry id=\"k\"><names><op name=\"b\"/><op name=\"a\"/><op name=\"b\"/></names><names/></entry>"
             "</group></anything>");
  const auto cache = read_layer_cache_xml(nullptr, dir / "c.xml");
  EXPECT_EQ(cache.total_value, 3.0f);
  ASSERT_EQ(cache.records.size(), 2u);
  EXPECT_EQ(cache.records[0].layer_op_names, std::vector<std::string>{"first"});
  EXPECT_EQ(cache.records[1].layer_op_names, std::vector<std::string>{"second"});
  EXPECT_EQ(cache.records[1].layer_value, 0.5f);
  ASSERT_EQ(cache.groups.size(), 1u);
  EXPECT_EQ(cache.groups.at("k").op_groups, (name_group_list{{"a", "b"}, {}}));
}

TEST(layer_cache_xml_test, missing_or_malformed_file_gives_empty_cache) {
  temp_directory dir;
  write_text(dir / "bad.xml", "<root value=\"1\"><layers>");
  for (const auto& path : {dir / "missing.xml", dir / "bad.xml"}) {
    const auto cache = read_layer_cache_xml(nullptr, path);
    EXPECT_EQ(cache.total_value, 0.0f) << path;
    EXPECT_TRUE(cache.records.empty()) << path;
    EXPECT_TRUE(cache.groups.empty()) << path;
  }
}

TEST(layer_cache_xml_test, bad_entries_raise_errors) {
  temp_directory dir;
  EXPECT_THROW(read_layer_cache_xml(nullptr, ""), std::exception);
  const std::vector<std::string> documents = {
      "<r><layers/></r>",                                                      // root without value
      "<r value=\"1\"><layers><layer/></layers></r>",                          // record without value
      "<r value=\"1\"><layers><layer value=\"1.5x\"/></layers></r>",           // value with trailing text
      "<r value=\"1\"><layers><layer value=\"1\"><op/></layer></layers></r>",  // op without name
      "<r value=\"1\"><group><entry><names/></entry></group></r>",             // entry without key
      "<r value=\"1\"><group><entry id=\"k\"><names><op/></names></entry></group></r>",  // member without
                                                                                         // name
  };
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto path = dir / ("d" + std::to_string(i) + ".xml");
    write_text(path, documents[i]);
    EXPECT_THROW(read_layer_cache_xml(nullptr, path), std::exception) << documents[i];
  }
}

TEST(layer_cache_xml_test, unwritable_path_is_reported) {
  temp_directory dir;
  layer_cache cache;
  EXPECT_THROW(write_layer_cache_xml(cache, dir / "no/such/dir/c.xml"), std::exception);
}

TEST(layer_cache_xml_test, float_text_reads_back_exactly) {
  for (float value : {0.0f, 1.0f, 0.1f, 1.0e-7f, 123456.789f, 3.4e38f}) {
    const auto text = layer_cache_float_text(value);
    EXPECT_EQ(std::stof(text), value) << text;
  }
}

}  // namespace
}  // namespace inferium::plugin
