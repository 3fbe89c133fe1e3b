// The property map that enters a cache key, and the pieces of the blob file cache: file names,
// reads through a memory map and through a stream, and the mapped stream buffer's bounds.

#include "inferium/dispatcher/cache_key_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inferium/dispatcher/blob_cache.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "tests/fixtures/caching_test_plugin.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::dispatcher {
namespace {

using testing::caching_state;

class CacheKeyConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    caching_state().reset();
    dispatcher_ = std::make_shared<plugin_dispatcher>();
    plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
    dispatcher_->register_plugin_descriptor("CDEV", descriptor);
  }
  // Takes the same path as a compile key: the name is split first, so "CDEV.1" looks up the plugin
  // as CDEV while the id 1 joins the caller's properties.
  core::property_map config_for(const std::string& device, const core::property_map& properties) {
    const parsed_device_name parsed = parse_device_name_with_config(device, properties, false);
    return build_cache_key_config(dispatcher_.get(), dispatcher_->get_or_create_plugin(parsed.name),
                                  parsed.properties);
  }
  std::string last_argument(const char* key) {
    std::lock_guard<std::mutex> lock(caching_state().mutex);
    auto found = caching_state().last_key_arguments.find(key);
    return found == caching_state().last_key_arguments.end() ? "<none>" : core::any_as_string(found->second);
  }
  std::shared_ptr<plugin_dispatcher> dispatcher_;
};

TEST_F(CacheKeyConfig, TheIdOfTheNameIsArgumentAndValue) {
  const core::property_map config = config_for("CDEV.1", {});
  // The id must reach the plugin as an argument, so that it can answer for that one device, and
  // must also enter the map, so that two devices do not share a key.
  EXPECT_EQ(last_argument(device_id_key), "1");
  EXPECT_EQ(core::any_as_string(config.at(device_id_key)), "1");
}

// The core object answers for a device through the same routine, after parsing the device name.
TEST_F(CacheKeyConfig, TheCoreObjectAnswersThroughTheDevicesPlugin) {
  const testing::temp_directory folder;
  // This core is separate from the fixture's dispatcher, so CDEV has to be registered with it as
  // well.
  const core_handle core = core_create_in("", folder.path());
  plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
  core->register_plugin_descriptor("CDEV", descriptor);
  const core::property_map config = core_cache_key_config(core, "CDEV.2", {});
  EXPECT_EQ(core::any_as_string(config.at(device_id_key)), "2");
  // A null core is turned into a check failure instead of being dereferenced.
  EXPECT_THROW(core_cache_key_config(nullptr, "CDEV", {}), core::check_failure_error);
}

TEST_F(CacheKeyConfig, WithoutAnIdThePluginsOwnIdIsAsked) {
  // With no id in the name, the plugin's own answer is used in both places.
  caching_state().device_id = "3";
  const core::property_map config = config_for("CDEV", {});
  EXPECT_EQ(last_argument(device_id_key), "3");
  EXPECT_EQ(core::any_as_string(config.at(device_id_key)), "3");
  // A plugin without ids gets no id argument.
  caching_state().lists_device_id = false;
  config_for("CDEV", {});
  // The query above recorded the id 3. Finding none now shows that the second query replaced the
  // record and passed no id.
  EXPECT_EQ(last_argument(device_id_key), "<none>");
}

TEST_F(CacheKeyConfig, TheCallersValueWinsAndUnlistedPropertiesStayOut) {
  // ALPHA is on the plugin's caching list and takes the caller's value, while BETA is not listed
  // and is dropped. The id 0 is added from the plugin. With no caller value, ALPHA comes from the
  // plugin as "a0".
  EXPECT_EQ(testing::map_text(config_for("CDEV", testing::text_map({{"ALPHA", "mine"}, {"BETA", "b"}}))),
            testing::map_text(testing::text_map({{"ALPHA", "mine"}, {device_id_key, "0"}})));
  EXPECT_EQ(core::any_as_string(config_for("CDEV", {}).at("ALPHA")), "a0");
}

TEST_F(CacheKeyConfig, AnEmptyCachingListNamesTheDevice) {
  caching_state().empty_caching_list = true;
  // An empty list is an error, since a key built from it could not tell configurations apart; the
  // message has to name the device.
  const std::string text = testing::error_text([&] { config_for("CDEV", {}); });
  EXPECT_NE(text.find("CDEV"), std::string::npos) << text;
}

TEST(BlobFilePath, TheKeyWithTheExtensionInTheDirectory) {
  EXPECT_EQ(host::wide_to_utf8(blob_file_path(file_blob_cache_manager("/tmp/c"), "123")), "/tmp/c/123.blob");
  // An empty directory adds no separator, so the name stays relative and does not turn into a path
  // at the root.
  EXPECT_EQ(host::wide_to_utf8(blob_file_path(file_blob_cache_manager(""), "9")), "9.blob");
}

TEST(FileBlobCache, AMissingBlobIsNotHandedToTheReader) {
  testing::temp_directory folder;
  file_blob_cache_manager cache(folder.path());
  bool called = false;
  // One flag serves both ways of reading, since neither may call the reader for a missing entry.
  cache.read_entry("1", true, [&](std::istream&) { called = true; });
  cache.read_entry("1", false, [&](std::istream&) { called = true; });
  EXPECT_FALSE(called);
}

TEST(FileBlobCache, MappedAndStreamedReadsSeeTheSameBytes) {
  testing::temp_directory folder;
  file_blob_cache_manager cache(folder.path());
  std::string bytes = "header\n";
  // The 300 bytes run through 0 to 255 and then 0 to 43, so they include zeros, line ends and
  // 0xFF. Text translation, stopping at a zero or mistaking 0xFF for the end would all change the
  // result.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i));
  cache.write_entry(
      "5", [&](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
  for (bool mapped : {true, false}) {
    std::string seen;
    cache.read_entry("5", mapped, [&](std::istream& in) {
      // Stream buffer iterators take raw bytes; formatted reading would skip white space.
      seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    EXPECT_EQ(seen, bytes) << mapped;
  }
}

std::shared_ptr<mapped_blob_buffer> buffer_over(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, so the bytes are written and
  // the file is closed before it is mapped.
  std::ofstream(path, std::ios::binary) << bytes;
  return std::make_shared<mapped_blob_buffer>(host::map_file_read_only_narrow(path));
}

TEST(MappedBlobStreambuf, ReadsStopAtTheEndAndSeeksStayInside) {
  testing::temp_directory folder;
  // Declared after the folder and so destroyed before it, which ends the mapping before the
  // directory is removed.
  mapped_blob_streambuf buffer(buffer_over(folder / "b", "abcdef"));
  std::istream in(&buffer);
  char part[4] = {};
  in.read(part, 4);
  EXPECT_EQ(std::string(part, 4), "abcd");
  // A request larger than the rest returns only the rest.
  char rest[10] = {};
  in.read(rest, 10);
  EXPECT_EQ(in.gcount(), 2);
  EXPECT_EQ(std::string(rest, 2), "ef");
  // The short read set the end and fail bits. Without clearing them, peek would report the end
  // without asking the buffer.
  in.clear();
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  in.clear();
  // Relative seeks inside the bounds move; outside they fail and the position stays.
  EXPECT_EQ(static_cast<long long>(buffer.pubseekoff(-6, std::ios_base::cur, std::ios_base::in)), 0);
  EXPECT_EQ(static_cast<long long>(buffer.pubseekoff(-1, std::ios_base::cur, std::ios_base::in)), -1);
  EXPECT_EQ(static_cast<long long>(buffer.pubseekoff(7, std::ios_base::cur, std::ios_base::in)), -1);
  EXPECT_EQ(buffer.position(), 0u);
  // Seeking from the beginning is refused even for offset 0, which lies inside the bounds; the
  // relative form is the one that moves.
  EXPECT_EQ(static_cast<long long>(buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in)), -1);
  EXPECT_EQ(in.get(), 'a');
}

}  // namespace
}  // namespace inferium::dispatcher
