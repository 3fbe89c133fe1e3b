// Compiling and importing on the device plugin and the executable model it returns: results of
// inference requests equal the engine's host evaluation, export and import round-trip, option
// completion, the property table, the executor choices and the failure paths.
#include "inferium/plugin/executable_model.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/async_infer_request.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/model_compile.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/support/affine_test_model.hpp"
#include "tests/support/blob_trailer.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/mapped_file.hpp"
#include "tests/support/property_map_text.hpp"
#include "tests/support/sanitizer_sampling.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::testing {
namespace {

using plugin::device_plugin;
using plugin::executable_model;

// (x + c) * y computed here, element by element.
std::vector<float> expected(const std::vector<float>& x, const std::vector<float>& y) {
  const float c[4] = {1, 2, 3, 4};
  std::vector<float> out(4);
  for (int i = 0; i < 4; ++i) out[i] = (x[i] + c[i]) * y[i];
  return out;
}

std::vector<float> run_request(dispatcher::infer_request_impl& request, const std::vector<float>& x,
                               const std::vector<float>& y) {
  std::memcpy(core::tensor_handle_data(request.get_tensor(request.inputs()[0])), x.data(), 16);
  std::memcpy(core::tensor_handle_data(request.get_tensor(request.inputs()[1])), y.data(), 16);
  request.run();
  const auto out = request.get_tensor(request.outputs()[0]);
  const float* p = static_cast<const float*>(core::tensor_handle_data(out));
  return std::vector<float>(p, p + 4);
}

class ExecutableModel : public ::testing::Test {
 protected:
  std::shared_ptr<device_plugin> make_plugin() {
    return std::dynamic_pointer_cast<device_plugin>(plugin::make_device_plugin());
  }
  std::shared_ptr<executable_model> compile(device_plugin& p, const core::property_map& properties = {}) {
    return std::dynamic_pointer_cast<executable_model>(p.compile_model(affine_model(), properties));
  }
  scoped_log_level_restore restore;
};

const std::vector<std::pair<std::vector<float>, std::vector<float>>>& cases() {
  static const std::vector<std::pair<std::vector<float>, std::vector<float>>> list = {
      {{10, 20, 30, 40}, {1, 1, 1, 1}},
      {{-1, 0.5f, 7, 1e3f}, {2, -3, 0.25f, 8}},
      {{0, 0, 0, 0}, {5, 6, 7, 8}}};
  return list;
}

TEST_F(ExecutableModel, CompiledRequestsEqualTheHostEvaluation) {
  auto p = make_plugin();
  for (const char* compiler : {"DRIVER", "LOAD"}) {
    SCOPED_TRACE(compiler);
    const auto before = plugin::model_counter_value();
    auto source = affine_model();
    auto m = std::dynamic_pointer_cast<executable_model>(
        p->compile_model(source, text_map({{"COMPILER_BACK_END", compiler}})));
    ASSERT_TRUE(m);
    EXPECT_EQ(plugin::model_counter_value(), before + 1);
    ASSERT_TRUE(m->device());
    auto request = m->create_request();
    for (const auto& [x, y] : cases()) {
      EXPECT_EQ(run_request(*request, x, y), expected(x, y));
      // The engine's own evaluation agrees.
      graph::tensor_list outputs(1);
      std::vector<float> xv = x, yv = y;
      graph::tensor_list inputs = {
          core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, xv.data()),
          core::tensor_handle_wrap_memory(core::element_type_f32, {1, 4}, yv.data())};
      core::property_map context;
      graph::model_evaluate(*source, outputs, inputs, context);
      const float* h = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
      EXPECT_EQ(std::vector<float>(h, h + 4), expected(x, y));
    }
  }
}

// The compiled model holds its weights in its own form: releasing the caller's model frees the
// caller's constants, and the compiled model still runs and reports the caller's ports.
TEST_F(ExecutableModel, AModelWithADynamicDimensionIsRefusedWithTheReasonFirst) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,?,256]"));
  x->set_given_name("x");
  auto two = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<float>{2.0f});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), two->output_port(0));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                      "dynamic");
  auto p = make_plugin();
  const std::string message = error_of<core::general_error>([&] { p->compile_model(m, {}); });
  const std::size_t reason = message.find("needs static shapes; x has [1,?,256]");
  const std::size_t call = message.find("pfnCreate");
  ASSERT_NE(reason, std::string::npos) << message;
  ASSERT_NE(call, std::string::npos) << message;
  EXPECT_LT(reason, call) << "the reason comes after the graph extension's call: " << message;
}

TEST_F(ExecutableModel, ReleasingTheCallersModelFreesItsConstants) {
  auto p = make_plugin();
  for (const char* compiler : {"DRIVER", "LOAD"}) {
    SCOPED_TRACE(compiler);
    auto source = affine_model();
    std::weak_ptr<host::aligned_buffer> weights;
    for (const auto& node : source->ordered_nodes()) {
      if (auto c = std::dynamic_pointer_cast<graph::constant_node>(node)) weights = c->buffer();
    }
    ASSERT_FALSE(weights.expired());
    auto m = std::dynamic_pointer_cast<executable_model>(
        p->compile_model(source, text_map({{"COMPILER_BACK_END", compiler}})));
    ASSERT_TRUE(m);
    source.reset();
    EXPECT_TRUE(weights.expired());
    ASSERT_EQ(m->inputs().size(), 2u);
    EXPECT_EQ(m->get_model()->parameters()[0]->given_name(), "x");
    EXPECT_EQ(m->get_model()->parameters()[1]->given_name(), "y");
    auto request = m->create_request();
    const auto& [x, y] = cases()[1];
    EXPECT_EQ(run_request(*request, x, y), expected(x, y));
  }
}

TEST_F(ExecutableModel, StartedRequestsFinishOnTheirWait) {
  auto p = make_plugin();
  auto m = compile(*p);
  auto a = m->create_request();
  auto b = m->create_request();
  const auto& [xa, ya] = cases()[0];
  const auto& [xb, yb] = cases()[1];
  for (auto* r : {&a, &b}) {
    const auto& x = r == &a ? xa : xb;
    const auto& y = r == &a ? ya : yb;
    std::memcpy(core::tensor_handle_data((*r)->get_tensor((*r)->inputs()[0])), x.data(), 16);
    std::memcpy(core::tensor_handle_data((*r)->get_tensor((*r)->inputs()[1])), y.data(), 16);
  }
  plugin::infer_request_start(*a);
  plugin::infer_request_start(*b);
  EXPECT_TRUE(a->wait_for(10000));
  EXPECT_TRUE(b->wait_for(10000));
  auto values = [](dispatcher::infer_request_impl& r) {
    const float* p = static_cast<const float*>(core::tensor_handle_data(r.get_tensor(r.outputs()[0])));
    return std::vector<float>(p, p + 4);
  };
  EXPECT_EQ(values(*a), expected(xa, ya));
  EXPECT_EQ(values(*b), expected(xb, yb));
}

TEST_F(ExecutableModel, QueryNamesTheDeviceForTheModelsOperationsWithoutTheCombinationCheck) {
  scoped_fake_backend fake({"3720"}, false);
  auto p = make_plugin();
  // SINGLE without the back-end feature fails a compile but not a query (library compiler here).
  const auto properties = text_map({{"EXECUTION_MODE", "SINGLE"}, {"COMPILER_BACK_END", "LOAD"}});
  EXPECT_THROW(p->compile_model(affine_model(), properties), core::general_error);
  const auto answer = p->query_model(affine_model(), properties);
  EXPECT_FALSE(answer.empty());
  for (const auto& [name, device] : answer) EXPECT_EQ(device, "ACC") << name;
}

// s = x + x and d = (s - x)^2 over [1,4] of `type`, both results of the model.
std::shared_ptr<graph::model> sum_and_square_model(core::element_type type) {
  auto x = graph::make_graph_input_node(type, core::partial_shape_from_text("[1,4]"));
  x->set_given_name("x");
  auto sum = ops::make_element_wise_add_op(x->output_port(0), x->output_port(0));
  sum->set_given_name("s");
  auto square = std::make_shared<ops::squared_difference_op>(sum->output_port(0), x->output_port(0));
  square->set_given_name("d");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(sum->output_port(0)), graph::make_result_node(square->output_port(0))}, {x},
      "sq");
}

TEST_F(ExecutableModel, TheDriverCompilersQueryNamesTheOperationsTheHostComputes) {
  // The host device computes an addition and a squared difference of 32-bit integers or floats
  // (what it cannot compute is left out: the execution plan tests hold such a case).
  struct query_case {
    core::element_type type;
    bool square_listed;
  };
  const query_case table[] = {{core::element_type_f32, true}, {core::element_type_i32, true}};
  auto p = make_plugin();
  for (const query_case& c : table) {
    SCOPED_TRACE(core::element_type_name(c.type));
    dispatcher::query_result answer;
    ASSERT_NO_THROW(answer = p->query_model(sum_and_square_model(c.type), {}));
    EXPECT_EQ(answer.count("x"), 1u);
    EXPECT_EQ(answer.count("s"), 1u);
    EXPECT_EQ(answer.count("d"), c.square_listed ? 1u : 0u);
    for (const auto& [name, device] : answer) EXPECT_EQ(device, "ACC") << name;
  }
}

// The names of a model's input and output ports, in order.
std::vector<graph::tensor_name_set> port_names(const graph::model& m) {
  std::vector<graph::tensor_name_set> names;
  for (const graph::output_port& port : m.inputs()) names.push_back(port.names());
  for (const graph::output_port& port : m.outputs()) names.push_back(port.names());
  return names;
}

// Whatever its version: a model of version 10, whose compiled ports get their node names added
// as tensor names, keeps its own port names; the compiled model's ports carry the added ones.
TEST_F(ExecutableModel, TheCallersModelIsNotChangedByCompiling) {
  auto p = make_plugin();
  for (const std::int64_t version : {0, 10, 11}) {
    SCOPED_TRACE(version);
    auto source = affine_model();
    if (version != 0)
      source->attributes()[dispatcher::model_version_attribute] = core::make_any_value(version);
    const auto nodes = source->ordered_nodes().size();
    const auto name = source->name();
    const auto names = port_names(*source);
    auto m = p->compile_model(source, {});
    EXPECT_EQ(source->ordered_nodes().size(), nodes);
    EXPECT_EQ(source->name(), name);
    EXPECT_EQ(port_names(*source), names);
    EXPECT_NE(std::dynamic_pointer_cast<executable_model>(m)->get_model(), source);
    if (version == 10) {
      EXPECT_EQ(m->inputs()[0].names().count("x"), 1u);
    }
  }
}

TEST_F(ExecutableModel, ThroughTheDispatcherRequestsEqualTheReference) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto compiled = dispatcher->compile_loaded_model(affine_model(), "ACC", {});
  auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request.get(), x, y), expected(x, y));
}

TEST_F(ExecutableModel, WithACacheDirectoryTheSecondCompileIsAnImport) {
  const std::string dir = ::testing::TempDir() + "acc_cache_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const core::property_map properties = text_map({{"CACHE_DIR", dir.c_str()}});
  auto timed = [&](dispatcher::compiled_model_handle& out) {
    const auto start = std::chrono::steady_clock::now();
    out = dispatcher->compile_loaded_model(affine_model(), "ACC", properties);
    return std::chrono::steady_clock::now() - start;
  };
  dispatcher::compiled_model_handle first, second;
  const auto compile_time = timed(first);
  ASSERT_FALSE(std::filesystem::is_empty(dir));
  const auto before = plugin::model_counter_value();
  const auto import_time = timed(second);
  auto imported = std::dynamic_pointer_cast<executable_model>(second.implementation());
  ASSERT_TRUE(imported);
  // An import names its network after the model counter; a compile keeps the model's name.
  EXPECT_EQ(imported->compiled_network()->metadata.name, "net" + std::to_string(before));
  // Both times are recorded; on the host runtime a tiny model compiles about as fast as it imports.
  ::testing::Test::RecordProperty(
      "compile_us",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(compile_time).count()));
  ::testing::Test::RecordProperty(
      "import_us",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(import_time).count()));
  auto a = dispatcher::compiled_model_handle_create_request(first);
  auto b = dispatcher::compiled_model_handle_create_request(second);
  for (const auto& [x, y] : cases()) {
    EXPECT_EQ(run_request(*a.get(), x, y), expected(x, y));
    EXPECT_EQ(run_request(*b.get(), x, y), expected(x, y));
  }
  std::filesystem::remove_all(dir);
}

// Through the engine's API, a compile that the cache answers reports so, on both devices; the
// compile that filled the cache does not.
TEST_F(ExecutableModel, ACompileFromTheCacheReportsThatItWasLoadedFromTheCache) {
  for (const char* device : {"ACC", "GFX"}) {
    SCOPED_TRACE(device);
    const std::string dir = ::testing::TempDir() + "loaded_flag_" + device + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    auto core = dispatcher::core_create("");
    dispatcher::core_set_property(core, text_map({{"CACHE_DIR", dir.c_str()}}));
    const auto loaded = [&](const dispatcher::compiled_model_handle& compiled) {
      return core::any_as_bool(dispatcher::compiled_model_handle_get_property(compiled, "LOADED_FROM_CACHE"));
    };
    const auto first = dispatcher::core_compile_model(core, affine_model(), device, {});
    EXPECT_FALSE(loaded(first));
    const auto second = dispatcher::core_compile_model(core, affine_model(), device, {});
    EXPECT_TRUE(loaded(second));
    auto request = dispatcher::compiled_model_handle_create_request(second);
    for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request.get(), x, y), expected(x, y));
    std::filesystem::remove_all(dir);
  }
}

TEST_F(ExecutableModel, ACorruptedCacheEntryIsRecompiledAndStoredAgain) {
  const std::string dir = ::testing::TempDir() + "acc_corrupt_cache_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const core::property_map properties = text_map({{"CACHE_DIR", dir.c_str()}});
  dispatcher->compile_loaded_model(affine_model(), "ACC", properties);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const auto read_file = [&] {
    std::ifstream in(files[0], std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stored = read_file();
  // One bit in the middle of the device's blob, past the header line of the cache.
  const std::size_t header_end = stored.find('\n');
  ASSERT_NE(header_end, std::string::npos);
  const std::size_t at = header_end + 1 + (stored.size() - header_end - 1) / 2;
  std::string corrupted = stored;
  corrupted[at] = static_cast<char>(corrupted[at] ^ 0x10);
  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << corrupted;
  auto compiled = dispatcher->compile_loaded_model(affine_model(), "ACC", properties);
  auto model = std::dynamic_pointer_cast<executable_model>(compiled.implementation());
  ASSERT_TRUE(model);
  // A compile keeps the model's name (an import would name it after the counter); it stores a
  // fresh entry, which the next compile imports.
  EXPECT_EQ(model->compiled_network()->metadata.name, "affine");
  EXPECT_NE(read_file(), corrupted);
  const auto counter = plugin::model_counter_value();
  auto again = std::dynamic_pointer_cast<executable_model>(
      dispatcher->compile_loaded_model(affine_model(), "ACC", properties).implementation());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->compiled_network()->metadata.name, "net" + std::to_string(counter));
  auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request.get(), x, y), expected(x, y));
  std::filesystem::remove_all(dir);
}

TEST_F(ExecutableModel, ExportThenImportRoundTripsWithCounterNames) {
  auto p = make_plugin();
  auto m = compile(*p);
  std::stringstream blob;
  blob << "HEADER";
  m->export_model(blob);
  const std::string bytes = blob.str();
  std::string header(6, '\0');
  blob.read(header.data(), 6);  // the import starts after a header of the caller's
  const auto counter = plugin::model_counter_value();
  auto first = std::dynamic_pointer_cast<executable_model>(p->import_model(blob, {}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->compiled_network()->metadata.name, "net" + std::to_string(counter));
  std::stringstream again(bytes.substr(6));
  auto second = std::dynamic_pointer_cast<executable_model>(p->import_model(again, {}));
  EXPECT_EQ(second->compiled_network()->metadata.name, "net" + std::to_string(counter + 1));
  EXPECT_EQ(core::any_as_string(second->get_property("NETWORK_NAME")), "net" + std::to_string(counter + 1));
  ASSERT_EQ(first->inputs().size(), 2u);
  ASSERT_EQ(first->outputs().size(), 1u);
  EXPECT_EQ(first->get_model()->parameters()[0]->given_name(), "x");
  EXPECT_EQ(first->get_model()->parameters()[1]->given_name(), "y");
  EXPECT_EQ(core::partial_shape_to_text(first->outputs()[0].partial_shape()), "[1,4]");
  auto request = first->create_request();
  for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request, x, y), expected(x, y));
}

TEST_F(ExecutableModel, ImportReadsTheRestOfTheStreamAndRefusesBadStreams) {
  std::stringstream s("abcdefgh");
  s.seekg(3);
  EXPECT_EQ(plugin::stream_remaining_size(s), 5u);
  EXPECT_EQ(s.tellg(), 3);
  s.seekg(0, std::ios::end);
  EXPECT_EQ(plugin::stream_remaining_size(s), 0u);
  std::stringstream failed("x");
  failed.setstate(std::ios::failbit);
  EXPECT_THROW(plugin::stream_remaining_size(failed), core::general_error);
  auto p = make_plugin();
  std::stringstream garbage("not a compiled model");
  EXPECT_THROW(p->import_model(garbage, {}), std::exception);
}

// The exported bytes of the affine model: the device's blob, then the checksum trailer.
std::string exported_affine_blob(device_plugin& p) {
  std::stringstream blob;
  std::dynamic_pointer_cast<executable_model>(p.compile_model(affine_model(), {}))->export_model(blob);
  return blob.str();
}

// The checksum by hand: h = 1171117, then h = h * 129 + b for each byte, wrapping at 32 bits.
using testing::with_blob_trailer;

TEST_F(ExecutableModel, TheExportEndsInTheChecksumOfTheDevicesBlob) {
  auto p = make_plugin();
  const std::string bytes = exported_affine_blob(*p);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes, with_blob_trailer(bytes.substr(0, bytes.size() - 8)));
}

TEST_F(ExecutableModel, EveryOneBitChangeOfAnExportedBlobIsRefused) {
  auto p = make_plugin();
  const std::string bytes = exported_affine_blob(*p);
  EXPECT_EQ(testing::imports_after_one_bit_changes(
                bytes, [&](std::stringstream& stream) { p->import_model(stream, {}); }),
            0u);
  // A blob cut short or without its trailer is refused as well.
  for (const std::string& cut :
       {bytes.substr(0, bytes.size() - 8), bytes.substr(0, bytes.size() - 1), std::string("IFCK")}) {
    std::stringstream stream(cut);
    EXPECT_THROW(p->import_model(stream, {}), core::general_error) << cut.size();
  }
  // The unchanged blob still imports and runs.
  std::stringstream stream(bytes);
  auto model = std::dynamic_pointer_cast<executable_model>(p->import_model(stream, {}));
  ASSERT_TRUE(model);
  auto request = model->create_request();
  for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request, x, y), expected(x, y));
}

// An export is a head ("IFAP", u32 form 2, u64 size), zeros up to 4096 bytes, the device's blob,
// zeros up to the next multiple of 4096, and the section of packed weights ("IFPK", u32 version,
// u64 layout size, u64 count, then the packings). The same pieces without the zeros (form 1) and
// the device's blob alone (an export of the earlier form) import too; a later form, a device blob
// larger than the export and a section that ends early are refused with what is wrong.
TEST_F(ExecutableModel, AnExportOfPackedWeightsImportsAndItsEarlierFormsToo) {
  auto p = make_plugin();
  const std::string bytes = exported_affine_blob(*p);
  const std::string body = bytes.substr(0, bytes.size() - 8);
  ASSERT_EQ(body.substr(0, 4), "IFAP");
  ASSERT_EQ(body[4], 2);
  std::uint64_t size = 0;
  std::memcpy(&size, body.data() + 8, 8);
  const std::uint64_t section_at = (4096 + size + 4095) / 4096 * 4096;
  ASSERT_LT(section_at, body.size());
  EXPECT_EQ(body.substr(16, 4096 - 16), std::string(4096 - 16, '\0'));
  EXPECT_EQ(body.substr(4096 + size, section_at - 4096 - size), std::string(section_at - 4096 - size, '\0'));
  const std::string device_blob = body.substr(4096, size);
  ASSERT_EQ(body.substr(section_at, 4), "IFPK");
  std::string first_form = body.substr(0, 16) + device_blob + body.substr(section_at);
  first_form[4] = 1;
  std::string later_form = body;
  later_form[4] = 3;
  std::string larger_blob = body;
  larger_blob[15] = 1;
  struct form_case {
    const char* name;
    std::string payload;
    const char* refusal;  // a part of the error, or null for an import
  };
  const form_case table[] = {
      {"as exported", body, nullptr},
      {"form 1", first_form, nullptr},
      {"the device's blob alone", device_blob, nullptr},
      {"a later form", later_form, "form 3"},
      {"a device blob beyond the export", larger_blob, "device blob of"},
      {"a section that ends early", body.substr(0, body.size() - 4), "end early"},
  };
  for (const form_case& c : table) {
    SCOPED_TRACE(c.name);
    std::stringstream stream(with_blob_trailer(c.payload));
    if (c.refusal != nullptr) {
      const std::string message = error_of<core::general_error>([&] { p->import_model(stream, {}); });
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      continue;
    }
    auto imported = p->import_model(stream, {});
    ASSERT_NE(imported, nullptr);
    auto request = imported->create_request();
    for (const auto& [x, y] : cases()) EXPECT_EQ(run_request(*request, x, y), expected(x, y));
  }
}

// x [1,n] + c with c of n = 400,000 values (1.6 MB): its blob is read into a temporary file.
constexpr int64_t large_width = 400000;
float large_shift(int64_t i) { return static_cast<float>(i % 1001) * 0.25f - 100.0f; }

std::shared_ptr<graph::model> large_shift_model() {
  auto x = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_lengths({1, large_width}));
  x->set_given_name("x");
  std::vector<float> c(large_width);
  for (int64_t i = 0; i < large_width; ++i) c[i] = large_shift(i);
  auto constant =
      std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, large_width}, c);
  auto sum = ops::make_element_wise_add_op(x->output_port(0), constant->output_port(0));
  sum->set_given_name("sum");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "large_shift");
}

// Runs x[i] = (i % 37) / 2 through a compiled large_shift_model; the outputs that differ from
// x + c in any bit.
int64_t large_shift_differences(dispatcher::compiled_model_base& compiled) {
  auto request = compiled.create_request();
  auto* x = static_cast<float*>(core::tensor_handle_data(request->get_tensor(request->inputs()[0])));
  for (int64_t i = 0; i < large_width; ++i) x[i] = static_cast<float>(i % 37) * 0.5f;
  request->run();
  const auto* y =
      static_cast<const float*>(core::tensor_handle_data(request->get_tensor(request->outputs()[0])));
  int64_t differing = 0;
  for (int64_t i = 0; i < large_width; ++i) {
    const float sum = static_cast<float>(i % 37) * 0.5f + large_shift(i);
    if (std::memcmp(&y[i], &sum, 4) != 0) ++differing;
  }
  return differing;
}

// An export of a megabyte of weights and more imports and runs bit for bit (its device blob read
// into a temporary file in pieces, each summed as it is read); a bit changed deep inside it, or a
// cut, is refused as for a small blob.
TEST_F(ExecutableModel, ALargeExportImportsAndRunsBitForBitAndItsDamageIsRefused) {
  auto p = make_plugin();
  std::stringstream exported;
  p->compile_model(large_shift_model(), {})->export_model(exported);
  const std::string bytes = exported.str();
  ASSERT_GT(bytes.size(), 4u * large_width);
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x10;
  std::stringstream damaged(flipped);
  EXPECT_NE(error_of<core::general_error>([&] { p->import_model(damaged, {}); }).find("is damaged"),
            std::string::npos);
  std::stringstream cut(bytes.substr(0, bytes.size() - 3));
  EXPECT_THROW(p->import_model(cut, {}), core::general_error);

  std::stringstream stream(bytes);
  auto imported = p->import_model(stream, {});
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(large_shift_differences(*imported), 0);
}

// An import that the dispatcher marks as from its cache (the export behind a header of a page, as
// the cache writes it) reads the large pieces of the export into memory of the model's own, never
// the cache file's pages: with the model alive, 64 KiB overwritten in the middle of the file, and
// then the file cut to nothing, leave its runs bit for bit (and raise no signal). A damaged byte of
// the file is still refused. An export off a 64-byte boundary of the file (as a file of an older
// cache may hold one) imports the same way.
TEST_F(ExecutableModel, AnImportFromTheCacheDoesNotChangeWhenTheFileChangesLater) {
  auto p = make_plugin();
  std::stringstream exported;
  p->compile_model(large_shift_model(), {})->export_model(exported);
  const std::string bytes = exported.str();
  testing::temp_directory folder;
  auto write_file = [&](const std::string& name, const std::string& body, std::size_t header = 4096) {
    std::ofstream out(folder / name, std::ios::binary);
    out << std::string(header, ' ') << body;
    return folder / name;
  };
  auto import_file = [&](const std::string& path, std::size_t header = 4096) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(header));
    return p->import_model(in, {{dispatcher::loaded_from_cache_key, core::make_any_value(true)}});
  };
  std::string flipped = bytes;
  flipped[4096 + 2 * 4096] ^= 0x10;
  const std::string damaged = write_file("damaged.blob", flipped);
  EXPECT_NE(error_of<core::general_error>([&] { import_file(damaged); }).find("is damaged"),
            std::string::npos);

  for (const std::size_t header : {std::size_t{4096}, std::size_t{4096 + 16}}) {
    SCOPED_TRACE(header);
    const std::string path = write_file("model.blob", bytes, header);
    auto imported = import_file(path, header);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(testing::maps_of_file(path), 0) << "the model reads the cache file's pages";
    EXPECT_EQ(large_shift_differences(*imported), 0);
    {
      std::fstream change(path, std::ios::binary | std::ios::in | std::ios::out);
      change.seekp(static_cast<std::streamoff>((header + bytes.size()) / 2));
      const std::string junk(65536, '\x5a');
      change.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    EXPECT_EQ(large_shift_differences(*imported), 0) << "after 64 KiB of the file were overwritten";
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    EXPECT_EQ(large_shift_differences(*imported), 0) << "after the file was cut to nothing";
  }
}

TEST_F(ExecutableModel, ArgumentDimensionsBeyondTheirRecordAreRefusedBeforeAnythingIsSized) {
  // The device's blob: "IFGB", u32 format, u32 argument count, then the first argument's u32 kind,
  // u32 precision, u32 rank and its u64 dimensions from byte 24 on (x: [1,4]).
  // An export holds it after a head of 4096 bytes ("IFAP", u32 form, u64 size, zeros); it imports
  // alone too.
  auto p = make_plugin();
  const std::string bytes = exported_affine_blob(*p);
  ASSERT_EQ(bytes.substr(0, 4), "IFAP");
  std::uint64_t size = 0;
  std::memcpy(&size, bytes.data() + 8, 8);
  const std::string blob = bytes.substr(4096, size);
  ASSERT_EQ(blob.substr(0, 4), "IFGB");
  std::uint64_t first = 0;
  std::memcpy(&first, blob.data() + 24, 8);
  ASSERT_EQ(first, 1u);
  struct dims_case {
    const char* name;
    std::size_t offset;  // of the changed byte
    char value;
  };
  const dims_case table[] = {
      {"a dimension past 32 bits", 24 + 5, 0x12},        // 0x120000000001
      {"the largest 64-bit dimension", 24 + 7, '\xff'},  // 0xff00000000000001
  };
  for (const dims_case& c : table) {
    SCOPED_TRACE(c.name);
    std::string changed = blob;
    changed[c.offset] = c.value;
    std::stringstream stream(with_blob_trailer(changed));
    const std::string message = error_of<core::general_error>([&] { p->import_model(stream, {}); });
    EXPECT_NE(message.find("dimensions"), std::string::npos) << message;
  }
}

TEST_F(ExecutableModel, RebuiltPortsDropExcludedDescriptionsAndUseOverrides) {
  level_zero::graph_io_descriptor a;
  a.name = "a";
  a.type = core::element_type_f32;
  a.shape = core::partial_shape_from_text("[2,3]");
  a.tensor_names = {"a_t"};
  level_zero::graph_io_descriptor state = a;
  state.name = "state";
  state.is_state_input = true;
  level_zero::graph_io_descriptor out = a;
  out.name = "o";
  out.second_shape = core::partial_shape_from_text("[6]");
  level_zero::graph_io_descriptor shape_tensor = out;
  shape_tensor.is_shape_tensor = true;
  auto m = plugin::rebuild_model_ports_from_descriptions({state, a}, {out, shape_tensor});
  ASSERT_EQ(m->parameters().size(), 1u);
  EXPECT_EQ(m->parameters()[0]->given_name(), "a");
  EXPECT_EQ(core::partial_shape_to_text(m->parameters()[0]->output_partial_shape(0)), "[2,3]");
  ASSERT_EQ(m->results().size(), 1u);
  EXPECT_EQ(m->results()[0]->given_name(), "o");
  EXPECT_EQ(core::partial_shape_to_text(m->results()[0]->output_partial_shape(0)), "[6]");
}

// The process's resident anonymous memory (RssAnon), in kB.
std::int64_t resident_anonymous_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8));
  }
  return -1;
}

// The placeholder producers of the rebuilt outputs read as zeros of the outputs' types and shapes,
// small and large; a large one (64 MiB) holds no memory of its size, since a compiled model keeps
// them for its whole life.
TEST_F(ExecutableModel, RebuiltOutputPlaceholdersAreZerosAndALargeOneHoldsNoMemory) {
  struct placeholder_case {
    const char* shape;
    core::element_type type;
    std::uint64_t bytes;
  };
  for (const placeholder_case& c : {placeholder_case{"[2,3]", core::element_type_f32, 24},
                                    placeholder_case{"[3,5]", core::element_type_i64, 120},
                                    placeholder_case{"[16,1024,1024]", core::element_type_f32, 64u << 20},
                                    placeholder_case{"[33554433]", core::element_type_u16, 67108866}}) {
    SCOPED_TRACE(c.shape);
    level_zero::graph_io_descriptor out;
    out.name = "o";
    out.type = c.type;
    out.shape = core::partial_shape_from_text(c.shape);
    const std::int64_t before = resident_anonymous_kb();
    auto m = plugin::rebuild_model_ports_from_descriptions({}, {out});
    ASSERT_EQ(m->results().size(), 1u);
    auto placeholder = std::dynamic_pointer_cast<graph::constant_node>(m->results()[0]->input_source_node(0));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(core::partial_shape_to_text(m->results()[0]->output_partial_shape(0)), c.shape);
    const auto* bytes = static_cast<const unsigned char*>(placeholder->data());
    ASSERT_NE(bytes, nullptr);
    std::uint64_t nonzero = 0;
    for (std::uint64_t i = 0; i < c.bytes; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    if (c.bytes >= (64u << 20) && !testing::shadow_memory_build) {
      EXPECT_LT(resident_anonymous_kb() - before, 4096)
          << "kB more resident after a placeholder of " << (c.bytes >> 20) << " MiB";
    }
  }
}

TEST_F(ExecutableModel, OptionCompletionFollowsTheBackEndFeature) {
  auto p = make_plugin();
  struct row {
    bool feature;
    const char* given;
    std::int32_t result;  // -1: error
  };
  const row rows[] = {{false, nullptr, 1}, {false, "AUTO", 1},  {false, "SINGLE", -1},
                      {true, nullptr, 0},  {true, "SINGLE", 2}, {true, "PIPELINE", 1}};
  for (const auto& r : rows) {
    plugin::option_set options = p->options_copy();
    if (r.given) options.apply_string_map({{"EXECUTION_MODE", r.given}}, plugin::option_mode::both);
    if (r.result < 0) {
      EXPECT_THROW(plugin::check_option_combinations(r.feature, options), core::general_error);
      continue;
    }
    plugin::check_option_combinations(r.feature, options);
    EXPECT_TRUE(options.has_value("EXECUTION_MODE"));
    EXPECT_EQ(plugin::get_typed_option<plugin::execution_mode_option>(options), r.result);
  }
}

TEST_F(ExecutableModel, CompileErrorsComeBeforeAnythingIsCountedOrMade) {
  auto p = make_plugin();
  const auto before = plugin::model_counter_value();
  EXPECT_NE(error_of([&] {
              p->compile_model(affine_model(), text_map({{"NEXG_COMPILE", "YES"}, {"DEV_CTEXT", ""}}));
            }),
            "no error");
  EXPECT_NE(error_of([&] {
              p->compile_model(affine_model(), text_map({{"DEV_CTEXT", "x"}, {"COMPILER_BACK_END", "LOAD"}}));
            }),
            "no error");
  EXPECT_NE(error_of([&] {
              p->compile_model(affine_model(), text_map({{"NO_SUCH_OPTION", "1"}}));
            }),
            "no error");
  EXPECT_EQ(plugin::model_counter_value(), before);
  // A false direct-route key is dropped and the compile goes on.
  EXPECT_TRUE(compile(*p, text_map({{"NEXG_COMPILE", "NO"}})));
  // An unknown device id is no error: the model has no device, and a request says so.
  auto without = compile(*p, text_map({{"DEVICE_NO", "9999"}}));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->device());
  EXPECT_NE(error_of([&] { without->create_request(); }).find(plugin::no_device_request_message),
            std::string::npos);
}

TEST_F(ExecutableModel, WithoutTheLevelZeroBackEndOnlyTheCompilerLibraryIsAvailable) {
  scoped_fake_backend fake({"3720"}, false);
  auto p = make_plugin();
  const auto message = error_of([&] { compile(*p); });
  EXPECT_NE(message.find("Level Zero back-end"), std::string::npos) << message;
  auto m = compile(*p, text_map({{"COMPILER_BACK_END", "LOAD"}}));
  ASSERT_TRUE(m);
  // The device is another back-end's, which makes no requests of this back-end.
  EXPECT_TRUE(m->device());
  EXPECT_EQ(plugin::get_typed_option<plugin::execution_mode_option>(m->options_copy()), 1);
  EXPECT_THROW(m->create_request(), core::general_error);
}

TEST_F(ExecutableModel, PropertyTableListsItsEntriesAndOnlyTheQueueModeIsWritable) {
  auto p = make_plugin();
  auto m = compile(*p);
  const auto listed = core::any_as_property_name_list(m->get_property("PROPERTIES_SUPPORTED"));
  ASSERT_FALSE(listed.empty());
  for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1].name, listed[i].name);
  for (const auto& entry : listed) EXPECT_EQ(entry.attribute, entry.name == "QUEUE_WORKLOD" ? 1u : 0u);
  EXPECT_EQ(m->properties().size(), 24u);
  EXPECT_EQ(core::any_as_string(m->get_property("PLUGIN_DEVICE_TAG")), "ACC");
  EXPECT_EQ(core::any_as_string(m->get_property("COMPILER_DYN_QUANT_SWITCH_X")),
            plugin::bool_option_text(false));
  const auto internal =
      core::any_as_property_name_list(m->get_property(std::string(plugin::internal_properties_name)));
  ASSERT_EQ(internal.size(), 1u);
  EXPECT_EQ(internal[0].name, std::string(plugin::caching_properties_name));
  EXPECT_NE(error_of([&] { m->get_property("NO_SUCH_PROPERTY"); }).find("NO_SUCH_PROPERTY"),
            std::string::npos);
  EXPECT_NE(error_of([&] {
              m->set_property(text_map({{"NO_SUCH_PROPERTY", "1"}}));
            }).find(plugin::unknown_property_message),
            std::string::npos);
  const auto mode_before = core::any_as_string(m->get_property("QUEUE_WORKLOD"));
  EXPECT_NE(error_of([&] {
              m->set_property(text_map({{"QUEUE_WORKLOD", "THROTTLED"}, {"BACKEND_SW", "YES"}}));
            }).find(plugin::read_only_property_message),
            std::string::npos);
  EXPECT_EQ(core::any_as_string(m->get_property("QUEUE_WORKLOD")), mode_before);
}

// Reads beside writes of the same property see one whole written value or the other, never a
// mixture, and a neighbouring property keeps its value; the last write is what stays, on the
// model and on its device queue.
TEST_F(ExecutableModel, SetPropertyAndReadsDoNotRace) {
  auto p = make_plugin();
  auto m = compile(*p);
  const auto priority = core::any_as_string(m->get_property("QUEUE_PRIORITY"));
  m->set_property(text_map({{"QUEUE_WORKLOD", "DEFAULT"}}));
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::vector<std::string> odd;
  std::size_t reads = 0;
  std::thread reader([&] {
    while (!stop.load() || reads == 0) {
      const auto mode = core::any_as_string(m->get_property("QUEUE_WORKLOD"));
      const auto seen_priority = core::any_as_string(m->get_property("QUEUE_PRIORITY"));
      if (mode != "THROTTLED" && mode != "DEFAULT") odd.push_back("mode " + mode);
      if (seen_priority != priority) odd.push_back("priority " + seen_priority);
      ++reads;
      started = true;
    }
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 200; ++i)
    m->set_property(text_map({{"QUEUE_WORKLOD", i % 2 == 0 ? "THROTTLED" : "DEFAULT"}}));
  stop = true;
  reader.join();
  EXPECT_TRUE(odd.empty()) << odd.size() << " odd reads, the first: " << odd.front();
  EXPECT_GT(reads, 1u);
  EXPECT_EQ(core::any_as_string(m->get_property("QUEUE_WORKLOD")), "DEFAULT");
  ASSERT_TRUE(m->compiled_network()->queue);
  EXPECT_EQ(m->compiled_network()->queue->mode(), 0);
}

TEST_F(ExecutableModel, WritingTheQueueModeReachesTheDeviceQueue) {
  auto p = make_plugin();
  auto m = compile(*p);
  ASSERT_TRUE(m->compiled_network()->queue);
  const auto& queue = *m->compiled_network()->queue;
  EXPECT_EQ(queue.mode(), -1);  // no mode given at compile time: the driver was never asked
  const auto calls = zeHostCallCount("pfnSetWorkloadType");
  m->set_property(text_map({{"QUEUE_WORKLOD", "THROTTLED"}}));
  EXPECT_EQ(queue.mode(), 1);
  EXPECT_EQ(core::any_as_string(m->get_property("QUEUE_WORKLOD")), "THROTTLED");
  m->set_property(text_map({{"QUEUE_WORKLOD", "DEFAULT"}}));
  EXPECT_EQ(queue.mode(), 0);
  EXPECT_EQ(zeHostCallCount("pfnSetWorkloadType") - calls, 2u);
  // A word of no mode and a driver that refuses the mode both leave the model as it was.
  EXPECT_NE(error_of([&] {
              m->set_property(text_map({{"QUEUE_WORKLOD", "LOUD"}}));
            }).find("queue mode"),
            std::string::npos);
  zeHostInjectFault("pfnSetWorkloadType", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  const auto refused = error_of([&] { m->set_property(text_map({{"QUEUE_WORKLOD", "THROTTLED"}})); });
  EXPECT_NE(refused.find("pfnSetWorkloadType"), std::string::npos);
  zeHostClearFaults();
  EXPECT_EQ(queue.mode(), 0);
  EXPECT_EQ(core::any_as_string(m->get_property("QUEUE_WORKLOD")), "DEFAULT");
  // Requests still run on the queue afterwards.
  const auto& [x, y] = cases()[1];
  EXPECT_EQ(run_request(*m->create_request(), x, y), expected(x, y));
}

TEST_F(ExecutableModel, AQueueModeGivenBeforeTheQueueExistsIsAppliedWhenItIsMade) {
  auto p = make_plugin();
  // Given at compile time: the queue made at once takes it.
  auto eager = compile(*p, text_map({{"QUEUE_WORKLOD", "THROTTLED"}}));
  ASSERT_TRUE(eager->compiled_network()->queue);
  EXPECT_EQ(eager->compiled_network()->queue->mode(), 1);
  // Written while the initialization is deferred: the queue made for the first request takes it.
  auto deferred = compile(*p, text_map({{"DEFER_INITIALIZATION_1", "YES"}}));
  EXPECT_FALSE(deferred->compiled_network()->queue);
  deferred->set_property(text_map({{"QUEUE_WORKLOD", "THROTTLED"}}));
  auto request = deferred->create_request();
  ASSERT_TRUE(deferred->compiled_network()->queue);
  EXPECT_EQ(deferred->compiled_network()->queue->mode(), 1);
  const auto& [x, y] = cases()[0];
  EXPECT_EQ(run_request(*request, x, y), expected(x, y));
}

TEST_F(ExecutableModel, ExecutorChoices) {
  auto p = make_plugin();
  auto a = compile(*p);
  auto b = compile(*p);
  // Requests of models of one network name, and of one model, each wait for their results on a
  // stream of their own, so that the results of one never wait behind another's; plain task
  // executors are their own too.
  ASSERT_EQ(a->compiled_network()->metadata.name, b->compiled_network()->metadata.name);
  const auto result_stream = [](const std::shared_ptr<host::promise_task>& task) {
    return std::dynamic_pointer_cast<plugin::async_infer_request>(task)->result_executor();
  };
  const auto a1 = a->create_infer_request(), a2 = a->create_infer_request(), b1 = b->create_infer_request();
  EXPECT_NE(result_stream(a1), result_stream(a2));
  EXPECT_NE(result_stream(a1), result_stream(b1));
  EXPECT_NE(a->task_executor(), b->task_executor());
  p->set_property(text_map({{"SHARED_EXECUTOR_PER_PLUG", "YES"}}));
  auto c = compile(*p);
  auto d = compile(*p);
  EXPECT_EQ(c->task_executor(), d->task_executor());
  p->set_property(text_map({{"SHARED_EXECUTOR_PER_PLUG", "NO"}}));
  auto e = compile(*p, text_map({{"DEDICATED_EXECUTOR", "YES"}}));
  EXPECT_NE(e->task_executor(), c->task_executor());
  // Requests start on the task executor and finish on the result executor.
  for (auto* m : {&c, &e}) {
    auto async = (*m)->create_infer_request();
    async->begin_run();
    async->wait_done();
  }
}

}  // namespace
}  // namespace inferium::testing
