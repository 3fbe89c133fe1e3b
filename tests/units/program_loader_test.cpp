#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "inferium/level_zero/host_program_format.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/program_loader/base64_text_check.hpp"
#include "inferium/units/host/program_loader/program_loader_unit.hpp"
#include "inferium/units/model/base64_decode.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

namespace fs = std::filesystem;
using testing::captured_unit_log;
using testing::status_message;
using unit_support::support_services_instance;
using unit_support::unit_runner;

using bytes = std::vector<std::uint8_t>;

bytes bytes_of(std::string_view text) { return bytes(text.begin(), text.end()); }

// A program image of the host runtime's format naming the kernels, padded with zeros.
bytes host_program_image(const std::vector<std::string>& kernels, std::size_t padded_size) {
  std::string text(level_zero::host_program_magic);
  for (const std::string& kernel : kernels) {
    text += level_zero::host_program_kernel_prefix;
    text += kernel + "\n";
  }
  text += level_zero::host_program_end;
  bytes image = bytes_of(text);
  if (image.size() < padded_size) image.resize(padded_size, 0);
  return image;
}

// Standard Base64 with padding, written out here so that the loader's decoding is checked against
// an encoder of its own.
std::string base64_encode(const bytes& data) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (data.size() - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (data.size() - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A directory tree of its own under the system's temporary directory, removed at the end.
class temporary_tree {
 public:
  temporary_tree() {
    std::string pattern = (fs::temp_directory_path() / "program_loader_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~temporary_tree() {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
  }
  temporary_tree(const temporary_tree&) = delete;
  temporary_tree& operator=(const temporary_tree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path directory(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  fs::path file(const fs::path& relative, const bytes& contents) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    return path;
  }
  fs::path file(const fs::path& relative, std::string_view contents) const {
    return file(relative, bytes_of(contents));
  }

 private:
  fs::path root_;
};

// A loader created by key in a context of its own, with its four slots set.
struct loader_setup {
  unit_runner runner;

  unit_run_status start(const std::string& source, const std::string& prefix = "pre",
                        const std::string& options = "-O2", bool recursive = false) {
    EXPECT_EQ(runner.create(program_loader_key), 0);
    if (!runner.context()) return -100;
    EXPECT_EQ(runner.context()->host_entry_of(program_source_slot)->set_value_text(source), 0);
    EXPECT_EQ(runner.context()->host_entry_of(program_prefix_slot)->set_value_text(prefix), 0);
    EXPECT_EQ(runner.context()->host_entry_of(program_options_slot)->set_value_text(options), 0);
    EXPECT_EQ(runner.context()->host_entry_of(program_recursive_slot)->set_value_text(recursive ? "1" : "0"),
              0);
    return runner.initialise();
  }
  unit_device* device() { return runner.context()->device(); }
  std::shared_ptr<unit_program_store> store() { return device_program_store(device()); }
  std::shared_ptr<const stored_program> program(std::string_view name) { return store()->find(name); }
  // The programs the loader added: the store's names less the built-in ones.
  std::vector<std::string> added() {
    unit_support::host_device fresh;
    const std::vector<std::string> built_in = device_program_store(&fresh)->names();
    std::vector<std::string> out;
    for (const std::string& name : store()->names()) {
      if (std::find(built_in.begin(), built_in.end(), name) == built_in.end()) out.push_back(name);
    }
    return out;
  }
  const program_loader_unit& unit() { return dynamic_cast<const program_loader_unit&>(*runner.instance()); }
};

bool message_has(unit_run_status code, std::string_view part) {
  return status_message(code).find(part) != std::string::npos;
}

std::size_t lines_containing(const captured_unit_log& log, std::int32_t level, std::string_view part) {
  return static_cast<std::size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const auto& line) {
    return line.level == level && line.text.find(part) != std::string::npos;
  }));
}

// ---- File names: extensions, formats and program names ----

TEST(program_file_names, the_extension_runs_from_the_last_dot_and_ignores_a_colon_suffix) {
  struct name_case {
    const char* file_name;
    const char* extension;
  };
  for (const name_case& c :
       {name_case{"a.hostprog", ".hostprog"}, name_case{"a.b.cl", ".cl"},
        name_case{"kernels.spirv64", ".spirv64"}, name_case{".cl", ""}, name_case{".", ""},
        name_case{"..", ""}, name_case{"plain", ""}, name_case{"..x", ".x"}, name_case{"end.", "."},
        name_case{"a.cl:stream", ".cl"}, name_case{"a:b.cl", ""}, name_case{"a.b:c.d", ".b"}}) {
    EXPECT_EQ(program_file_extension(c.file_name), c.extension) << c.file_name;
  }
}

TEST(program_file_names, five_extensions_give_formats_and_every_other_text_none) {
  struct format_case {
    const char* extension;
    std::optional<std::int32_t> format;
  };
  for (const format_case& c :
       {format_case{".hostprog", 1}, format_case{".spv", 0}, format_case{".spirv64", 0},
        format_case{".cl", 2}, format_case{".kc", 2}, format_case{".CL", std::nullopt},
        format_case{".Hostprog", std::nullopt}, format_case{".bin", std::nullopt},
        format_case{"", std::nullopt}, format_case{".", std::nullopt}, format_case{"cl", std::nullopt},
        format_case{".spv ", std::nullopt}}) {
    EXPECT_EQ(program_format_of_extension(c.extension), c.format) << c.extension;
  }
}

TEST(program_file_names, the_program_name_is_the_prefix_and_the_stem_after_its_first_dot) {
  struct program_case {
    const char* prefix;
    const char* file_name;
    const char* program;
  };
  for (const program_case& c :
       {program_case{"pre", "a.b.hostprog", "pre_b"}, program_case{"pre", "kernels.hostprog", "pre"},
        program_case{"pre", "x.y.z.cl", "pre_y.z"}, program_case{"", "a.b.cl", "_b"},
        program_case{"pre", "a.b.cl:stream", "pre_b"}, program_case{"pre", "a..cl", "pre_"},
        program_case{"pre", "plain", "pre"}, program_case{"pre", ".hidden.cl", "pre_hidden"}}) {
    EXPECT_EQ(program_name_of_file(c.prefix, c.file_name), c.program) << c.file_name;
  }
}

// ---- Base64 texts ----

TEST(base64_text_check, accepts_what_the_decoder_reads_like_a_standard_decoder) {
  struct accepted_case {
    const char* text;
    const char* decoded;
  };
  for (const accepted_case& c :
       {accepted_case{"QUJD", "ABC"}, accepted_case{"QUI=", "AB"}, accepted_case{"QUI", "AB"},
        accepted_case{"QQ==", "A"}, accepted_case{"QQ", "A"}, accepted_case{"QUJDRA", "ABCD"},
        accepted_case{"QUJD\nREVG", "ABCDEF"}, accepted_case{"QUJD REVG\r\n", "ABCDEF"},
        accepted_case{"QQ==\n", "A"}, accepted_case{"\tQUJD", "ABC"},
        accepted_case{"+/+/", "\xfb\xff\xbf"}}) {
    EXPECT_EQ(base64_text_problem(c.text), std::nullopt) << c.text;
    EXPECT_EQ(base64_decode(c.text), bytes_of(c.decoded)) << c.text;
  }
}

TEST(base64_text_check, refuses_texts_that_are_not_base64_or_that_the_decoder_would_misread) {
  struct refused_case {
    const char* text;
    const char* problem_part;
  };
  for (const refused_case& c :
       {refused_case{"", "no Base64 data"}, refused_case{" \n", "no Base64 data"},
        refused_case{"Q", "lone character"}, refused_case{"QUJDR", "lone character"},
        refused_case{"QUJ*", "character '*' at position 3"},
        refused_case{"QU-D", "character '-' at position 2"},
        refused_case{"QUJ\x01", "character 0x01 at position 3"}, refused_case{"QU\nJD", "splits a group"},
        refused_case{"QQ=x", "follows the padding"}, refused_case{"QQ==QQ==", "follows the padding"},
        refused_case{"Q===", "does not end a group"}, refused_case{"=QQ", "does not end a group"},
        refused_case{"QUI==", "too much padding"}, refused_case{"QQ=", "does not complete"},
        refused_case{"res://blob", "character ':'"}}) {
    const std::optional<std::string> problem = base64_text_problem(c.text);
    ASSERT_TRUE(problem.has_value()) << c.text;
    EXPECT_NE(problem->find(c.problem_part), std::string::npos) << c.text << ": " << *problem;
  }
}

// ---- Reading a program file ----

TEST(program_file_reading, reads_exactly_the_size_and_refuses_a_file_that_gives_fewer_bytes) {
  temporary_tree tree;
  ASSERT_FALSE(tree.root().empty());
  const fs::path path = tree.file("five.cl", "12345");
  std::string problem;
  EXPECT_EQ(read_program_file(path, 5, problem), bytes_of("12345"));
  // The size was taken before the file shrank to five bytes: the read falls short.
  EXPECT_EQ(read_program_file(path, 8, problem), std::nullopt);
  EXPECT_EQ(problem, "gave 5 of its 8 bytes");
  EXPECT_EQ(read_program_file(path, 0, problem), bytes{});
  EXPECT_EQ(read_program_file(tree.root() / "absent.cl", 3, problem), std::nullopt);
  EXPECT_NE(problem.find("cannot be opened"), std::string::npos) << problem;
}

// ---- Directory sources ----

class program_loader_directory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tree.root().empty()); }
  temporary_tree tree;
  loader_setup loader;
};

TEST_F(program_loader_directory, an_empty_directory_adds_nothing) {
  EXPECT_EQ(loader.start(tree.directory("empty").string()), 0);
  EXPECT_TRUE(loader.added().empty());
  EXPECT_TRUE(loader.unit().images().empty());
}

TEST_F(program_loader_directory, each_extension_gives_its_format_and_the_options_grow_for_later_files) {
  // Files are taken in the order of their names: a, b, c, d, e.
  tree.file("src/a.one.hostprog", "image one");
  tree.file("src/b.two.spv", "image two");
  tree.file("src/c.three.spirv64", "image three");
  tree.file("src/d.four.cl", "image four");
  tree.file("src/e.five.kc", "image five");
  tree.file("src/f.six.txt", "not a program");
  tree.file("src/g.seven.CL", "not a program either");
  tree.file("src/noextension", "nor this");
  tree.file("src/sub/h.eight.cl", "below, not scanned without recursion");
  captured_unit_log log(3);
  ASSERT_EQ(loader.start(tree.root().string() + "/src", "pre", "-O2"), 0) << status_message(-3);

  struct expected_program {
    const char* name;
    std::int32_t format;
    const char* image;
    const char* options;
  };
  const std::string grown = "-O2 -spirv-64-bit-addresses -keep-spill";
  const std::vector<expected_program> expected = {
      {"pre_one", 1, "image one", "-O2"},
      {"pre_two", 0, "image two", "-O2"},
      {"pre_three", 0, "image three", "-O2 -spirv-64-bit-addresses -keep-spill"},
      {"pre_four", 2, "image four", "-O2 -spirv-64-bit-addresses -keep-spill"},
      {"pre_five", 2, "image five", "-O2 -spirv-64-bit-addresses -keep-spill -old"},
  };
  std::vector<std::string> names;
  for (const expected_program& e : expected) {
    names.emplace_back(e.name);
    auto program = loader.program(e.name);
    ASSERT_NE(program, nullptr) << e.name;
    EXPECT_EQ(program->format, e.format) << e.name;
    EXPECT_EQ(program->image, bytes_of(e.image)) << e.name;
    EXPECT_EQ(program->options, e.options) << e.name;
    EXPECT_EQ(program->metadata, "null") << e.name;
  }
  std::vector<std::string> added = loader.added();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(added, names);
  // Without recursion the images are kept under their file names.
  std::vector<std::string> keys;
  for (const auto& [key, image] : loader.unit().images()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a.one.hostprog", "b.two.spv", "c.three.spirv64", "d.four.cl",
                                            "e.five.kc"}));
  EXPECT_EQ(loader.unit().images().at("c.three.spirv64"), bytes_of("image three"));
  EXPECT_EQ(lines_containing(log, 3, ".kc program"), 1u);
}

TEST_F(program_loader_directory, recursion_walks_subdirectories_breadth_first_and_keys_images_by_path) {
  // Each .kc file adds to the options of every later program, so the options show the order:
  // root, then d1, d2 and zlink (a link to a directory), then d1/d11, found while scanning d1.
  tree.file("root/a.r0.kc", "0");
  tree.file("root/d1/x.r1.kc", "1");
  tree.file("root/d1/d11/x.r11.kc", "11");
  tree.file("root/d2/x.r2.kc", "2");
  tree.file("other/x.linked.cl", "linked");
  fs::create_directory_symlink(tree.root() / "other", tree.root() / "root" / "zlink");
  fs::create_symlink(tree.root() / "nowhere", tree.root() / "root" / "broken.r9.cl");
  const std::string root = (tree.root() / "root").string();
  ASSERT_EQ(loader.start(root, "pre", "-g", true), 0);

  struct expected_program {
    const char* name;
    const char* options;
    std::string key;
  };
  const std::vector<expected_program> expected = {
      {"pre_r0", "-g -old", root + "/a.r0.kc"},
      {"pre_r1", "-g -old -old", root + "/d1/x.r1.kc"},
      {"pre_r2", "-g -old -old -old", root + "/d2/x.r2.kc"},
      {"pre_linked", "-g -old -old -old", root + "/zlink/x.linked.cl"},
      {"pre_r11", "-g -old -old -old -old", root + "/d1/d11/x.r11.kc"},
  };
  for (const expected_program& e : expected) {
    auto program = loader.program(e.name);
    ASSERT_NE(program, nullptr) << e.name;
    EXPECT_EQ(program->options, e.options) << e.name;
    EXPECT_EQ(loader.unit().images().count(e.key), 1u) << e.key;
  }
  EXPECT_EQ(loader.added().size(), expected.size());
  EXPECT_EQ(loader.unit().images().size(), expected.size());
  EXPECT_EQ(loader.program("pre_r9"), nullptr);
}

TEST_F(program_loader_directory, at_most_five_hundred_queued_directories_are_scanned) {
  struct limit_case {
    int subdirectories;
    bool limit_logged;
  };
  for (const limit_case& c : {limit_case{499, false}, limit_case{500, true}, limit_case{501, true}}) {
    temporary_tree cap_tree;
    ASSERT_FALSE(cap_tree.root().empty());
    char name[32];
    for (int i = 0; i < c.subdirectories; ++i) {
      std::snprintf(name, sizeof name, "d%03d", i);
      cap_tree.directory(name);
    }
    // The last directories in name order: d498 and d499 are within the limit, d500 is not.
    for (int i = 498; i < c.subdirectories; ++i) {
      std::snprintf(name, sizeof name, "d%03d/p.in%03d.cl", i, i);
      cap_tree.file(name, "program");
    }
    loader_setup cap_loader;
    captured_unit_log log(3);
    ASSERT_EQ(cap_loader.start(cap_tree.root().string(), "pre", "", true), 0);
    EXPECT_NE(cap_loader.program("pre_in498"), nullptr) << c.subdirectories;
    EXPECT_EQ(cap_loader.program("pre_in499") != nullptr, c.subdirectories >= 500) << c.subdirectories;
    EXPECT_EQ(cap_loader.program("pre_in500"), nullptr) << c.subdirectories;
    EXPECT_EQ(lines_containing(log, 3, "500"), c.limit_logged ? 1u : 0u) << c.subdirectories;
  }
}

TEST_F(program_loader_directory, a_link_back_to_the_source_ends_in_a_status_instead_of_an_endless_walk) {
  // Each scan of root/loop/.../loop queues one level more, until the system refuses to follow so
  // many links in one path.
  const fs::path root = tree.directory("root");
  fs::create_directory_symlink(root, root / "loop");
  EXPECT_EQ(loader.start(root.string(), "pre", "", true), -8);
  EXPECT_TRUE(message_has(-8, "/loop/loop/")) << status_message(-8);
  EXPECT_TRUE(loader.added().empty());
}

TEST_F(program_loader_directory, a_second_program_of_the_same_name_is_reported_and_skipped) {
  // Stems without a dot all give the prefix alone; the store keeps the first program of a name and
  // the scan goes on with the later files.
  tree.file("src/alpha.cl", "first");
  tree.file("src/beta.cl", "second");
  tree.file("src/gamma.later.cl", "reached");
  captured_unit_log log(1);
  EXPECT_EQ(loader.start(tree.root().string() + "/src"), 0);
  ASSERT_NE(loader.program("pre"), nullptr);
  EXPECT_EQ(loader.program("pre")->image, bytes_of("first"));
  ASSERT_NE(loader.program("pre_later"), nullptr);
  EXPECT_EQ(loader.program("pre_later")->image, bytes_of("reached"));
  EXPECT_EQ(lines_containing(log, 3, "another program named pre; " + (tree.root() / "src/beta.cl").string()),
            1u);
  EXPECT_EQ(loader.unit().images().count("beta.cl"), 0u);
  EXPECT_EQ(lines_containing(log, 4, "failed"), 0u);
  // A second initialise of the same directory finds its programs in the store and succeeds.
  EXPECT_EQ(loader.runner.initialise(), 0);
  EXPECT_EQ(lines_containing(log, 1, "program pre_later is already in the store"), 1u);
  EXPECT_EQ(loader.added(), (std::vector<std::string>{"pre", "pre_later"}));
  EXPECT_EQ(loader.program("pre")->image, bytes_of("first"));
}

TEST_F(program_loader_directory, a_file_that_reports_more_than_the_limit_is_refused_before_it_is_read) {
  // A sparse file: it occupies no blocks but reports one byte more than a program file may have.
  const fs::path big = tree.file("src/big.hostprog", "");
  fs::resize_file(big, max_program_file_bytes + 1);
  EXPECT_EQ(loader.start(tree.root().string() + "/src"), -8);
  EXPECT_TRUE(message_has(-8, "big.hostprog reports 268435457 bytes, more than the 268435456"))
      << status_message(-8);
  EXPECT_TRUE(loader.added().empty());
}

TEST_F(program_loader_directory, a_file_that_cannot_be_read_whole_fails_naming_it_and_adds_nothing) {
  // Files of the system's attribute file system report 4096 bytes and give fewer, or cannot be
  // opened for reading at all; a file without read permission fails for a user who is not root.
  struct unreadable_case {
    const char* link_name;
    fs::path target;
    const char* problem_part;
  };
  std::vector<unreadable_case> cases;
  const fs::path short_file = "/sys/devices/system/cpu/online";
  const fs::path write_only_file = "/sys/bus/pci/rescan";
  std::error_code error;
  if (fs::is_regular_file(short_file, error) && fs::file_size(short_file, error) == 4096) {
    cases.push_back({"short.x.hostprog", short_file, "of its 4096 bytes"});
  }
  if (fs::is_regular_file(write_only_file, error) && !std::ifstream(write_only_file)) {
    cases.push_back({"locked.x.hostprog", write_only_file, "cannot be opened"});
  }
  if (geteuid() != 0) {
    const fs::path locked = tree.file("private/secret.bin", "bytes");
    fs::permissions(locked, fs::perms::none);
    cases.push_back({"private.x.hostprog", locked, "cannot be opened"});
  }
  if (cases.empty()) GTEST_SKIP() << "no file here that reports more bytes than it gives or refuses reading";
  for (const unreadable_case& c : cases) {
    temporary_tree case_tree;
    ASSERT_FALSE(case_tree.root().empty());
    const fs::path link = case_tree.root() / c.link_name;
    fs::create_symlink(c.target, link);
    loader_setup case_loader;
    EXPECT_EQ(case_loader.start(case_tree.root().string()), -8) << c.target;
    EXPECT_TRUE(message_has(-8, link.string())) << status_message(-8);
    EXPECT_TRUE(message_has(-8, c.problem_part)) << status_message(-8);
    EXPECT_EQ(case_loader.program("pre_x"), nullptr) << c.target;
    EXPECT_TRUE(case_loader.unit().images().empty()) << c.target;
  }
}

TEST_F(program_loader_directory, a_source_that_is_neither_a_directory_nor_json_fails_naming_it) {
  const std::string missing = (tree.root() / "no_such_directory").string();
  const std::string plain_file = tree.file("plain.txt", "text").string();
  for (const std::string& source : {missing, plain_file, std::string()}) {
    loader_setup case_loader;
    EXPECT_EQ(case_loader.start(source), -8) << source;
    EXPECT_TRUE(message_has(-8, "'" + source + "' is neither a directory nor a JSON object"))
        << status_message(-8);
    EXPECT_TRUE(case_loader.added().empty());
  }
}

TEST_F(program_loader_directory, paths_and_names_are_utf8_texts) {
  tree.file("pr\u00f6gramme/\u00e4.\u00fcber.cl", "umlaut");
  const std::string source = (tree.root() / "pr\u00f6gramme").string();
  ASSERT_EQ(loader.start(source, "pr\u00e9", "", true), 0) << status_message(-8);
  auto program = loader.program("pr\u00e9_\u00fcber");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->image, bytes_of("umlaut"));
  EXPECT_EQ(loader.unit().images().count(source + "/\u00e4.\u00fcber.cl"), 1u);
}

TEST(program_loader_registration, the_unit_is_registered_under_its_key_with_its_source_path) {
  EXPECT_EQ(unit_source_path(program_loader_key), program_loader_source_path);
  EXPECT_EQ(unit_source_path(std::string("::") + std::string(program_loader_key)),
            program_loader_source_path);
  std::unique_ptr<processing_unit> kind = create_unit(program_loader_key);
  ASSERT_NE(kind, nullptr);
  EXPECT_NE(kind->create_instance(), nullptr);
}

// The source path that the registration and the log locations give names the unit's source file
// as it lies in the source tree.
TEST(program_loader_registration, the_source_path_names_the_unit_s_source_file) {
  EXPECT_EQ(program_loader_source_path.size(), 87u);
  const std::string path(program_loader_source_path);
  const std::size_t tree = path.find("inferium/units/");
  ASSERT_NE(tree, std::string::npos) << path;
  const std::filesystem::path root = std::filesystem::path(INFERIUM_TEST_SOURCE_DIR).parent_path();
  EXPECT_TRUE(std::filesystem::is_regular_file(root / path.substr(tree))) << path;
}

TEST_F(program_loader_directory, a_loaded_program_gives_its_kernels_to_the_device) {
  // fill_plane_f32 is a kernel of the host runtime that no built-in program holds.
  tree.file("src/kernels.fill.hostprog", host_program_image({"fill_plane_f32"}, 4096));
  EXPECT_EQ(loader.start(tree.root().string() + "/src"), 0);
  auto kernel = device_get_kernel(loader.device(), "fill_plane_f32", true);
  ASSERT_EQ(kernel.status, 0) << status_message(kernel.status);
  EXPECT_NE(kernel.value->kernel, nullptr);

  loader_setup without;
  EXPECT_EQ(without.start(tree.directory("empty").string()), 0);
  EXPECT_EQ(device_get_kernel(without.device(), "fill_plane_f32", true).status, -8);
}

TEST_F(program_loader_directory, a_built_in_program_image_written_to_a_file_loads_byte_for_byte) {
  unit_support::host_device device;
  std::shared_ptr<unit_program_store> built_in = device_program_store(&device);
  ASSERT_FALSE(built_in->names().empty());
  const std::shared_ptr<const stored_program> original = built_in->find(built_in->names().front());
  ASSERT_NE(original, nullptr);
  ASSERT_EQ(original->format, 1);
  tree.file("src/copy.builtin.hostprog", original->image);
  ASSERT_EQ(loader.start(tree.root().string() + "/src"), 0);
  auto copy = loader.program("pre_builtin");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->format, 1);
  EXPECT_EQ(copy->image.size(), original->image.size());
  EXPECT_TRUE(copy->image == original->image);
  EXPECT_TRUE(loader.unit().images().at("copy.builtin.hostprog") == original->image);
}

// ---- JSON sources ----

class program_loader_json : public ::testing::Test {
 protected:
  ~program_loader_json() override {
    for (const char* name : {"res://blob", "res://shaders@blob", "ab@blob2", "res://blob2", "res://empty",
                             "res://tag@missing"}) {
      support_services_instance().remove_data_block(name);
    }
  }
  void add_resource(std::string_view name, const bytes& contents) {
    support_services_instance().add_data_block(name, contents.data(), contents.size());
  }
  loader_setup loader;
};

TEST_F(program_loader_json,
       a_base64_member_is_decoded_kept_under_its_member_name_and_added_under_the_prefix) {
  const bytes image = host_program_image({"fill_plane_f32"}, 1000);
  const std::string json = R"({"fill_program": ")" + base64_encode(image) + R"("})";
  ASSERT_EQ(loader.start(json, "pre", "-cl-std=CL2.0"), 0);
  auto program = loader.program("pre");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->format, 1);
  EXPECT_EQ(program->image, image);
  EXPECT_EQ(program->options, "-cl-std=CL2.0");
  EXPECT_EQ(program->metadata, "null");
  EXPECT_EQ(loader.added(), std::vector<std::string>{"pre"});
  ASSERT_EQ(loader.unit().images().count("fill_program"), 1u);
  EXPECT_EQ(loader.unit().images().at("fill_program"), image);
  auto kernel = device_get_kernel(loader.device(), "fill_plane_f32", true);
  EXPECT_EQ(kernel.status, 0) << status_message(kernel.status);
}

TEST_F(program_loader_json, resource_members_take_the_resource_bytes_and_a_tag_names_the_program) {
  add_resource("res://blob", bytes_of("blob bytes"));
  add_resource("res://shaders@blob", bytes_of("marker"));
  add_resource("ab@blob2", bytes_of("marker"));
  add_resource("res://blob2", bytes_of("second blob"));
  struct resource_case {
    const char* value;
    const char* program;
    const char* image;
  };
  for (const resource_case& c : {resource_case{"res://blob", "pre", "blob bytes"},
                                 resource_case{"res://shaders@blob", "pre_shaders", "blob bytes"},
                                 // An at-sign within the six characters of the resource prefix gives
                                 // an empty tag.
                                 resource_case{"ab@blob2", "pre_", "second blob"}}) {
    loader_setup case_loader;
    ASSERT_EQ(case_loader.start(std::string(R"({"member": ")") + c.value + R"("})"), 0)
        << c.value << ": " << status_message(-7);
    EXPECT_EQ(case_loader.added(), std::vector<std::string>{c.program}) << c.value;
    auto program = case_loader.program(c.program);
    ASSERT_NE(program, nullptr) << c.value;
    EXPECT_EQ(program->image, bytes_of(c.image)) << c.value;
    EXPECT_EQ(program->format, 1) << c.value;
    // Resource bytes stay in the resource store; the unit keeps no copy.
    EXPECT_TRUE(case_loader.unit().images().empty()) << c.value;
  }
}

TEST_F(program_loader_json, members_are_added_in_name_order_and_a_second_of_a_name_is_skipped) {
  add_resource("res://blob", bytes_of("blob bytes"));
  add_resource("res://shaders@blob", bytes_of("marker"));
  // Member names in order: a (the prefix alone), b (the tag), c (the prefix again, skipped).
  const std::string json = R"({"c": "QUJD", "a": "QQ==", "b": "res://shaders@blob"})";
  captured_unit_log log(3);
  EXPECT_EQ(loader.start(json), 0);
  ASSERT_NE(loader.program("pre"), nullptr);
  EXPECT_EQ(loader.program("pre")->image, bytes_of("A"));
  ASSERT_NE(loader.program("pre_shaders"), nullptr);
  EXPECT_EQ(loader.program("pre_shaders")->image, bytes_of("blob bytes"));
  EXPECT_EQ(lines_containing(log, 3, "another program named pre; c is skipped"), 1u);
  EXPECT_EQ(loader.unit().images().size(), 1u);
  EXPECT_EQ(loader.unit().images().at("a"), bytes_of("A"));
  // A second initialise of the same object succeeds and leaves the store as it was.
  EXPECT_EQ(loader.runner.initialise(), 0);
  EXPECT_EQ(loader.added(), (std::vector<std::string>{"pre", "pre_shaders"}));
}

TEST_F(program_loader_json, bad_members_fail_with_a_status_naming_what_was_wrong_and_add_nothing) {
  add_resource("res://empty", bytes{});
  add_resource("res://tag@missing", bytes_of("marker"));
  struct bad_case {
    std::string json;
    unit_run_status code;
    std::vector<std::string> message_parts;
  };
  const std::vector<bad_case> cases = {
      {R"({"m": "res://empty"})", -7, {"resource res://empty is void"}},
      {R"({"m": "res://tag@missing"})", -7, {"resource res://missing is void"}},
      {R"({"m": "res://nothing"})", -7, {"member m", "res://nothing", "lacks"}},
      {R"({"m": "not_base64!"})", -3, {"member m", "not Base64", "character '_' at position 3"}},
      {R"({"m": "QU\nJD"})", -3, {"member m", "splits a group"}},
      {R"({"m": ""})", -3, {"member m", "no Base64 data"}},
      {R"({"m": 12})", -3, {"member m does not hold a text"}},
      {R"({"m": {"nested": "QUJD"}})", -3, {"member m does not hold a text"}},
      {R"({"m": "QUJD",)", -2, {"settings JSON is unreadable"}},
      {R"([ "QUJD" ])", -2, {"not a JSON object"}},
      {R"("QUJD")", -2, {"not a JSON object"}},
  };
  for (const bad_case& c : cases) {
    loader_setup case_loader;
    EXPECT_EQ(case_loader.start(c.json), c.code) << c.json;
    for (const std::string& part : c.message_parts) {
      EXPECT_TRUE(message_has(c.code, part)) << c.json << ": " << status_message(c.code);
    }
    EXPECT_TRUE(case_loader.added().empty()) << c.json;
    EXPECT_TRUE(case_loader.unit().images().empty()) << c.json;
  }
}

TEST_F(program_loader_json, an_empty_object_adds_nothing_and_run_does_no_work) {
  ASSERT_EQ(loader.start("{}"), 0);
  EXPECT_TRUE(loader.added().empty());
  EXPECT_EQ(loader.runner.run(), 0);
  EXPECT_TRUE(loader.added().empty());
}

}  // namespace
}  // namespace inferium::units
