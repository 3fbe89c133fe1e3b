/*
 * Checks the sequences that write a model as a description file and a weights file. Most cases
 * only inspect a sequence or a path and write nothing. The last one performs a real dump into a
 * temporary folder and then compares the source model with what it was before.
 */
#include "inferium/transformations/steps/model_xml_dump.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/support/test_nodes.hpp"

using namespace inferium::transformations;

namespace inferium::graph {
namespace {

using transformations::xml_model_write_step;

// A fresh, uniquely named folder under the system's temporary directory, removed afterwards.
class fresh_folder {
 public:
  fresh_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "inferium-dump-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of the string.
    // If it fails, the path stays empty, which the test checks before using it.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~fresh_folder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // The empty check skips a folder that was never created.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  fresh_folder(const fresh_folder&) = delete;
  fresh_folder& operator=(const fresh_folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Gives null when the step has another type and throws when the index is past the end. The
// sequence keeps ownership, so the pointer is valid only as long as the sequence lives.
template <typename T>
T* step_as(const transformations::step_sequence& sequence, std::size_t i) {
  return dynamic_cast<T*>(sequence.steps().at(i).get());
}

TEST(ModelXmlDump, CopyDumpRunsTheGraphStepThenTheWriterWithDerivedWeightsPath) {
  const transformations::step_sequence sequence =
      transformations::make_model_copy_dump_sequence("out/net.xml");
  EXPECT_EQ(sequence.name().size(), 9u);
  ASSERT_EQ(sequence.steps().size(), 4u);
  ASSERT_NE(step_as<transformations::builtin_graph_step>(sequence, 0), nullptr);
  EXPECT_NE(step_as<transformations::model_validation_step>(sequence, 1), nullptr);
  auto* writer = step_as<xml_model_write_step>(sequence, 2);
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(step_as<transformations::model_validation_step>(sequence, 3), nullptr);
  EXPECT_EQ(writer->description_path(), "out/net.xml");
  // No weights path was passed in. It comes from the description path with the extension swapped,
  // so out/net.xml gives out/net.bin.
  EXPECT_EQ(writer->weights_path(), "out/net.bin");
  EXPECT_EQ(writer->version(), 0);
  EXPECT_EQ(sequence.steps()[0]->settings(), sequence.settings());
  EXPECT_EQ(sequence.steps()[2]->settings(), sequence.settings());
}

TEST(ModelXmlDump, SaveRunsTheWriterAloneWithTheGivenPaths) {
  const transformations::step_sequence sequence =
      transformations::make_model_save_sequence("m.xml", "w/weights.dat", 11);
  EXPECT_EQ(sequence.name().size(), 9u);
  // Both names have nine characters, so the length checks alone would not notice if the two
  // sequences shared one name.
  EXPECT_NE(sequence.name(), transformations::make_model_copy_dump_sequence("m.xml").name());
  ASSERT_EQ(sequence.steps().size(), 2u);
  auto* writer = step_as<xml_model_write_step>(sequence, 0);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->weights_path(), "w/weights.dat");
  EXPECT_EQ(writer->version(), 11);
}

TEST(ModelXmlDump, DescriptionPathMustEndWithTheExtension) {
  EXPECT_EQ(transformations::check_model_path_extension("a.xml"), "a.xml");
  // A bare ".xml" is refused although it ends with the extension: there has to be a name in front
  // of it.
  for (const char* bad : {"xml", ".xml", "m.bin", "a.xml.bak", ""}) {
    EXPECT_THROW(transformations::check_model_path_extension(bad), core::check_failure_error) << bad;
  }
}

TEST(ModelXmlDump, DumpingACopyLeavesTheModelAlone) {
  auto p = testing::make_input();
  auto a = testing::make_pass({p->output_port(0)});
  auto m = model::construct_results_parameters({graph::make_result_node(a->output_port(0))}, {p}, "kept");
  // The list holds node pointers, so the later comparison notices a replaced or reordered node
  // even if the new graph computes the same.
  const node_list before = m->ordered_nodes();
  const fresh_folder folder;
  ASSERT_FALSE(folder.path().empty());
  // The test does not create this subfolder, so the files can appear only if the dump makes it.
  const std::filesystem::path dump = std::filesystem::path(folder.path()) / "dump";
  const std::filesystem::path cwd_dump = std::filesystem::current_path() / "dump";
  // A folder of this name may already exist where the tests run, so its state is compared before
  // and after instead of expecting it to be absent.
  const bool cwd_dump_existed = std::filesystem::exists(cwd_dump);
  dump_model_copy_as_xml(*m, (dump / "net.xml").string(), true);
  // The files land in the fresh folder, and nothing is written where the test program runs.
  EXPECT_TRUE(std::filesystem::is_regular_file(dump / "net.xml"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dump / "net.bin"));
  EXPECT_EQ(std::filesystem::exists(cwd_dump), cwd_dump_existed);
  EXPECT_EQ(m->ordered_nodes(), before);
  EXPECT_EQ(m->results()[0]->input_source_node_ptr(0), a.get());
  EXPECT_EQ(m->name(), "kept");
}

}  // namespace
}  // namespace inferium::graph
