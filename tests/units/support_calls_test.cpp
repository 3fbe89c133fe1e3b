#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::status_message;

std::unique_ptr<unit_support::host_context> context_of(const char* description) {
  unit_support::unit_interface interface;
  std::string message;
  EXPECT_EQ(unit_support::parse_unit_interface(description, interface, message), 0) << message;
  return std::make_unique<unit_support::host_context>(interface);
}

TEST(slot_values, typed_slots_and_parameters_hold_their_values_in_place) {
  auto context = context_of(R"(input doubles gains; output bool flag; input frame picture; output other;
      double d = 2.5; doubles list = "1, 2 3"; uint64 u = 18446744073709551615; float f = 0.5; bool b = true;
      int32 n = -4;)");
  EXPECT_EQ(context_input_names(*context), (std::vector<std::string>{"gains", "picture"}));
  EXPECT_EQ(context_output_names(*context), (std::vector<std::string>{"flag", "other"}));
  EXPECT_TRUE(context_has_input(*context, "gains"));
  EXPECT_FALSE(context_has_input(*context, "flag"));
  EXPECT_TRUE(context_has_output(*context, "flag"));

  EXPECT_TRUE(slot_is_array(read_slot_by_name(*context, "gains")));
  EXPECT_FALSE(slot_is_double(read_slot_by_name(*context, "gains")));
  EXPECT_TRUE(slot_is_double(read_slot_by_name(*context, "d")));
  EXPECT_FALSE(slot_is_array(read_slot_by_name(*context, "picture")));
  EXPECT_EQ(*slot_value_double(read_slot_by_name(*context, "d")), 2.5);
  EXPECT_EQ(*slot_value_doubles(read_slot_by_name(*context, "list")), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(*slot_value_uint64(read_slot_by_name(*context, "u")), UINT64_MAX);
  EXPECT_EQ(*slot_value_float(read_slot_by_name(*context, "f")), 0.5f);
  EXPECT_TRUE(*slot_value_bool(read_slot_by_name(*context, "b")));
  EXPECT_EQ(*slot_value_int(read_slot_by_name(*context, "n")), -4);

  // A unit writes in place; another handle of the slot sees it.
  *slot_value_bool(read_slot_by_name(*context, "flag")) = true;
  EXPECT_TRUE(*slot_value_bool(context->entry("flag")));
  // Empty handles give null values and no array or double.
  slot_handle none = read_slot_by_name(*context, "absent");
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(slot_value_doubles(none), nullptr);
  EXPECT_EQ(slot_value_bool(none), nullptr);
  EXPECT_FALSE(slot_is_array(none));
  EXPECT_TRUE(slot_value_object(none).expired());
}

TEST(slot_values, forwarding_moves_the_whole_value_frame_included) {
  auto context =
      context_of("input doubles source; output doubles target; input picture_in; output picture_out;");
  *slot_value_doubles(context->entry("source")) = {4, 5};
  EXPECT_EQ(slot_forward_value(context->entry("target"), context->entry("source")), 0);
  EXPECT_EQ(*slot_value_doubles(context->entry("target")), (std::vector<double>{4, 5}));
  auto frame = std::make_shared<unit_support::host_port>(port_data_type{0}, std::vector<std::int64_t>{2, 2});
  ASSERT_EQ(context->host_entry_of("picture_in")->bind_port(frame), 0);
  EXPECT_EQ(slot_forward_value(context->entry("picture_out"), context->entry("picture_in")), 0);
  EXPECT_EQ(slot_value_object(context->entry("picture_out")).lock(), frame);
  EXPECT_EQ(slot_forward_value(nullptr, context->entry("source")), -9);
}

TEST(slot_values, settings_fill_arrays_and_typed_parameters) {
  // The runner binds a JSON document into a unit's context; a context alone shows the entry side.
  auto context = context_of("doubles list; bool b; uint64 u; float f;");
  auto list = context->host_entry_of("list");
  EXPECT_EQ(list->set_value_text("0.5 -2,3e2"), 0);
  EXPECT_EQ(list->value_doubles()->size(), 3u);
  EXPECT_EQ((*list->value_doubles())[2], 300.0);
  EXPECT_EQ(list->set_value_text(""), 0);
  EXPECT_TRUE(list->value_doubles()->empty());
  struct row {
    const char* name;
    const char* text;
    bool accepted;
  };
  const row rows[] = {{"list", "1 x", false}, {"b", "yes", false},  {"b", "false", true}, {"u", "-1", false},
                      {"u", "12", true},      {"f", "1e39", false}, {"f", "-0.25", true}};
  for (const row& r : rows) {
    EXPECT_EQ(context->host_entry_of(r.name)->set_value_text(r.text) == 0, r.accepted)
        << r.name << " " << r.text;
  }
}

// A unit with an array parameter and a typed output, for the runner's settings.
class typed_settings_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override {
    return description.declare_unit_interface("doubles gains; int32 count; output bool ready;");
  }
  std::unique_ptr<unit_instance> create_instance() override {
    struct instance final : unit_instance {
      unit_run_status initialise(unit_context&) override { return 0; }
      unit_run_status run(unit_context& context) override {
        *slot_value_bool(read_slot_by_name(context, "ready")) =
            !slot_value_doubles(context.entry("gains"))->empty();
        return 0;
      }
    };
    return std::make_unique<instance>();
  }
};

TEST(slot_values, the_runner_binds_arrays_of_numbers_to_doubles_entries_only) {
  unit_registration handle = register_unit_factory(
      "test.support.typed_settings", [] { return std::make_unique<typed_settings_unit>(); }, "");
  unit_support::unit_runner runner;
  ASSERT_EQ(runner.create("test.support.typed_settings"), 0);
  EXPECT_EQ(runner.bind_settings(R"({"gains": [0.5, 2, -1e3]})"), 0);
  EXPECT_EQ(*slot_value_doubles(runner.context()->entry("gains")), (std::vector<double>{0.5, 2, -1000}));
  EXPECT_EQ(runner.bind_settings(R"({"gains": [1, "x"]})"), unit_support::bad_settings_status);
  EXPECT_EQ(runner.bind_settings(R"({"count": [1]})"), unit_support::bad_settings_status);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_TRUE(*slot_value_bool(runner.context()->entry("ready")));
}

TEST(shapes, fold_merges_leading_extents_and_fill_sets_every_extent) {
  struct row {
    std::vector<std::int64_t> shape;
    std::size_t extents;
    std::vector<std::int64_t> folded;
  };
  const row rows[] = {
      {{5, 8, 8}, 2, {40, 8}}, {{2, 3, 4, 5}, 3, {6, 4, 5}}, {{2, 3}, 4, {1, 1, 2, 3}}, {{7}, 2, {1, 7}},
      {{2, 3}, 2, {2, 3}},     {{2, 3, 4}, 1, {24}},         {{}, 2, {1, 1}},           {{2, 3}, 0, {}}};
  for (const row& r : rows) EXPECT_EQ(shape_fold(r.shape, r.extents), r.folded) << r.extents;
  std::vector<std::int64_t> shape(3, 0);
  shape_fill(shape, 16);
  EXPECT_EQ(shape, (std::vector<std::int64_t>{16, 16, 16}));
}

TEST(frames, carry_format_kind_shape_and_memory) {
  unit_support::host_port frame(port_data_type{17}, {4, 6});
  EXPECT_EQ(frame.pixel_format(), 1);
  EXPECT_EQ(frame_set_format_by_name(frame, "NV12"), 0);
  EXPECT_EQ(frame.pixel_format(), 3);
  EXPECT_EQ(frame_set_format_by_name(frame, "nv12"), -6);
  EXPECT_NE(status_message(-6).find("nv12"), std::string::npos);
  EXPECT_EQ(frame.pixel_format(), 3);
  EXPECT_EQ(frame_set_format_code(frame, 17), 0);
  EXPECT_EQ(frame_set_kind_code(frame, 2), 0);
  EXPECT_EQ(frame.kind_code(), 2);
  EXPECT_EQ(frame_element_size(frame), 4);
  ASSERT_TRUE(frame_memory(frame).has_value());
  EXPECT_EQ(frame_memory(frame)->storage_kind, 0);
  EXPECT_EQ(frame_memory(frame)->byte_size, 96);
  EXPECT_EQ(frame_set_shape(frame, {2, 3}), 0);
  EXPECT_EQ(frame.shape(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_LT(frame_set_shape(frame, {-1, 3}), 0);
  unit_support::host_port bare;
  EXPECT_FALSE(frame_memory(bare).has_value());
}

TEST(port_wrappers, every_kind_maps_the_frame_memory_with_its_strides) {
  auto frame = std::make_shared<unit_support::host_port>(port_data_type{0}, std::vector<std::int64_t>{4, 6});
  auto device = device_frame_wrapper_init(nullptr, frame);
  auto storage = frame_storage_wrapper_init(nullptr, frame);
  ASSERT_NE(device, nullptr);
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(device_frame_wrapper_init(nullptr, frame), device);  // found, not made again
  EXPECT_EQ(port_wrapper_find(frame, device_frame_wrapper::code), device);
  EXPECT_EQ(port_wrapper_find(frame, host_frame_wrapper::code), nullptr);
  EXPECT_LT(port_wrapper_attach(std::make_shared<device_frame_wrapper>(frame), device_frame_wrapper::code),
            0);

  auto mapped = port_map_memory(device, 1);
  ASSERT_EQ(mapped.status, 0);
  EXPECT_EQ(mapped.value->byte_size, 24u);
  ASSERT_EQ(mapped.value->stride_count, 2u);
  EXPECT_EQ(mapped.value->strides[0], 6);
  EXPECT_EQ(mapped.value->strides[1], 1);
  auto pointer = port_device_pointer(device);
  ASSERT_EQ(pointer.status, 0);
  EXPECT_EQ(*pointer.value, mapped.value->data);
  // Plane 1 of a two-plane frame starts after height x width bytes.
  auto plane1 = port_plane_pointer(device, 1);
  ASSERT_EQ(plane1.status, 0);
  EXPECT_EQ(*plane1.value, static_cast<std::uint8_t*>(mapped.value->data) + 24);
  EXPECT_LT(port_plane_pointer(device, 2).status, 0);
  EXPECT_EQ(*port_row_pitch(device).value, 6);
  EXPECT_EQ(port_unmap_memory(*mapped.value), 0);
  EXPECT_EQ(port_wrapper_complete(device), 0);
  EXPECT_EQ(host_frame_data(device).status, -9);  // not a host frame wrapper
  auto host = wrap_unit_port<host_frame_wrapper>(nullptr, frame);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host_frame_data(host).status, 0);
  EXPECT_EQ(*host_frame_data(host).value, *pointer.value);

  auto other = std::make_shared<unit_support::host_port>(port_data_type{0}, std::vector<std::int64_t>{4, 6});
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  ASSERT_EQ(frame->write_bytes(bytes.data(), bytes.size()), 0);
  EXPECT_EQ(port_wrapper_transfer(nullptr, device, device_frame_wrapper_init(nullptr, other)), 0);
  EXPECT_EQ(other->bytes(), bytes);
}

TEST(mapped_buffers, copy_checks_the_destination_size_and_strides_stop_at_eight) {
  std::vector<std::uint8_t> source_bytes{1, 2, 3, 4}, small(3), large(6, 9);
  mapped_buffer source, destination;
  source.data = source_bytes.data();
  source.byte_size = 4;
  destination.data = small.data();
  destination.byte_size = 3;
  EXPECT_EQ(mapped_buffer_copy(destination, source), -9);
  EXPECT_EQ(small, (std::vector<std::uint8_t>(3, 0)));
  destination.data = large.data();
  destination.byte_size = 6;
  EXPECT_EQ(mapped_buffer_copy(destination, source), 0);
  EXPECT_EQ(large, (std::vector<std::uint8_t>{1, 2, 3, 4, 9, 9}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mapped_buffer_add_stride(destination, 10 + i), 0);
  EXPECT_EQ(mapped_buffer_add_stride(destination, 99), -3);
  EXPECT_EQ(destination.stride_count, 8u);
  EXPECT_EQ(destination.strides[7], 17);
}

TEST(program_store, keeps_copies_by_name_and_refuses_a_second_of_a_name) {
  unit_support::host_device device;
  std::shared_ptr<unit_program_store> store = device_program_store(&device);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(device_program_store(&device), store);
  std::vector<std::uint8_t> image{1, 2, 3};
  program_image_record record{1, image.data(), image.size(), "-cl-fast"};
  EXPECT_EQ(program_store_add(store, "first_program", record, R"({"kernels":["k"]})"), 0);
  image[0] = 42;  // the store holds its own copy
  auto found = store->find("first_program");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->image, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(found->options, "-cl-fast");
  EXPECT_EQ(found->metadata, R"({"kernels":["k"]})");
  EXPECT_EQ(program_store_add(store, "first_program", record, "{}"), -3);
  EXPECT_NE(status_message(-3).find("first_program"), std::string::npos);
  EXPECT_EQ(program_store_add(store, "", record, "{}"), -3);
  EXPECT_EQ(program_store_add(store, "no_bytes", program_image_record{1, nullptr, 5, ""}, "{}"), -3);
  EXPECT_EQ(program_store_add(nullptr, "x", record, "{}"), -8);
  EXPECT_EQ(store->find("no_bytes"), nullptr);
  // Beside the built-in programs, the store holds the one program added here.
  const std::vector<std::string> names = store->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "first_program"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "no_bytes"), 0);
}

TEST(device_kernels, the_host_device_builds_kernels_by_name_from_its_built_in_programs) {
  unit_support::host_device device;
  auto handles = gpu_device_handles(&device, 9);
  ASSERT_EQ(handles.status, 0);
  for (void* handle : handles.value->handles) EXPECT_NE(handle, nullptr);
  // The built-in programs are in the store from the start.
  EXPECT_FALSE(device_program_store(&device)->names().empty());
  auto kernel = device_get_kernel(&device, "f32_region_scale", true);
  ASSERT_EQ(kernel.status, 0);
  EXPECT_NE(kernel.value->kernel, nullptr);
  // Every request makes a kernel object of its own (its arguments are the unit's).
  EXPECT_NE(device_get_kernel(&device, "f32_region_scale", true).value->kernel, kernel.value->kernel);
  auto tiles = device_kernel_tile_size(&device, "f32_region_scale");
  ASSERT_EQ(tiles.status, 0);
  EXPECT_EQ(tiles.value->x, 8u);
  EXPECT_EQ(tiles.value->y, 2u);
  EXPECT_EQ(device_get_kernel(&device, "blend_kernel", true).status, -8);
  EXPECT_NE(status_message(-8).find("blend_kernel"), std::string::npos);
  EXPECT_EQ(device_kernel_tile_size(&device, "blend_kernel").status, -8);
  // A work object over a list that was never closed reports the device's refusal.
  auto work = command_list_work_init(&device, nullptr);
  ASSERT_EQ(work.status, 0);
  EXPECT_EQ((**work.value)(), -8);
  EXPECT_EQ(device_get_kernel(nullptr, "k", true).status, -8);
}

TEST(work_objects, a_task_reports_its_status_and_an_abandoned_task_breaks_its_waiters) {
  auto context = context_of("input frame_in;");
  task_work_object task = make_task_work_object([] { return -3; });
  EXPECT_EQ(context_execute(*context, task.work), 0);
  task.work.reset();
  EXPECT_EQ(context->run_pending_tasks(), -3);
  EXPECT_EQ(task.result.get(), -3);

  task_work_object abandoned = make_task_work_object([] { return 0; });
  std::shared_future<unit_run_status> waiter = abandoned.result;
  abandoned.work.reset();
  try {
    waiter.get();
    ADD_FAILURE() << "an abandoned task must break its waiters";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
  EXPECT_EQ(context_execute(*context, make_default_work_object()), 0);
  EXPECT_EQ(context->run_pending_tasks(), 0);
  EXPECT_EQ(context_execute(*context, nullptr), -3);
}

TEST(child_contexts, a_fresh_description_lists_what_a_unit_declares) {
  std::unique_ptr<unit_description> child = context_init();
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(context_input_names(*child).empty());
  EXPECT_EQ(declare_unit_interface(*child, "input a; output b; input c; double d;"), 0);
  EXPECT_EQ(context_input_names(*child), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(context_output_names(*child), (std::vector<std::string>{"b"}));
  context_release(child);
  EXPECT_EQ(child, nullptr);
}

TEST(resources, are_the_support_library_data_blocks) {
  auto& services = unit_support::support_services_instance();
  const char bytes[] = "weights";
  services.add_data_block("test.resource", bytes, 7);
  EXPECT_TRUE(resource_store_contains("test.resource"));
  unit_data_block block = resource_store_data("test.resource");
  ASSERT_EQ(block.byte_size, 7u);
  EXPECT_EQ(std::memcmp(block.data, bytes, 7), 0);
  services.remove_data_block("test.resource");
  EXPECT_FALSE(resource_store_contains("test.resource"));
  EXPECT_EQ(resource_store_data("test.resource").data, nullptr);
}

}  // namespace
}  // namespace inferium::units
