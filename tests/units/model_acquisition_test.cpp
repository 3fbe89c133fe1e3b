/*
 * Follows a model from its sources to a compiled handle: as text with Base64 weights, as file
 * paths, as embedded data blocks, or as an exported blob that is imported again. The fixture
 * writes one small constant model, and each test feeds the same texts through another route. Data
 * blocks live in the shared support services and files in a folder of this process, so both are
 * cleared after each test. The last test covers the directory for cached models and the states in
 * which it is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/units/model/model_acquisition.hpp"
#include "platform/unit_support/support_services.hpp"
#include "tests/units/model_test_support.hpp"

namespace inferium::units {
namespace {

namespace fs = std::filesystem;
using unit_support::support_services_instance;

// With size 7 the text stops at the zero at index 3 and the x and y after it are dropped; with
// size 3 there is no zero and the block's end decides. A null block gives an empty text even when
// its size says 5.
TEST(model_text_of_block, ends_at_the_first_zero_byte_or_at_the_end_of_the_block) {
  const char bytes[] = {'<', 'a', '>', '\0', 'x', 'y', '\0'};
  struct row {
    std::size_t size;
    std::string text;
  };
  // The bytes after a block's end are never read: a block of 2 bytes gives 2 characters even
  // though the memory after it holds more text.
  const row rows[] = {{7, "<a>"}, {4, "<a>"}, {3, "<a>"}, {2, "<a"}, {0, ""}};
  for (const row& r : rows) EXPECT_EQ(model_text_of_block({bytes, r.size}), r.text) << r.size;
  EXPECT_EQ(model_text_of_block({nullptr, 5}), "");
}

class model_acquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = dispatcher::core_create("");
    auto model = testing::add_constant_model();
    texts_ = testing::written(*model);
    // The process id keeps test processes that run side by side out of each other's folders.
    folder_ = fs::temp_directory_path() / ("units_acquisition_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Some tests take write permission away, and without it the contents could not be removed, so
    // it is given back first. The error codes are ignored because cleaning up must not fail a test
    // that passed.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    if (fs::exists(folder_ / "ifcach")) fs::permissions(folder_ / "ifcach", fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
    // The services object outlives the fixture, and a name left registered would make a later test
    // take a source for an embedded block.
    for (const char* name : {"model.block", "weights.block", "blob.block", "empty.block"}) {
      support_services_instance().remove_data_block(name);
    }
  }
  // The default is an empty JSON object and not an empty text, because an empty properties
  // document is refused.
  model_source_settings settings(const char* properties = "{}") {
    model_source_settings s;
    s.properties_document = properties;
    return s;
  }
  dispatcher::core_handle core_;
  testing::model_texts texts_;
  fs::path folder_;
};

TEST_F(model_acquisition, compiles_from_text_with_base64_weights) {
  auto result = compile_model_from_sources(settings(), core_, texts_.xml,
                                           testing::base64_encode(texts_.weights), "ACC");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(dispatcher::compiled_model_handle_inputs(result.value()).size(), 1u);
}

TEST_F(model_acquisition, compiles_from_files_when_the_sources_are_paths) {
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before they are read. The weights need binary mode, as they are raw bytes.
  std::ofstream(folder_ / "m.xml") << texts_.xml;
  std::ofstream(folder_ / "m.bin", std::ios::binary) << texts_.weights;
  model_source_settings s = settings();
  s.sources_are_files = true;
  auto result =
      compile_model_from_sources(s, core_, (folder_ / "m.xml").string(), (folder_ / "m.bin").string(), "ACC");
  EXPECT_TRUE(result.ok());
}

// Names are looked up among the data blocks, and both must be found for this route to be taken.
// When only the model's name is known, both sources are read as plain text and Base64, and
// compiling throws.
TEST_F(model_acquisition, compiles_from_embedded_blocks_and_reports_missing_ones) {
  auto& services = support_services_instance();
  // The model block has no terminating zero: its text ends with the block.
  services.add_data_block("model.block", texts_.xml.data(), texts_.xml.size());
  services.add_data_block("weights.block", texts_.weights.data(), texts_.weights.size());
  EXPECT_TRUE(compile_model_from_sources(settings(), core_, "model.block", "weights.block", "ACC").ok());
  // With a terminating zero and bytes after it, the text ends at the zero.
  std::string zero_ended = texts_.xml + std::string(1, '\0') + "<trailing garbage";
  services.add_data_block("model.block", zero_ended.data(), zero_ended.size());
  EXPECT_TRUE(compile_model_from_sources(settings(), core_, "model.block", "weights.block", "ACC").ok());

  // A block that is registered but has no bytes counts as missing. The message must name the block
  // at fault, since model and weights give the same status -7.
  services.add_data_block("empty.block", nullptr, 0);
  auto no_weights = compile_model_from_sources(settings(), core_, "model.block", "empty.block", "ACC");
  EXPECT_EQ(no_weights.status(), -7);
  EXPECT_NE(services.status_message(-7).find("empty.block"), std::string::npos);
  auto no_model = compile_model_from_sources(settings(), core_, "empty.block", "weights.block", "ACC");
  EXPECT_EQ(no_model.status(), -7);
  EXPECT_NE(services.status_message(-7).find("empty.block"), std::string::npos);
  // Only the model name embedded: the sources are then text and Base64.
  EXPECT_ANY_THROW(compile_model_from_sources(settings(), core_, "model.block", "bm90IGEgbW9kZWw=", "ACC"));
}

// The two documents are treated differently: unreadable properties raise unit_error, while
// unreadable preprocessing is passed over and the model compiles without it. The device name is
// given with an explicit length of 5, because a view made from the literal alone would already end
// at the zero.
TEST_F(model_acquisition, the_properties_document_must_be_json_and_preprocessing_may_be_missing) {
  const std::string weights = testing::base64_encode(texts_.weights);
  EXPECT_THROW(compile_model_from_sources(settings(""), core_, texts_.xml, weights, "ACC"), unit_error);
  EXPECT_THROW(compile_model_from_sources(settings("{"), core_, texts_.xml, weights, "ACC"), unit_error);
  model_source_settings s = settings();
  s.preprocessing_document = "not json";
  EXPECT_TRUE(compile_model_from_sources(s, core_, texts_.xml, weights, "ACC").ok());
  s.preprocessing_document = R"({"outputs": [{"element_type": "f16"}]})";
  auto converted = compile_model_from_sources(s, core_, texts_.xml, weights, "ACC");
  ASSERT_TRUE(converted.ok());
  // The model compiled with the conversion reports f16 for its output, which shows that a readable
  // preprocessing document is applied and not merely accepted.
  EXPECT_EQ(dispatcher::compiled_model_handle_output(converted.value(), 0).element_type(),
            core::element_type_f16);
  // The device name ends at its first zero byte.
  EXPECT_TRUE(
      compile_model_from_sources(settings(), core_, texts_.xml, weights, std::string_view("ACC\0x", 5)).ok());
}

TEST_F(model_acquisition, imports_blobs_from_blocks_and_files_and_reports_missing_ones) {
  auto compiled = compile_model_from_sources(settings(), core_, texts_.xml,
                                             testing::base64_encode(texts_.weights), "ACC");
  ASSERT_TRUE(compiled.ok());
  // The blob is exported to memory once, so that the block and the file below carry the same
  // bytes.
  std::ostringstream blob;
  compiled.value()->export_model(blob);
  const std::string bytes = blob.str();
  auto& services = support_services_instance();
  services.add_data_block("blob.block", bytes.data(), bytes.size());
  auto from_block = import_compiled_blob(core_, "blob.block", "ACC");
  ASSERT_TRUE(from_block.ok());
  EXPECT_EQ(dispatcher::compiled_model_handle_outputs(from_block.value()).size(), 1u);
  std::ofstream(folder_ / "m.blob", std::ios::binary) << bytes;
  EXPECT_TRUE(import_compiled_blob(core_, (folder_ / "m.blob").string(), "ACC").ok());

  services.add_data_block("empty.block", nullptr, 0);
  // The two kinds of source fail with different codes: an empty block gives -7, and a path that
  // cannot be read gives -4 with the path in the message.
  EXPECT_EQ(import_compiled_blob(core_, "empty.block", "ACC").status(), -7);
  EXPECT_EQ(import_compiled_blob(core_, (folder_ / "none.blob").string(), "ACC").status(), -4);
  EXPECT_NE(services.status_message(-4).find("none.blob"), std::string::npos);
}

TEST_F(model_acquisition, the_cache_directory_is_made_private_and_refused_when_unsafe) {
  const fs::path cache = folder_ / "ifcach";
  ASSERT_EQ(enable_model_cache(core_, folder_), 0);
  struct stat status {};
  // lstat looks at the entry itself and does not follow a link, so this is the mode of the
  // directory that was made. The mask drops the file type bits and leaves the permissions, which
  // must allow the owner everything and others nothing.
  ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The core is told of the directory too, otherwise it would exist but not be used for caching.
  EXPECT_EQ(core_->get_property("", dispatcher::cache_dir_key, {}).as<std::string>(), cache.string());
  // Used again as it is.
  EXPECT_EQ(enable_model_cache(core_, folder_), 0);

  struct row {
    const char* name;
    std::function<void()> prepare;
  };
  const fs::path elsewhere = folder_ / "elsewhere";
  // Each row puts something else in the place of the cache directory. An existing entry is taken
  // over only if it is a real directory, closed to writing by others and writable by its owner.
  const std::vector<row> rows = {
      {"a regular file", [&] { std::ofstream(cache) << "x"; }},
      {"a symbolic link to a directory",
       [&] {
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, cache);
       }},
      {"a directory others may write",
       [&] {
         fs::create_directory(cache);
         fs::permissions(cache, fs::perms::all);
       }},
      {"a read-only directory",
       [&] {
         fs::create_directory(cache);
         fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_exec);
       }},
  };
  for (const row& r : rows) {
    std::error_code ignored;
    // The previous row may have left a read-only directory or a link, so permissions come back
    // first and both places are emptied before the next state is built.
    fs::permissions(cache, fs::perms::owner_all, ignored);
    fs::remove_all(cache, ignored);
    fs::remove_all(elsewhere, ignored);
    r.prepare();
    EXPECT_EQ(enable_model_cache(core_, folder_), -1) << r.name;
    EXPECT_NE(support_services_instance().status_message(-1).find("not a private writable one"),
              std::string::npos)
        << r.name;
  }
  // A folder in which the directory cannot be made.
  std::error_code ignored;
  fs::permissions(cache, fs::perms::owner_all, ignored);
  fs::remove_all(cache, ignored);
  // Only the last directory is created, not its parents. Here the parent does not exist, so
  // creation fails, with the same status -1 as a refused entry but another message.
  EXPECT_EQ(enable_model_cache(core_, folder_ / "missing" / "deeper"), -1);
  EXPECT_NE(support_services_instance().status_message(-1).find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace inferium::units
