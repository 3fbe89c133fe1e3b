/*
 * Tests how a device context turns a parameter map into a tensor on one chosen device, and which
 * errors come out when the map, the device or the owner is wrong. The first fixture puts a catalog
 * over a fake backend, makes contexts from the catalog and a set of options, and then reads the
 * requests that the fake devices recorded. The host fixture takes the same path, and the plugin in
 * front of it, through the host Level Zero runtime. A context keeps the device choice it was made
 * with, so DEVICE_NO has to be applied to the options before the context is created.
 */
#include "inferium/plugin/device_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_memory_tensor.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::testing {
namespace {

using plugin::memory_kind;
using plugin::tensor_kind;

const core::element_type f32(core::element_code::f32);

// Members are destroyed in reverse order, so the fixture lets go of the lister and the catalog
// before the fake backend leaves its scope. The options come first because the catalog is built
// from them.
class DeviceContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of the names fixes the indexes used below: devices[0] is 3720 and devices[1] is
    // 4000.
    backend = std::make_unique<scoped_fake_backend>(std::vector<std::string>{"3720", "4000"});
    catalog = plugin::make_device_catalog({0}, options);
    // Read only after the catalog is built, since the fake backend records its listers as they are
    // made and front() on an empty list is undefined.
    lister = backend->made.front();
  }
  plugin::option_set options{device_test_registry()};
  std::unique_ptr<scoped_fake_backend> backend;
  std::shared_ptr<plugin::device_catalog> catalog;
  std::shared_ptr<fake_lister> lister;
};

TEST_F(DeviceContext, PublishesTheNativeHandleAndItsName) {
  const auto context = plugin::make_device_context(catalog, options);
  EXPECT_EQ(context->device_name(), "ACC");
  ASSERT_EQ(context->properties().size(), 1u);
  EXPECT_EQ(plugin::any_as_word64(context->properties().at("L0_CONTEXT")), 0xc0ffeeu);
}

// Each row is sent to the same context and compared with the newest request on the device. An
// empty map gives tensor 2, memory 0 and handle 0, the same as internal memory without a role. The
// last row shows the text "12345" arriving as the number 12345, with tensor 2 although INPUT gave
// 0 in the third row.
TEST_F(DeviceContext, TensorParametersChooseKindMemoryAndHandle) {
  struct row {
    core::property_map parameters;
    std::int32_t tensor;
    std::int32_t memory;
    std::uint64_t handle;
  };
  const std::vector<row> rows = {
      {{}, 2, 0, 0},
      {{{"SHARED_MEM_TYPE", core::make_any_value(memory_kind::internal)}}, 2, 0, 0},
      {{{"SHARED_MEM_TYPE", core::any_value("L0_INTERNAL_BUF")}, {"TENSOR_ROLE", core::any_value("INPUT")}},
       0,
       0,
       0},
      {{{"SHARED_MEM_TYPE", core::make_any_value(memory_kind::internal)},
        {"TENSOR_ROLE", core::make_any_value(tensor_kind::output)}},
       1,
       0,
       0},
      {{{"SHARED_MEM_TYPE", core::any_value("SHARED_BUF")},
        {"MEM_HANDLE", core::make_any_value(std::uint64_t{77})}},
       2,
       1,
       77},
      // The tensor kind is ignored for shared memory; other keys are ignored always.
      {{{"SHARED_MEM_TYPE", core::make_any_value(memory_kind::shared)},
        {"MEM_HANDLE", core::any_value("12345")},
        {"TENSOR_ROLE", core::any_value("INPUT")},
        {"OTHER", core::any_value("x")}},
       2,
       1,
       12345},
  };
  // The catalog already exists, but the choice still takes effect because the context made next is
  // given these options. It selects 4000, which is why the requests are read from devices[1].
  options.apply_string_map({{"DEVICE_NO", "4000"}}, plugin::option_mode::both);
  const auto context = plugin::make_device_context(catalog, options);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    context->create_tensor(f32, {2, 3}, rows[i].parameters);
    const auto& requests = lister->devices[1]->requests;
    // Each call must add exactly one request: after row 0 the size is 1. The check is an ASSERT
    // because back() on an empty list would be undefined.
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_FALSE(requests.back().host);
    EXPECT_EQ(requests.back().tensor_kind, rows[i].tensor) << i;
    EXPECT_EQ(requests.back().memory_kind, rows[i].memory) << i;
    EXPECT_EQ(requests.back().handle, rows[i].handle) << i;
    EXPECT_EQ(requests.back().shape, (core::static_shape{2, 3}));
    // The request carries the address of the context itself, so a tensor can be tied to the
    // context that made it.
    EXPECT_EQ(requests.back().context, static_cast<const void*>(context.get()));
  }
  // A parameter given as text is converted on a copy; the caller's map keeps the text.
  const core::property_map given = rows[2].parameters;
  context->create_tensor(f32, {1}, given);
  EXPECT_TRUE(core::any_value_holds_text(given.at("SHARED_MEM_TYPE")));
  // Host tensors go to the same selected device and differ in the request by the host flag.
  context->create_host_tensor(f32, {4});
  EXPECT_TRUE(lister->devices[1]->requests.back().host);
  EXPECT_TRUE(lister->devices[0]->requests.empty());
}

// A map that is not empty must name its memory type, unlike the empty map, which falls back to
// defaults. Names are case-sensitive, so "shared_buf" is unknown. A plain int32 holding 1 is
// refused even though 1 is the number of shared memory, because the held type counts and not just
// the value. Shared memory needs a handle, and a handle of 0 counts as an error of its own.
TEST_F(DeviceContext, BadParametersNameWhatIsWrong) {
  const auto context = plugin::make_device_context(catalog, options);
  struct row {
    core::property_map parameters;
    std::string expected;
  };
  const std::vector<row> rows = {
      {{{"TENSOR_ROLE", core::any_value("INPUT")}}, "The parameter SHARED_MEM_TYPE is required"},
      {{{"SHARED_MEM_TYPE", core::any_value("SHARED_BUF")}}, "The parameter MEM_HANDLE is required"},
      {{{"SHARED_MEM_TYPE", core::any_value("shared_buf")}}, "Unknown memory kind: shared_buf"},
      {{{"SHARED_MEM_TYPE", core::any_value("L0_INTERNAL_BUF")}, {"TENSOR_ROLE", core::any_value("BOUND")}},
       "Unknown tensor kind: BOUND"},
      {{{"SHARED_MEM_TYPE", core::make_any_value(std::int32_t{1})}}, "int"},
      {{{"SHARED_MEM_TYPE", core::make_any_value(static_cast<memory_kind>(7))}},
       "A memory kind must be 0 or 1"},
      {{{"SHARED_MEM_TYPE", core::any_value("SHARED_BUF")},
        {"MEM_HANDLE", core::make_any_value(std::uint64_t{0})}},
       plugin::context_null_handle},
  };
  // Two devices and no selection: the context has no device of its own to take.
  options.apply_string_map({{"DEVICE_NO", "3720"}}, plugin::option_mode::both);
  const auto selected = plugin::make_device_context(catalog, options);
  for (const row& r : rows) {
    // Only a part of the message is searched for, so the text around it may change without
    // breaking the rows.
    EXPECT_NE(general_error_of([&] { selected->create_tensor(f32, {1}, r.parameters); }).find(r.expected),
              std::string::npos)
        << r.expected;
  }
  // The selected device is index 0, so an empty list here means that each bad map was refused
  // before a request was made.
  EXPECT_TRUE(lister->devices[0]->requests.empty());
}

// An unknown device name does not stop the context from being created; the error appears when a
// tensor is asked for. A catalog without a backend is different: there the creation of the context
// already fails.
TEST_F(DeviceContext, AMissingDeviceAndAMissingOwnerAreErrors) {
  plugin::option_set unknown(options);
  unknown.apply_string_map({{"DEVICE_NO", "9999"}}, plugin::option_mode::both);
  const auto context = plugin::make_device_context(catalog, unknown);
  EXPECT_NE(
      general_error_of([&] { context->create_tensor(f32, {1}, {}); }).find(plugin::context_device_not_found),
      std::string::npos);
  EXPECT_NE(
      general_error_of([&] { context->create_host_tensor(f32, {1}); }).find(plugin::context_device_not_found),
      std::string::npos);
  // This context lives on the stack and no shared_ptr owns it. Creating a tensor needs a shared
  // reference to the context, and asking for one without an owner throws std::bad_weak_ptr, so
  // contexts should come from make_device_context.
  plugin::device_context unowned(catalog, options);
  EXPECT_THROW(unowned.create_tensor(f32, {1}, {}), std::bad_weak_ptr);
  // The catalog has to be built while this backend without devices is in scope, or it would find
  // the two devices of the fixture.
  scoped_fake_backend none({});
  const auto empty = plugin::make_device_catalog({0}, options);
  EXPECT_NE(general_error_of([&] {
              plugin::make_device_context(empty, options);
            }).find(plugin::catalog_no_backend_error),
            std::string::npos);
}

TEST(ContextValueTypes, TextFormsAndTypedReads) {
  std::ostringstream out;
  plugin::print_memory_kind(out, memory_kind::shared);
  plugin::print_tensor_kind(out, tensor_kind::input);
  plugin::stream_insert_memory_kind(out, "|", memory_kind::internal);
  EXPECT_EQ(out.str(), "SHARED_BUFINPUT|L0_INTERNAL_BUF");
  // With every bit set, the value would come back changed if it passed through a narrower type on
  // the way.
  const auto pair = plugin::make_property_pair_word64(plugin::context_handle_key, 0xffffffffffffffffull);
  EXPECT_EQ(pair.first, "L0_CONTEXT");
  EXPECT_EQ(plugin::any_as_word64(pair.second), 0xffffffffffffffffull);
  EXPECT_EQ(plugin::any_as_tensor_kind(core::any_value("OUTPUT")), tensor_kind::output);
  // Two kinds of absence are kept apart. Reading an empty value is a failed check, while a name
  // missing from the map is a general error when it is required and a result with present == false
  // when it is not.
  EXPECT_THROW(plugin::any_as_word64(core::any_value()), core::check_failure_error);
  EXPECT_EQ(plugin::read_param_word64({}, plugin::memory_handle_key, false).present, false);
  EXPECT_THROW(plugin::read_param_word64({}, plugin::memory_handle_key, true), core::general_error);
  EXPECT_TRUE(core::make_any_value(tensor_kind::bound) == core::make_any_value(tensor_kind::bound));
  // Comparing values that hold different enum types gives false and does not throw.
  EXPECT_FALSE(core::make_any_value(tensor_kind::bound) == core::make_any_value(memory_kind::internal));
}

// The same context over the host Level Zero runtime.
class HostDeviceContext : public host_runtime_test {};

// Goes from the plugin to its default context and on to real tensors, so it covers the wrapping
// handles as well as the context.
TEST_F(HostDeviceContext, CreatesHostAndDeviceTensorsOfTheThreeKinds) {
  const auto plugin = std::dynamic_pointer_cast<plugin::device_plugin>(plugin::make_device_plugin());
  ASSERT_EQ(core::any_as_string_list(plugin->get_property("DEVICES_AVAILABLE", {})),
            (std::vector<std::string>{"3720"}));
  EXPECT_EQ(core::any_as_string(plugin->get_property("FULL_DEVICE_NAME", {})), "Inferium host accelerator");
  EXPECT_EQ(plugin->get_property("DEVICE_TYPE", {}).as<plugin::device_kind_flag>(),
            plugin::device_kind_flag::integrated);
  // One device: its two name entries are listed, the feature-bound ones as the driver reports.
  const auto listed = core::any_as_property_name_list(plugin->get_property("PROPERTIES_SUPPORTED", {}));
  // Searches by name alone, since the position of an entry depends on which others are listed.
  const auto lists = [&](const std::string& name) {
    for (const auto& entry : listed) {
      if (entry.name == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(lists("FULL_DEVICE_NAME") && lists("DEVICE_ARCHITECTURE"));
  EXPECT_EQ(lists("QUEUE_WORKLOD"), plugin->catalog()->has_feature_b());
  EXPECT_EQ(lists("QUEUE_EXT"), plugin->catalog()->has_feature_b());
  EXPECT_EQ(lists("DEVICE_LUID"), plugin->catalog()->has_feature_c());
  EXPECT_EQ(core::any_as_string(plugin->get_property("DEVICE_BACKEND_NAME", {})), "LEVEL0");
  EXPECT_EQ(core::any_as_string(plugin->get_property("DEVICE_ARCHITECTURE", {})), "3720");
  const auto handle = plugin->get_default_context({});
  auto context = std::dynamic_pointer_cast<plugin::device_context>(handle.implementation());
  ASSERT_NE(context, nullptr);
  EXPECT_NE(plugin::any_as_word64(context->properties().at("L0_CONTEXT")), 0u);

  const core::tensor_handle host = context->create_host_tensor(f32, {2, 2});
  ASSERT_NE(host.implementation(), nullptr);
  // The shape {2, 2} holds four floats, so indexes 0 to 3 are the whole buffer. Writing through
  // the pointer shows that the memory is usable by the host.
  auto* values = static_cast<float*>(core::tensor_handle_data(host, f32));
  for (int i = 0; i < 4; ++i) values[i] = static_cast<float>(i);
  EXPECT_EQ(values[3], 3.0f);

  for (const auto kind : {tensor_kind::input, tensor_kind::output, tensor_kind::bound}) {
    const core::tensor_handle tensor =
        context->create_tensor(f32, {3},
                               {{"SHARED_MEM_TYPE", core::make_any_value(memory_kind::internal)},
                                {"TENSOR_ROLE", core::make_any_value(kind)}});
    auto device = std::dynamic_pointer_cast<level_zero::device_memory_tensor>(tensor.implementation());
    ASSERT_NE(device, nullptr);
    // The cast works only while tensor_kind and level_zero::tensor_role use the same numbers.
    // Changing the order of one enum without the other breaks this line.
    EXPECT_EQ(
        device->properties().at(std::string(level_zero::tensor_role_property)).as<level_zero::tensor_role>(),
        static_cast<level_zero::tensor_role>(kind));
    EXPECT_EQ(device->context().get(), static_cast<void*>(context.get()));
  }
  // A memory handle is an opaque id the host device cannot import: refused with an error, never
  // read as an address.
  EXPECT_THROW(context->create_tensor(f32, {3},
                                      {{"SHARED_MEM_TYPE", core::make_any_value(memory_kind::shared)},
                                       {"MEM_HANDLE", core::make_any_value(std::uint64_t{0xdeadbeef})}}),
               core::general_error);
}

// The list {0, 0} asks for two listers of the same kind, yet the device appears once, so the
// second adds no duplicate.
TEST_F(HostDeviceContext, TwoLevelZeroListersLeaveTheFirstActive) {
  const plugin::option_set options(device_test_registry());
  const plugin::device_catalog catalog({0, 0}, options);
  EXPECT_EQ(catalog.list_device_ids(), (std::vector<std::string>{"3720"}));
  EXPECT_EQ(catalog.backend_name(), "LEVEL0");
  EXPECT_NE(catalog.native_handle(), 0u);
  EXPECT_EQ(catalog.backend_value(), ZE_HOST_DRIVER_VERSION);
  // With a single device, an empty name is enough to find it.
  ASSERT_NE(catalog.get_device(""), nullptr);
  EXPECT_EQ(catalog.get_device("3720")->get_full_name(), "Inferium host accelerator");
  EXPECT_EQ(catalog.get_device("3720")->get_quad_info()[2], 0x0bu);
}

TEST_F(HostDeviceContext, WithoutAUsableDriverThePluginHasNoDevices) {
  // The fault must be set before the plugin is made, because the devices are looked up from there.
  // Creation still succeeds, and the failure shows as an empty device list.
  zeHostInjectFault("zeInit", 1, ZE_RESULT_ERROR_UNINITIALIZED);
  const auto plugin = std::dynamic_pointer_cast<plugin::device_plugin>(plugin::make_device_plugin());
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(core::any_as_string_list(plugin->get_property("DEVICES_AVAILABLE", {})).empty());
  const auto listed = core::any_as_property_name_list(plugin->get_property("PROPERTIES_SUPPORTED", {}));
  // The number matches the names that are listed without any device in always_listed() of the
  // plugin tests; adding a property there changes both.
  EXPECT_EQ(listed.size(), 30u);
  EXPECT_NE(general_error_of([&] {
              plugin->get_property("FULL_DEVICE_NAME", {});
            }).find(plugin::device_queries_no_device),
            std::string::npos);
  EXPECT_THROW(plugin->get_default_context({}), core::general_error);
}

}  // namespace
}  // namespace inferium::testing
