// Writing a small model to a description file and a weights file, checked by an outside XML
// checker and by reading every constant back from the weights file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/support/xml_writer_test_ops.hpp"

namespace inferium::transformations {
namespace {

namespace fs = std::filesystem;
using testing::attribute_free_op;
using testing::sample_attribute_op;

// The folders made by fresh_dir, removed with their contents when the test program ends.
struct made_folders {
  std::vector<std::string> paths;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program. A folder that cannot be removed is simply left behind.
  ~made_folders() {
    std::error_code ignored;
    for (const std::string& path : paths) fs::remove_all(path, ignored);
  }
};

// A new folder of its own for each call, so that runs of the suite side by side never share one.
std::string fresh_dir(const std::string& name) {
  // A function-local static is built on the first call and destroyed at program exit, so the
  // folders remain available to the test that asked for them.
  static made_folders made;
  // mkdtemp needs the six X characters at the very end and replaces them in place. It therefore
  // gets the string's own writable buffer, and pattern holds the real path afterwards.
  std::string pattern =
      (fs::path(::testing::TempDir()) / ("inferium_xml_writer_" + name + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
  made.paths.push_back(pattern);
  return pattern;
}

// Binary mode keeps the bytes unchanged on any platform. A file that cannot be opened reads as an
// empty vector and not as an error.
std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only well-formedness is checked, with no output. The command goes through the shell, so the path
// must not contain a single quote. If xmllint is not installed, the shell reports a nonzero status
// and the result is false, which fails the calling test.
bool xmllint_accepts(const std::string& path) {
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

struct small_model {
  std::shared_ptr<graph::model> m;
  // Kept in the order in which the op reads them, because the tests match constants to written
  // layers by index.
  std::vector<std::shared_ptr<graph::constant_node>> constants;
};

// A parameter, four constants (two with equal bytes), the test op with two outputs, an addition
// of a constant, a conversion and two results.
small_model make_small_model() {
  small_model s;
  auto p = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  p->set_given_name("input");
  const std::vector<float> values = {1.5f, -2.0f, 3.25f, 0.0f, 1e-3f, 7.0f};
  auto c1 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3}, values);
  auto c2 = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 3}, values);
  auto c3 = std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{4},
                                                   std::vector<std::int32_t>{1, -2, 300000, 4});
  auto c4 = std::make_shared<graph::constant_node>(core::element_type_u8, core::static_shape{3},
                                                   std::vector<std::int32_t>{9, 8, 7});
  auto op = std::make_shared<sample_attribute_op>(
      graph::output_port_list{p->output_port(0), c1->output_port(0), c2->output_port(0), c3->output_port(0),
                              c4->output_port(0)},
      2);
  // c1 is read a second time here, so one constant feeds two operations and accounts for two edges
  // but a single layer.
  auto sum = ops::make_element_wise_add_op(op->output_port(0), c1->output_port(0));
  auto convert =
      std::make_shared<ops::element_type_conversion_op>(op->output_port(1), core::element_type_f16);
  auto r1 = graph::make_result_node(sum->output_port(0));
  auto r2 = graph::make_result_node(convert->output_port(0));
  s.m = graph::model::construct_results_parameters({r1, r2}, {p}, "small");
  s.constants = {c1, c2, c3, c4};
  return s;
}

TEST(XmlWriterFiles, DescriptionIsWellFormedAndEveryConstantReadsBackFromTheWeights) {
  const std::string dir = fresh_dir("small");
  // The folder "nested" does not exist yet, so the step has to create it. The empty weights path
  // makes the step derive the name from the description: m.xml gives m.bin beside it.
  const std::string xml = dir + "/nested/m.xml";
  const std::string bin = dir + "/nested/m.bin";
  small_model s = make_small_model();
  xml_model_write_step step(xml, std::string(), 0);
  EXPECT_FALSE(step.run_on_model(s.m));
  ASSERT_TRUE(fs::exists(xml));
  ASSERT_TRUE(fs::exists(bin));
  EXPECT_TRUE(xmllint_accepts(xml));

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(xml.c_str()));
  const std::vector<unsigned char> weights = read_bytes(bin);
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_layer_id;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (pugi::xml_node layer : doc.child("net").child("layers").children("layer")) {
    if (std::string(layer.attribute("type").value()) != "const") continue;
    pugi::xml_node data = layer.child("data");
    ranges.emplace_back(data.attribute("offset").as_ullong(), data.attribute("size").as_ullong());
  }
  // This must be fatal, since the loop below uses the same index for ranges and constants.
  ASSERT_EQ(ranges.size(), s.constants.size());
  // Layers of constants come in dependency order, which is the op's input order here.
  std::uint64_t distinct = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& [offset, size] = ranges[i];
    const auto& c = s.constants[i];
    // Size and bounds are checked with ASSERT before the comparison, so that memcmp cannot read
    // past the end of either buffer.
    ASSERT_EQ(size, c->byte_size()) << i;
    ASSERT_LE(offset + size, weights.size()) << i;
    EXPECT_EQ(std::memcmp(weights.data() + offset, c->data(), size), 0) << i;
    // Index 1 is the copy of constant 0 and must add nothing. The rest comes to 24 + 16 + 3 = 43
    // bytes, so the final size check also shows that no padding is placed between blocks.
    if (i != 1) distinct += size;
  }
  // The two equal constants share one block; nothing else is in the file.
  EXPECT_EQ(ranges[0], ranges[1]);
  EXPECT_EQ(weights.size(), distinct);
}

TEST(XmlWriterFiles, StreamModeWritesTheSameAsPathMode) {
  const std::string dir = fresh_dir("streams");
  small_model s = make_small_model();
  // The same model is written twice, once to files and once to streams. Equal bytes mean that
  // neither the target nor the first run affects the text or the offsets.
  xml_model_write_step(dir + "/a.xml", std::string(), 0).run_on_model(s.m);
  std::ostringstream description, weights;
  xml_model_write_step(description, weights, 0).run_on_model(s.m);
  const std::vector<unsigned char> xml_bytes = read_bytes(dir + "/a.xml");
  EXPECT_EQ(description.str(), std::string(xml_bytes.begin(), xml_bytes.end()));
  const std::vector<unsigned char> bin_bytes = read_bytes(dir + "/a.bin");
  EXPECT_EQ(weights.str(), std::string(bin_bytes.begin(), bin_bytes.end()));
}

// Empty constants have size 0 in the description and add nothing to the weights, so the same
// model always writes the same bytes, whatever their one-byte blocks hold.
TEST(XmlWriterFiles, EmptyConstantsWriteNothingAndSizeZero) {
  auto c1 = std::make_shared<graph::constant_node>(false, core::element_type_f32, core::static_shape{0});
  // One dimension of 3 does not make this constant hold data: the element count is the product 3 *
  // 0 = 0.
  auto c2 = std::make_shared<graph::constant_node>(false, core::element_type_i8, core::static_shape{3, 0});
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(c1->output_port(0)), graph::make_result_node(c2->output_port(0))}, {},
      "empty");
  // Changes the first byte of both blocks before writing, so a writer that copied even one byte of
  // them would give different weights for the two fills.
  const auto write = [&](unsigned char fill) {
    static_cast<unsigned char*>(c1->data())[0] = fill;
    static_cast<unsigned char*>(c2->data())[0] = fill;
    std::ostringstream description, weights;
    xml_model_write_step(description, weights, 0).run_on_model(m);
    return std::make_pair(description.str(), weights.str());
  };
  const auto first = write(0xab);
  const auto second = write(0x5c);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first.second.empty());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(first.first.c_str()));
  // The layers are counted because a loop that met no constant at all would otherwise pass without
  // checking anything.
  std::size_t constants = 0;
  for (pugi::xml_node layer : doc.child("net").child("layers").children("layer")) {
    if (std::string(layer.attribute("type").value()) != "const") continue;
    ++constants;
    EXPECT_EQ(std::string(layer.child("data").attribute("size").value()), "0");
  }
  EXPECT_EQ(constants, 2u);
  // The constants keep their own blocks.
  EXPECT_EQ(static_cast<unsigned char*>(c1->data())[0], 0x5c);
}

// Before writing, every node that carries the excluded mark gets a fresh mark object in place of
// whatever its entry held; nodes without the mark are left alone.
TEST(XmlWriterFiles, WritingResetsTheExcludedMarkOfMarkedNodes) {
  small_model s = make_small_model();
  const std::string& key = graph::compression_excluded_mark::key();
  // The entry starts as a plain text under the mark's key. The key alone makes the node count as
  // marked, and the text is gone after writing.
  s.constants[0]->attributes()[key] = core::any_value(std::string("kept as text"));
  s.constants[2]->attributes()[key] = graph::make_attribute_value(graph::compression_excluded_mark());
  std::ostringstream description, weights;
  // This write changes attributes of the model's own nodes, not of a copy, which is why the checks
  // below read them from s.constants.
  xml_model_write_step(description, weights, 0).run_on_model(s.m);
  for (std::size_t i : {0u, 2u}) {
    const core::any_value& entry = s.constants[i]->attributes().at(key);
    EXPECT_TRUE(entry.is<graph::compression_excluded_mark>()) << i;
    EXPECT_FALSE(entry.is<std::string>()) << i;
  }
  EXPECT_EQ(s.constants[1]->attributes().count(key), 0u);
  EXPECT_EQ(s.constants[3]->attributes().count(key), 0u);
}

TEST(XmlWriterFiles, AWeightsPathInAMissingFolderFailsBeforeTheDescriptionIsOpened) {
  const std::string dir = fresh_dir("missing");
  small_model s = make_small_model();
  // Folders are created for a description path, as the nested case shows, but a weights path given
  // explicitly must lie in an existing folder.
  xml_model_write_step step(dir + "/m.xml", dir + "/absent/w.bin", 0);
  // The error is caught by hand because its text is checked too; EXPECT_THROW would see just the
  // type.
  try {
    step.run_on_model(s.m);
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("weights file refused"), std::string::npos) << e.what();
  }
  // No description file may remain, so the weights target has to be refused before the description
  // is opened for writing.
  EXPECT_FALSE(fs::exists(dir + "/m.xml"));
}

// Taken from the type record, so the lookup by layer type follows the operation if its name
// changes.
std::string graph_type_of_add() { return ops::element_wise_add_op::type_info().name; }

TEST(XmlWriterFiles, AFailedWriteOfTheWeightsIsAnError) {
  // This Linux device can be opened normally but fails each write as if the disk were full.
  // Systems without it skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = fresh_dir("full");
  small_model s = make_small_model();
  // Opening succeeds here, so the error has to be noticed while writing. The model's 43 bytes may
  // sit in a stream buffer, in which case the failure appears no earlier than the flush or close.
  xml_model_write_step step(dir + "/m.xml", "/dev/full", 0);
  try {
    step.run_on_model(s.m);
    ADD_FAILURE() << "no error";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
  }
}

TEST(XmlWriterFiles, ModelDumpWritesTheModelThroughTheWriter) {
  const std::string dir = fresh_dir("dump");
  small_model s = make_small_model();
  transformations::save_model_as_xml(s.m, dir + "/saved.xml", std::string(), 10);
  EXPECT_TRUE(xmllint_accepts(dir + "/saved.xml"));
  transformations::dump_model_copy_as_xml(*s.m, dir + "/copy.xml", false);
  EXPECT_TRUE(xmllint_accepts(dir + "/copy.xml"));
  pugi::xml_document saved, copy;
  ASSERT_TRUE(saved.load_file((dir + "/saved.xml").c_str()));
  ASSERT_TRUE(copy.load_file((dir + "/copy.xml").c_str()));
  // The saved file follows the version passed in, while the dumped copy takes the default.
  // Comparing the two files thus also covers both versions.
  EXPECT_EQ(saved.child("net").attribute("version").as_int(), 10);
  EXPECT_EQ(copy.child("net").attribute("version").as_int(), 11);
  const auto count = [](const pugi::xml_document& d, const char* list, const char* item) {
    std::size_t n = 0;
    for (pugi::xml_node x : d.child("net").child(list).children(item)) {
      (void)x;
      ++n;
    }
    return n;
  };
  // 1 parameter, 4 constants, the op, the addition, the conversion, 2 results; 5 + 2 + 1 + 2 edges.
  EXPECT_EQ(count(saved, "layers", "layer"), 10u);
  EXPECT_EQ(count(copy, "layers", "layer"), 10u);
  EXPECT_EQ(count(saved, "edges", "edge"), 10u);
  pugi::xml_node add_layer = saved.child("net").child("layers").find_child_by_attribute(
      "layer", "type", graph_type_of_add().c_str());
  ASSERT_TRUE(add_layer);
  EXPECT_TRUE(add_layer.child("data").first_attribute());
  // The weights do not depend on the version, and the model copy must yield the same blocks in the
  // same order.
  EXPECT_EQ(read_bytes(dir + "/saved.bin"), read_bytes(dir + "/copy.bin"));
}

}  // namespace
}  // namespace inferium::transformations
