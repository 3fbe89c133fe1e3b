/*
 * Exercises the debug output helpers by letting them write real files into temporary folders and
 * comparing what arrives on disk or on standard output with text built in the test. Tensor, name
 * list and model dumps take a base path or a model name, so the checks rebuild the file names from
 * the same prefix and suffix constants. The selection tests need no files: they feed ids and
 * option texts to the parser and read captured trace lines, which depend on the verbosity level
 * set beforehand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../support/temp_directory.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/program_build/debug_dumps.hpp"
#include "inferium/plugin/program_build/dump_selection.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "program_build_test_support.hpp"
#include "tests/support/verbosity_scope.hpp"

namespace inferium::plugin {
namespace {

using testing::host_tensor;

using testing::verbosity_scope;

// Runs the test body with the working folder moved into a fresh temporary folder.
class working_folder_scope {
 public:
  // The old folder is recorded before the move, and the destructor body puts it back before dir_
  // is destroyed, so the temporary folder is no longer the current one when its owner goes away.
  working_folder_scope() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~working_folder_scope() { std::filesystem::current_path(saved_); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  testing::temp_directory dir_;
  std::filesystem::path saved_;
};

// Binary mode keeps line ends as written. A file that cannot be opened gives the same empty string
// as an empty file.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DebugDumps, TensorFilesAreReadableByNumpy) {
  testing::temp_directory dir;
  // A strided view (every other column of a 2 x 4 tensor) is written as its dense copy.
  auto full = host_tensor(core::element_type_f32, {2, 4}, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
  // The strides are in bytes: a row of four floats is 16 and two columns are 8, so element (1, 1)
  // lies at byte 24, which holds 6. The view reads full's buffer, so full has to stay alive.
  auto strided = core::tensor_handle_wrap_memory(core::element_type_f32, {2, 2},
                                                 core::tensor_handle_data(full), {16, 8});
  dump_buffer_to_binary_file(strided, dir / "t");
  dump_buffer_to_binary_file(full, dir / "full");
  std::ostringstream description;
  core::element_type_print(description, core::element_type_f32) << ' ';
  core::shape_print(description, core::static_shape{2, 2}) << '\n';
  EXPECT_EQ(file_text(dir / "t.txt"), description.str());
  const auto bytes = testing::read_bytes(dir / "t.bin");
  const std::vector<float> expected{0, 2, 4, 6};
  // The view spans 28 bytes of its source, up to the end of the float at byte 24; a file of 16
  // bytes means that the gaps were left out.
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), 16), 0);
  EXPECT_GENERAL_ERROR(dump_buffer_to_binary_file(core::tensor_handle{}, dir / "none"), "empty tensor");
  // The skip stands after the byte checks, so those also run on machines without numpy.
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  EXPECT_TRUE(testing::run_numpy_program(dir.path(),
                                         "a = np.fromfile('t.bin', dtype=np.float32)\n"
                                         "b = np.fromfile('full.bin', dtype=np.float32).reshape(2, 4)\n"
                                         "assert (a == np.array([0, 2, 4, 6], dtype=np.float32)).all()\n"
                                         "assert (b[:, ::2].ravel() == a).all()\n"));
}

TEST(DebugDumps, UnopenableFilesAreReportedAtLevelOne) {
  testing::temp_directory dir;
  verbosity_scope level(1);
  ::testing::internal::CaptureStdout();
  dump_buffer_to_binary_file(host_tensor(core::element_type_f32, {1}), dir / "missing/t");
  write_name_list_file(dir / "missing/list", {"a"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The folder "missing" is never created, so no open succeeds: the tensor's .txt and .bin and the
  // name list account for one line each.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  EXPECT_NE(out.find(trace_level_prefix(1) + "cannot open " + (dir / "missing/t") + ".bin"),
            std::string::npos)
      << out;
}

TEST(DebugDumps, NameLists) {
  testing::temp_directory dir;
  write_name_list_file(dir / "list", {"a", "b", "c"});
  EXPECT_EQ(file_text(dir / "list"),
            std::string("a.bin") + name_list_separator + "b.bin" + name_list_separator + "c.bin");
  write_name_list_file(dir / "empty", {});
  EXPECT_EQ(file_text(dir / "empty"), "");
  write_dumped_input_list(dir / "step", {"x"});
  write_dumped_output_list(dir / "step", {"y", "z"});
  EXPECT_EQ(std::string(input_list_suffix).size(), 10u);
  EXPECT_EQ(file_text(dir / ("step" + std::string(input_list_suffix))), "x.bin");
  EXPECT_EQ(file_text(dir / ("step" + std::string(output_list_suffix))),
            std::string("y.bin") + name_list_separator + "z.bin");
}

std::shared_ptr<graph::model> tiny_model(const std::string& name) {
  auto input = std::make_shared<graph::graph_input_node>(core::element_type_f32,
                                                         core::partial_shape_from_static_shape({2}));
  auto result = graph::make_result_node(input->output_port(0));
  return graph::model::construct_results_parameters(graph::result_list{result}, graph::parameter_list{input},
                                                    name);
}

TEST(DebugDumps, ModelDumpOverwritesXmlAndAppendsLog) {
  working_folder_scope folder;
  auto m = tiny_model("net");
  dump_model_xml_and_log_line(m, "first", "1");
  dump_model_xml_and_log_line(m, "second", "2");
  const std::string base = std::string(model_dump_prefix) + "net";
  EXPECT_TRUE(std::filesystem::exists(folder / (base + ".xml")));
  const std::string log = file_text(folder / (base + ".txt"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_NE(log.find("first"), std::string::npos);
  EXPECT_NE(log.find("second"), std::string::npos);
}

TEST(DebugDumps, ModelNamesCannotSteerTheFileElsewhere) {
  working_folder_scope folder;
  dump_model_xml_and_log_line(tiny_model("../up/and\\away"), "l", "v");
  // Both slashes and the backslash become underscores, while the leading dots stay because they
  // are part of a longer name.
  const std::string safe = std::string(model_dump_prefix) + ".._up_and_away";
  EXPECT_TRUE(std::filesystem::exists(folder / (safe + ".xml")));
  // A name that is nothing but ".." would mean the parent folder, so here the dots are replaced as
  // well.
  EXPECT_EQ(safe_file_name_component(".."), "_");
  EXPECT_EQ(safe_file_name_component(""), "_");
  // The length 5 is passed because the text holds a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(safe_file_name_component(std::string("a\nb\0c", 5)), "a_b_c");
  EXPECT_EQ(safe_file_name_component("plain.name"), "plain.name");
}

TEST(DumpSelection, ZeroPaddedNumbers) {
  struct pad_case {
    std::uint64_t value, reference;
    const char* expected;
  };
  // The width is the number of digits in the reference: 123 has three, so 7 becomes 007. A value
  // longer than its reference keeps all its digits, a reference of 0 counts as one digit, and
  // ~0ull has 20.
  for (const pad_case& c :
       {pad_case{7, 123, "007"}, pad_case{7, 9, "7"}, pad_case{1234, 10, "1234"}, pad_case{0, 0, "0"},
        pad_case{5, 1000, "0005"}, pad_case{42, ~0ull, "00000000000000000042"}}) {
    EXPECT_EQ(zero_padded_number_text(c.value, c.reference), c.expected);
    // The C library's zero padding with the same width gives a second expected text; 20 digits and
    // the terminator fit in 32 bytes.
    char reference[32];
    int digits = static_cast<int>(std::to_string(c.reference).size());
    std::snprintf(reference, sizeof reference, "%0*llu", digits, static_cast<unsigned long long>(c.value));
    EXPECT_EQ(zero_padded_number_text(c.value, c.reference), reference);
  }
}

TEST(DumpSelection, SelectionTexts) {
  const std::string last(selection_last_keyword);
  EXPECT_TRUE(option_text_selects_id(0, "YES", 5));
  EXPECT_TRUE(option_text_selects_id(1000000, "YES", selection_no_limit));
  EXPECT_FALSE(option_text_selects_id(0, "NO", 5));
  EXPECT_FALSE(option_text_selects_id(0, "", 5));
  EXPECT_TRUE(option_text_selects_id(7, "2,7", 10));
  EXPECT_FALSE(option_text_selects_id(3, "2,7", 10));
  EXPECT_TRUE(option_text_selects_id(7, "7,", 10));
  // The keyword stands for the highest id below the third argument, so 9 for 10. Without a limit
  // there is no such id, and the keyword selects nothing.
  EXPECT_TRUE(option_text_selects_id(9, last, 10));
  EXPECT_FALSE(option_text_selects_id(9, last, selection_no_limit));
  EXPECT_TRUE(option_text_selects_id(3, "3," + last, 10));
  EXPECT_TRUE(option_text_selects_id(9, "3," + last, 10));
  EXPECT_FALSE(option_text_selects_id(4, "3," + last, 10));
  // Id 9 matches the keyword before the rest counts; id 3 does not, and the text after the keyword
  // then raises the exception.
  EXPECT_TRUE(option_text_selects_id(9, last + ",3", 10));
  EXPECT_THROW(option_text_selects_id(3, last + ",3", 10), std::invalid_argument);
  EXPECT_THROW(option_text_selects_id(3, "2,,3", 10), std::invalid_argument);
}

TEST(DumpSelection, ListOptionWarnings) {
  auto registry = std::make_shared<option_registry>();
  register_program_options(*registry);
  option_set set(registry);
  verbosity_scope level(2);
  ::testing::internal::CaptureStdout();
  trace_debug_option_value<layer_group_list_option>(set);
  trace_debug_option_value<layer_group_keep_list_option>(set);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  set.apply_string_map({{std::string(layer_group_keep_list_option::key), "a,b"}}, option_mode::compile_time);
  ::testing::internal::CaptureStdout();
  trace_debug_option_value<layer_group_list_option>(set);
  trace_debug_option_value<layer_group_keep_list_option>(set);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match at the start alone, so the prefix has to open
  // the output.
  EXPECT_EQ(out.rfind(trace_level_prefix(2), 0), 0u) << out;
  EXPECT_NE(out.find(std::string(layer_group_keep_list_option::key)), std::string::npos);
  EXPECT_NE(out.find("a,b"), std::string::npos);
  EXPECT_NE(out.find(std::string(layer_group_mode_default)), std::string::npos);
  // Both options are traced, but only the keep list was set, so one line is expected.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  set_verbosity_level(1);
  ::testing::internal::CaptureStdout();
  trace_debug_option_value<layer_group_keep_list_option>(set);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace inferium::plugin
