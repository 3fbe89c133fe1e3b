// A model read from the compiled-model cache on either device does not change with the cache file:
// with the model alive, 64 KiB overwritten in the middle of the file (a copy over the cache folder)
// and then the file cut to nothing (another program's clean-up) leave its outputs right, and its runs
// raise no signal. And a compile and an import of the model under a file-size limit that a
// temporary file of it would pass take the heap instead of ending the process. The weights are
// large enough (12 MiB) for both devices' large-blob roads.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "tests/support/file_size_limit_child.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::gfx {
namespace {

constexpr std::int64_t length = std::int64_t{3} << 20;

float shift(std::int64_t i) { return static_cast<float>(i % 1000) * 0.25f; }
float input(std::int64_t i) { return static_cast<float>(i % 7); }

// y = x + c, c of 12 MiB.
std::shared_ptr<graph::model> shift_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({length}));
  x->set_given_name("x");
  std::vector<float> values(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) values[static_cast<std::size_t>(i)] = shift(i);
  auto c = std::make_shared<graph::constant_node>(
      core::element_type_f32, core::static_shape{static_cast<std::uint64_t>(length)}, values);
  auto y = ops::make_element_wise_add_op(x->default_output_port(), c->default_output_port());
  return graph::model::construct_results_parameters({graph::make_result_node(y->default_output_port())}, {x},
                                                    "shift");
}

// The count of outputs of a run that differ from x + c, computed here (both are exact in f32).
std::int64_t wrong_outputs(const dispatcher::compiled_model_handle& compiled) {
  dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  auto* x =
      static_cast<float*>(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(request, 0)));
  for (std::int64_t i = 0; i < length; ++i) x[i] = input(i);
  dispatcher::infer_request_run(request);
  const auto* y = static_cast<const float*>(
      core::tensor_handle_data(dispatcher::infer_request_get_output_tensor(request, 0)));
  std::int64_t wrong = 0;
  for (std::int64_t i = 0; i < length; ++i) {
    const float expected = input(i) + shift(i);
    if (std::memcmp(&y[i], &expected, sizeof expected) != 0) ++wrong;
  }
  return wrong;
}

std::string only_blob_in(const std::string& folder) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".blob") {
      EXPECT_TRUE(found.empty()) << "more than one cache file";
      found = entry.path().string();
    }
  }
  return found;
}

class LargeBlobFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(LargeBlobFiles, ChangedAfterAnImportFromTheCacheLeaveTheModelAsItWas) {
  const char* device = GetParam();
  testing::temp_directory folder;
  core::property_map properties;
  properties.emplace("CACHE_DIR", core::any_value(folder.path()));
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  dispatcher->compile_loaded_model(shift_model(), device, properties);
  const std::string path = only_blob_in(folder.path());
  ASSERT_FALSE(path.empty()) << "the compile stored no blob";
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  ASSERT_GT(size, 4 * length);

  dispatcher::compiled_model_handle cached =
      dispatcher->compile_loaded_model(shift_model(), device, properties);
  ASSERT_TRUE(core::any_as_bool(
      dispatcher::compiled_model_handle_get_property(cached, dispatcher::loaded_from_cache_key)))
      << "the second compile was no import from the cache";
  EXPECT_EQ(wrong_outputs(cached), 0);
  {
    std::fstream change(path, std::ios::binary | std::ios::in | std::ios::out);
    change.seekp(static_cast<std::streamoff>(size / 2));
    const std::string junk(65536, '\x5a');
    change.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  EXPECT_EQ(wrong_outputs(cached), 0) << "after 64 KiB in the middle of the cache file were overwritten";
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_EQ(wrong_outputs(cached), 0) << "after the cache file was cut to nothing";
}

// In a child whose files may not pass 1 MiB, a compile, an export and an import of the 12 MiB model
// take the heap where a temporary file would pass the limit: right outputs, never SIGXFSZ.
TEST_P(LargeBlobFiles, PastTheFileSizeLimitAreNotNeededByACompileOrAnImport) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer ends a child forked from a process with threads when the "
                  "child starts threads of its own, as a compile does";
#endif
  const char* device = GetParam();
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const std::shared_ptr<graph::model> model = shift_model();
  const int status = testing::status_under_file_size_limit(std::uint64_t{1} << 20, [&] {
    try {
      dispatcher::compiled_model_handle compiled = dispatcher->compile_loaded_model(model, device, {});
      std::stringstream blob;
      compiled.implementation()->export_model(blob);
      compiled.release();
      dispatcher::compiled_model_handle imported = dispatcher->import_model(blob, device, {});
      return wrong_outputs(imported) == 0 ? 0 : 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 4;
    }
  });
  ASSERT_GE(status, 0) << "the child ended by signal " << -status;
  EXPECT_EQ(status, 0) << "2: no limit set, 3: wrong outputs, 4: an error (see above)";
}

INSTANTIATE_TEST_SUITE_P(devices, LargeBlobFiles, ::testing::Values("ACC", "GFX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace inferium::gfx
