// Compiling through the dispatcher with the compiled-blob cache: direct compiles without a cache,
// imports of stored blobs, keys that follow the caching-relevant properties, one compile for two
// threads, refused or corrupt blobs that lead to a recompile, and imports' options.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "inferium/dispatcher/blob_cache.hpp"
#include "inferium/dispatcher/blob_import.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/cache_blob_header.hpp"
#include "inferium/host/cache_keys.hpp"
#include "inferium/host/libraries/build_version.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/fixtures/caching_test_plugin.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::dispatcher {
namespace {

using testing::caching_compiled_model;
using testing::caching_state;
using testing::text_map;

// a + b -> out, with named inputs.
model_ptr sum_model(const std::string& shape = "[2]") {
  // The tests expect "a;b;" as the compiled payload of this model: the input names, each followed
  // by a semicolon. The shape can be changed to get a different model with the same payload.
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  a->set_given_name("a");
  auto b = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  b->set_given_name("b");
  auto sum = ops::make_element_wise_add_op(a->output_port(0), b->output_port(0));
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {a, b},
                                                    "sum");
}

// Lists everything in the folder, whatever its extension, so a leftover partial or temporary file
// would also show up in the counts.
std::vector<std::string> blob_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().string());
  // A directory iterator gives its entries in no fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

// Binary mode keeps the bytes as stored, which matters for the exact comparisons of blobs.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the next compile reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string& payload(const compiled_model_handle& compiled) {
  // The cast to a reference throws if the handle holds some other model type. The returned
  // reference points into the compiled model, so it must not be used after the last handle to that
  // model is gone.
  return dynamic_cast<const caching_compiled_model&>(*compiled.get()).payload();
}

// Each test gets a new dispatcher with the caching test plugin registered as "CDEV" and a cache
// folder of its own. Options and counters of the plugin live in the state returned by
// caching_state, which is shared by every plugin made here.
class CachedCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state outlives a single test, so it is reset first. Otherwise the counters and switches
    // of an earlier test would carry over.
    caching_state().reset();
    dispatcher_ = std::make_shared<plugin_dispatcher>();
    plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
    dispatcher_->register_plugin_descriptor("CDEV", descriptor);
  }
  // Takes the map by value and sets the cache folder last, so it replaces any folder already in
  // the map.
  core::property_map with_cache(core::property_map properties = {}) {
    properties[cache_dir_key] = core::any_value(cache_.path());
    return properties;
  }

  testing::temp_directory cache_;
  std::shared_ptr<plugin_dispatcher> dispatcher_;
};

TEST_F(CachedCompile, WithoutACacheDirectoryThePluginCompilesDirectly) {
  const model_ptr m = sum_model();
  // Without a cache folder in the properties nothing can be reused, so two identical calls make
  // two compiles.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(payload(dispatcher_->compile_loaded_model(m, "CDEV", {})), "a;b;");
  EXPECT_EQ(caching_state().compiles, 2);
  EXPECT_EQ(caching_state().imports, 0);
  EXPECT_TRUE(blob_files(cache_.path()).empty());
}

TEST_F(CachedCompile, APluginThatCannotCacheCompilesDirectlyEvenWithACacheDirectory) {
  // The cache folder is passed this time, but the plugin's answer has priority: no blob is written
  // and both calls compile.
  caching_state().supports_caching = false;
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 2);
  EXPECT_TRUE(blob_files(cache_.path()).empty());
}

TEST_F(CachedCompile, TheSecondCompileOfTheSameKeyImportsTheStoredBlob) {
  const model_ptr m = sum_model();
  const compiled_model_handle first = dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  ASSERT_EQ(blob_files(cache_.path()).size(), 1u);
  // A blob file is one header line followed by the plugin's own bytes, so the text after the first
  // newline is what the plugin exported.
  const std::string blob = read_all(blob_files(cache_.path())[0]);
  EXPECT_EQ(blob.substr(blob.find('\n') + 1), "TBLOB a;b;");
  EXPECT_NE(blob.find(host::get_build_version().build_text), std::string::npos);

  const compiled_model_handle second = dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 1);
  // The compile count stays at 1 and the import count rises to 1, so the second handle came from
  // the stored blob.
  EXPECT_EQ(caching_state().imports, 1);
  EXPECT_EQ(payload(second), "a;b;");
  // The options map is shared with the plugin's import code, so it is read under the state's
  // mutex.
  std::lock_guard<std::mutex> lock(caching_state().mutex);
  // The import is told that its bytes come from the cache, through an option the caller never set.
  auto loaded = caching_state().last_import_options.find(loaded_from_cache_key);
  ASSERT_NE(loaded, caching_state().last_import_options.end());
  EXPECT_TRUE(core::any_as_bool(loaded->second));
  // A compile from a model object records no weights path.
  EXPECT_EQ(caching_state().last_import_options.count(weights_path_key), 0u);
}

TEST_F(CachedCompile, ACacheFolderThatCannotHoldBlobsLeavesTheCompileToGoOnWithoutIt) {
  // A cache folder that is a file, or that lies below one: each compile compiles, hands its model
  // back and says why nothing was stored.
  const std::string file = cache_.path() + "/plain_file";
  write_all(file, "not a folder");
  const model_ptr m = sum_model();
  for (const std::string& folder : {file, file + "/below"}) {
    SCOPED_TRACE(folder);
    // Starts the counters at zero for each folder, so the totals checked after the inner loop
    // belong to this folder alone.
    caching_state().reset();
    core::property_map properties;
    properties[cache_dir_key] = core::any_value(folder);
    for (int i = 0; i < 2; ++i) {
      ::testing::internal::CaptureStderr();
      // Declared outside the macro so that the result can still be examined after the call.
      compiled_model_handle compiled;
      EXPECT_NO_THROW(compiled = dispatcher_->compile_loaded_model(m, "CDEV", properties));
      // The capture ends before the first assertion that can leave the test; leaving earlier would
      // keep standard error redirected.
      const std::string logged = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(compiled);
      EXPECT_EQ(payload(compiled), "a;b;");
      EXPECT_NE(logged.find("The compiled-model cache is not used"), std::string::npos) << logged;
      EXPECT_NE(logged.find(folder), std::string::npos) << logged;
    }
    // Nothing was stored by the first call, so the second one had to compile as well.
    EXPECT_EQ(caching_state().compiles, 2);
    EXPECT_EQ(caching_state().imports, 0);
  }
  // The file that stood in the folder's place must not be overwritten or removed by the failed
  // attempts to store.
  EXPECT_EQ(read_all(file), "not a folder");
}

// The compile count goes 1, 1, 2, 2, 3 over the five calls: it rises only when a call leads to a
// new key, and then one more blob is stored.
TEST_F(CachedCompile, AChangedCachingPropertyWritesASecondBlobAndOthersDoNot) {
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  // BETA is not caching-relevant: same key, imported.
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache(text_map({{"BETA", "other"}})));
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(blob_files(cache_.path()).size(), 1u);
  // ALPHA is: another key, compiled and stored beside the first.
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache(text_map({{"ALPHA", "a1"}})));
  EXPECT_EQ(caching_state().compiles, 2);
  EXPECT_EQ(blob_files(cache_.path()).size(), 2u);
  // The caller's value equal to the plugin's own gives the first key again.
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache(text_map({{"ALPHA", "a0"}})));
  EXPECT_EQ(caching_state().compiles, 2);
  // Another model is another key.
  dispatcher_->compile_loaded_model(sum_model("[3]"), "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 3);
  EXPECT_EQ(blob_files(cache_.path()).size(), 3u);
}

TEST_F(CachedCompile, TwoThreadsCompilingOneKeyMakeOneCompile) {
  // The delay keeps the first compile running long enough for the second thread to arrive, so that
  // the two calls are likely to overlap.
  caching_state().compile_delay = std::chrono::milliseconds(100);
  const model_ptr m = sum_model();
  // Each thread writes to its own slot, so the strings need no lock; they are read only after both
  // joins.
  std::string payloads[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread(
        [&, i] { payloads[i] = payload(dispatcher_->compile_loaded_model(m, "CDEV", with_cache())); });
  }
  for (auto& thread : threads) thread.join();
  // Whichever thread comes first compiles and stores the blob. The other waits for the key's lock
  // and then imports, so the counts do not depend on the timing.
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
  EXPECT_EQ(payloads[0], "a;b;");
  EXPECT_EQ(payloads[1], "a;b;");
  // The lock table drops its entry once no thread uses the key, so it does not grow with the
  // number of models compiled.
  EXPECT_EQ(dispatcher_->cache_key_locks().entry_count(), 0u);
}

// The result includes the newline that ends the header, so a body can be appended to it directly.
std::string header_line(const std::string& version, const std::string& identity, const std::string& runtime) {
  std::ostringstream out;
  host::write_cache_blob_header(out, {version, identity, runtime});
  return out.str();
}

TEST_F(CachedCompile, ACorruptOrForeignBlobIsRecompiledAndRewritten) {
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  const std::string path = blob_files(cache_.path()).at(0);
  const std::string good = read_all(path);
  const std::string header = good.substr(0, good.find('\n') + 1);
  // The model identity expected when compiling from a model object. Headers built by hand carry
  // it, so that a refusal comes from the part being tested and not from a wrong identity.
  const std::string identity = host::file_identity_key("");
  const std::string build = host::get_build_version().build_text;
  struct corrupt_case {
    const char* what;
    std::string bytes;
  };
  // Each row damages a different part of the blob: the header's form, one of its attributes, or
  // the body. The last row gives its length explicitly because it begins with a zero byte, which
  // would otherwise end the string at once.
  const std::vector<corrupt_case> cases = {
      {"an empty file", ""},
      {"a header that is not XML", "this is not xml\nTBLOB a;b;"},
      {"a header line cut short", header.substr(0, header.size() / 2)},
      {"a header without the runtime attribute", "<?xml version=\"1.0\"?><compiled_blob build=\"" + build +
                                                     "\" model_file=\"" + identity + "\"/>\nTBLOB a;b;"},
      {"a header of another build", header_line("inferium 0.0.9 (old)", identity, "") + "TBLOB a;b;"},
      {"a header naming another model file", header_line(build, "12345", "") + "TBLOB a;b;"},
      {"a body the plugin does not take", header + "garbage"},
      {"a header with no body", header},
      {"binary noise", std::string("\x00\xff\x3c\x0a\x01", 5)},
  };
  // Begins at 1 for the compile that made the good blob. Nine rows, each run streamed and
  // memory-mapped, add 18, so the count ends at 19.
  int compiles = 1;
  for (const bool mapped : {false, true})
    for (const corrupt_case& item : cases) {
      SCOPED_TRACE(std::string(item.what) + (mapped ? ", memory-mapped" : ", streamed"));
      caching_state().lists_memory_mapping = mapped;
      // Overwrites the blob in place, so the next compile finds the damaged file under the same
      // key.
      write_all(path, item.bytes);
      const compiled_model_handle compiled = dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
      // The caller gets a working model and no error, whatever was wrong with the stored file.
      EXPECT_EQ(payload(compiled), "a;b;");
      EXPECT_EQ(caching_state().compiles, ++compiles);
      // The fresh blob is imported the next time.
      EXPECT_EQ(read_all(path), good);
      // Read only after the recompile, so the check holds whether or not the attempt on the
      // damaged blob was counted as an import.
      const int imports = caching_state().imports;
      dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
      EXPECT_EQ(caching_state().imports, imports + 1);
      EXPECT_EQ(caching_state().compiles, compiles);
    }
}

TEST_F(CachedCompile, HeaderAttributesAreReadByName) {
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  const std::string path = blob_files(cache_.path()).at(0);
  // The attributes stand in another order and the root element has another name, yet the blob is
  // imported. A reader that relied on position or on the element name would compile again.
  write_all(path, "<?xml version=\"1.0\"?><x compatibility=\"\" model_file=\"" + host::file_identity_key("") +
                      "\" build=\"" + host::get_build_version().build_text + "\"/>\nTBLOB a;b;");
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
}

TEST_F(CachedCompile, ThePluginsRuntimeCheckDecidesInsteadOfTheBuildVersion) {
  // Both switches are needed: one makes the plugin supply the runtime text that is recorded in the
  // header, the other makes it judge such a text when a blob is read.
  caching_state().lists_runtime_properties = true;
  caching_state().lists_runtime_check = true;
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  const std::string path = blob_files(cache_.path()).at(0);
  // The runtime text must be in the stored header, since a later compile hands it to the plugin's
  // check.
  EXPECT_NE(read_all(path).find("rt-1"), std::string::npos);
  // Another build's blob with accepted runtime properties is imported.
  write_all(path, header_line("another build", host::file_identity_key(""), "rt-1") + "TBLOB a;b;");
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
  // Refused runtime properties lead to a compile, even from this build.
  write_all(path, header_line(host::get_build_version().build_text, host::file_identity_key(""), "rt-0") +
                      "TBLOB a;b;");
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  // The build text was this build's own, so the refusal came from the runtime text "rt-0" alone.
  EXPECT_EQ(caching_state().compiles, 2);
}

TEST_F(CachedCompile, MemoryMappedAndStreamedReadsImportTheSameBlob) {
  const model_ptr m = sum_model();
  dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  // Switching the way of reading does not change the key: both calls find the blob stored at the
  // start, which gives two imports and still one compile.
  caching_state().lists_memory_mapping = true;
  EXPECT_EQ(payload(dispatcher_->compile_loaded_model(m, "CDEV", with_cache())), "a;b;");
  caching_state().lists_memory_mapping = false;
  EXPECT_EQ(payload(dispatcher_->compile_loaded_model(m, "CDEV", with_cache())), "a;b;");
  EXPECT_EQ(caching_state().imports, 2);
  EXPECT_EQ(caching_state().compiles, 1);
}

TEST_F(CachedCompile, AContextCompileWithoutAContextFailsFirst) {
  testing::expect_general_error_quoting(
      "needs a context", [&] { dispatcher_->compile_model_with_context(sum_model(), {}, {}); });
  // The missing context is noticed before the plugin is asked to compile anything.
  EXPECT_EQ(caching_state().compiles, 0);
}

TEST_F(CachedCompile, AnEmptyModelHandleIsRefused) {
  EXPECT_NE(
      testing::error_text([&] { dispatcher_->compile_loaded_model(nullptr, "CDEV", {}); }).find("model"),
      std::string::npos);
}

TEST_F(CachedCompile, APluginNamingNoCachingPropertyCannotCache) {
  // The plugin still says that it can cache but names no property to build a key from. That is an
  // error naming the device, not a quiet fall back to a direct compile as when caching is
  // unsupported.
  caching_state().empty_caching_list = true;
  const std::string text =
      testing::error_text([&] { dispatcher_->compile_loaded_model(sum_model(), "CDEV", with_cache()); });
  EXPECT_NE(text.find("CDEV"), std::string::npos) << text;
  EXPECT_EQ(caching_state().compiles, 0);
}

// The name is kept in a member because device_name returns a reference, which must stay valid
// after the call.
class test_context final : public device_context_interface {
 public:
  const std::string& device_name() const override { return name_; }

 private:
  std::string name_ = "CDEV";
};

TEST_F(CachedCompile, AContextCompileUsesTheContextsDeviceAndTheCache) {
  const device_context_handle context(std::make_shared<test_context>(), nullptr);
  const model_ptr m = sum_model();
  // No device name is passed here; "CDEV" comes from the context. The second call then imports
  // what this one stored.
  dispatcher_->compile_model_with_context(m, context, with_cache());
  EXPECT_EQ(payload(dispatcher_->compile_model_with_context(m, context, with_cache())), "a;b;");
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
}

TEST_F(CachedCompile, AFailedStoreLeavesNoFileBehind) {
  file_blob_cache_manager cache(cache_.path());
  // The writer fails after some bytes have gone out. write_entry must pass the exception on and
  // also remove what was written, or a later lookup could find half a blob.
  EXPECT_THROW(cache.write_entry("42",
                                 [](std::ostream& out) {
                                   out << "partial";
                                   throw std::runtime_error("export failed");
                                 }),
               std::runtime_error);
  EXPECT_TRUE(blob_files(cache_.path()).empty());
  // The same key can be written after the failure, so the failed attempt leaves nothing that
  // blocks it.
  cache.write_entry("42", [](std::ostream& out) { out << "whole"; });
  // The list is compared as a whole: the entry is stored as the key plus ".blob", and no temporary
  // file stays beside it.
  EXPECT_EQ(blob_files(cache_.path()), std::vector<std::string>{cache_ / "42.blob"});
  cache.remove_entry("42");
  EXPECT_TRUE(blob_files(cache_.path()).empty());
}

TEST_F(CachedCompile, TheEngineCoreCompilesThroughTheCache) {
  // Uses an engine core of its own in place of the fixture's dispatcher, so the plugin has to be
  // registered again. The counters are still the shared ones.
  auto core = std::make_shared<engine_core>();
  plugin_descriptor descriptor(&testing::make_caching_test_plugin, {}, nullptr);
  core->register_plugin_descriptor("CDEV", descriptor);
  const model_ptr m = sum_model();
  core_compile_model(core, m, "CDEV", with_cache());
  EXPECT_EQ(payload(core_compile_model(core, m, "CDEV", with_cache())), "a;b;");
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
}

TEST_F(CachedCompile, ACompileRedirectedToTheBatchingDeviceUsesItsPluginAndTheRewrittenModel) {
  plugin_descriptor batching(&testing::make_caching_test_plugin, {}, nullptr);
  // The same factory serves both device names, so only the name reported by the plugin can tell
  // where a compile went.
  dispatcher_->register_plugin_descriptor("BATCH", batching);
  // These settings lead the dispatcher to redirect the compile; without them a call for "CDEV"
  // stays with that plugin.
  caching_state().lists_batch_size = true;
  caching_state().mode = 2;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3]"));
  x->set_given_name("x");
  // The layout marks the first dimension, here 1, as the batch, which the redirection needs to
  // know before it can rewrite the model.
  x->set_layout(core::layout_parse("NC"));
  const model_ptr m =
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x});
  const compiled_model_handle first = dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  // The caller asked for "CDEV", yet the compiled model belongs to the batching plugin.
  EXPECT_EQ(first.get()->plugin()->device_name(), "BATCH");
  EXPECT_EQ(payload(first), "x;");
  // The key is that of the rewritten model: the same compile imports it.
  const compiled_model_handle second = dispatcher_->compile_loaded_model(m, "CDEV", with_cache());
  EXPECT_EQ(second.get()->plugin()->device_name(), "BATCH");
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
}

// Model files: the blob records the file's identity, and the import gets the weights file.
class CachedFileCompile : public CachedCompile {
 protected:
  // Writes the sum model as a file and returns its path. The files go to a folder apart from the
  // cache, so they never count as blobs.
  std::string write_model(const std::string& name) {
    const std::string path = models_ / name;
    transformations::xml_model_write_step(path, "", 0).run_on_model(sum_model());
    return path;
  }
  testing::temp_directory models_;
};

TEST_F(CachedFileCompile, AnEditedModelFileIsRecompiled) {
  // The first compile below stores the blob and the second imports it, which shows that an
  // unchanged file is recognised before the edit is tried.
  const std::string path = write_model("m.xml");
  dispatcher_->compile_model(path, "CDEV", with_cache());
  dispatcher_->compile_model(path, "CDEV", with_cache());
  EXPECT_EQ(caching_state().compiles, 1);
  EXPECT_EQ(caching_state().imports, 1);
  // A changed size changes the file's identity.
  std::ofstream(path, std::ios::app) << "\n<!-- edited -->\n";
  EXPECT_EQ(payload(dispatcher_->compile_model(path, "CDEV", with_cache())), "a;b;");
  EXPECT_EQ(caching_state().compiles, 2);
  dispatcher_->compile_model(path, "CDEV", with_cache());
  // The second import reads the blob stored after the edit, so the new file identity was recorded
  // and the file is not recompiled on every call.
  EXPECT_EQ(caching_state().imports, 2);
}

TEST_F(CachedFileCompile, TheImportOfAModelFileGetsTheWeightsFileBesideIt) {
  // Makes the plugin list the weights path among the properties it supports.
  caching_state().lists_weights_path = true;
  const std::string path = write_model("m.xml");
  dispatcher_->compile_model(path, "CDEV", with_cache());
  // Only this second call imports, and its options are the ones examined below.
  dispatcher_->compile_model(path, "CDEV", with_cache());
  std::lock_guard<std::mutex> lock(caching_state().mutex);
  auto weights = caching_state().last_import_options.find(weights_path_key);
  ASSERT_NE(weights, caching_state().last_import_options.end());
  // The path is derived from the model path by replacing the extension: "m.xml" gives "m.bin" in
  // the same folder.
  EXPECT_EQ(core::any_as_string(weights->second), models_ / "m.bin");
}

// The extension counts only at the very end, so "a.xml.gz" is returned unchanged. A path without
// it comes back as it is, not as an empty string or an error.
TEST(WeightsPathForModel, OnlyTheModelDescriptionExtensionIsReplaced) {
  const std::pair<std::string, std::string> cases[] = {{"dir/m.xml", "dir/m.bin"},
                                                       {"m.onnx", "m.onnx"},
                                                       {"model", "model"},
                                                       {"a.xml.gz", "a.xml.gz"},
                                                       {"", ""}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(weights_path_for_model(path), expected) << path;
}

TEST_F(CachedFileCompile, WithoutACacheTheFileIsReadAndCompiled) {
  const std::string path = write_model("m.xml");
  // With no cache folder the path overload still has to read the file; the payload shows that the
  // input names survived writing and reading.
  EXPECT_EQ(payload(dispatcher_->compile_model(path, "CDEV", {})), "a;b;");
  EXPECT_EQ(caching_state().compiles, 1);
}

}  // namespace
}  // namespace inferium::dispatcher
