/*
 * Drives the library plug-in unit against small test libraries that record what they are given.
 * plugin_setup binds settings and two frames and returns the status of initialise, in which the
 * library is loaded and the instance made; run then passes the parameter and frames on. A
 * plugin_probe opens the same library beside the unit and reads its recorded state. Failures to
 * set up give -8, calls the plug-in rejects give -99, and unusable frames give -9.
 */
#include "inferium/units/host/library_plugin/library_plugin_unit.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_frame_test_support.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

// What the test plug-in saw, read through its own inspection functions.
class plugin_probe {
 public:
  // Opening a library that is already loaded yields the same copy with a raised reference count,
  // so the probe sees the variables the unit's calls change. While the probe lives, the library
  // stays loaded and its counters outlast the unit.
  explicit plugin_probe(const std::string& file) {
    handle_ = dlopen((std::string(INFERIUM_LIBRARY_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~plugin_probe() {
    if (handle_) dlclose(handle_);
  }
  // The caller names the full function pointer type, since dlsym returns an untyped address. The
  // accessors call the result at once, so the library opened must export the name asked for.
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  const inferium_plugin_frame_description* input() const {
    return function<const inferium_plugin_frame_description* (*)()>("test_frame_plugin_input")();
  }
  const char* config() const { return function<const char* (*)()>("test_frame_plugin_config")(); }
  int process_calls() const { return function<int32_t (*)()>("test_frame_plugin_process_calls")(); }
  int destroy_calls() const { return function<int32_t (*)()>("test_frame_plugin_destroy_calls")(); }

 private:
  void* handle_ = nullptr;
};

// The texts are put between the quotes without escaping, so they must contain no quote or
// backslash. The fixed parameter 3 is what the test plug-in adds to each pixel value.
std::string settings(const std::string& file, const std::string& directory, const std::string& config) {
  return "{\"library_file\": \"" + file + "\", \"library_dir\": \"" + directory + "\", \"configure\": \"" +
         config + "\", \"plugin_param\": 3}";
}

// Input and output have the same shape and 16-bit pixels, 4 rows of 6. The members are open so
// that a test can put other frames in place before start binds them.
struct plugin_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input = testing::random_frame(6, {4, 6}, 7, port_data_u16);
  std::shared_ptr<host_port> output = testing::make_frame(6, {4, 6}, port_data_u16);

  // The preparing steps are expected to succeed, but the status of initialise is handed back,
  // because several tests want it to fail.
  unit_run_status start(const std::string& document) {
    EXPECT_EQ(runner.create(library_plugin_key), 0);
    EXPECT_EQ(runner.bind_settings(document), 0);
    EXPECT_EQ(runner.bind_port("in_frame", input), 0);
    EXPECT_EQ(runner.bind_port("out_frame", output), 0);
    return runner.initialise();
  }
};

TEST(library_plugin_unit, hands_frames_and_the_parameter_to_the_plugin) {
  plugin_probe probe("libinferium_test_frame_plugin.so");
  plugin_setup s;
  ASSERT_EQ(s.start(settings("libinferium_test_frame_plugin.so", INFERIUM_LIBRARY_DIR, "some text")), 0);
  EXPECT_STREQ(probe.config(), "some text");
  ASSERT_EQ(s.runner.run(), 0) << status_message(-99);
  EXPECT_EQ(probe.process_calls(), 1);
  const std::vector<std::uint8_t> in = s.input->bytes();
  const std::vector<std::uint8_t> out = s.output->bytes();
  // Two bytes make one pixel, copied out with memcpy because the byte vector gives no 16-bit
  // objects to read. The cast wraps the sum as the plug-in's 16-bit output does: 65534 + 3 becomes
  // 1.
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    std::uint16_t a, b;
    std::memcpy(&a, &in[i], 2);
    std::memcpy(&b, &out[i], 2);
    EXPECT_EQ(b, static_cast<std::uint16_t>(a + 3)) << i;
  }
  const inferium_plugin_frame_description* seen = probe.input();
  EXPECT_EQ(seen->format, 6);
  EXPECT_EQ(seen->width, 6);
  EXPECT_EQ(seen->row_length, 6);
  EXPECT_EQ(seen->height, 4);
  // 6 pixels by 4 rows by 2 bytes gives 48; both size fields must agree.
  EXPECT_EQ(seen->byte_size, 48);
  EXPECT_EQ(seen->byte_size_64, 48u);
  // The counter is compared as a difference, so earlier destroys in the same loaded library do not
  // matter.
  const int destroyed = probe.destroy_calls();
  ASSERT_EQ(s.runner.instance()->teardown(*s.runner.context()), 0);
  EXPECT_EQ(probe.destroy_calls(), destroyed + 1);
  // After teardown there is no instance to run.
  EXPECT_EQ(s.runner.run(), -8);
}

TEST(library_plugin_unit, an_empty_directory_means_the_folder_of_the_unit) {
  plugin_setup s;
  ASSERT_EQ(s.start(settings("libinferium_test_frame_plugin.so", "", "")), 0);
  // initialise writes the folder it settled on back into the slot, so the value is read after
  // start and not taken from the settings.
  const std::string directory = *slot_value_text(s.runner.context()->entry("library_dir"));
  EXPECT_EQ(directory, unit_module_directory());
  EXPECT_EQ(directory.back(), '/');
  EXPECT_EQ(s.runner.run(), 0);
}

TEST(library_plugin_unit, set_up_failures_give_minus_8) {
  struct failure_case {
    std::string file;
    std::string directory;
    std::string message_part;
  };
  const std::vector<failure_case> cases{
      {"libinferium_test_frame_plugin_no_create.so", INFERIUM_LIBRARY_DIR, "made no instance"},
      {"libno_such_plugin.so", INFERIUM_LIBRARY_DIR, "cannot be loaded"},
      {"libinferium_test_frame_plugin.so", std::string(260, 'd'), "path is long"}};
  for (const failure_case& c : cases) {
    // Declared before the setup, the capture is destroyed after it and is still in place while the
    // unit is torn down.
    captured_unit_log log(1);
    plugin_setup s;
    EXPECT_EQ(s.start(settings(c.file, c.directory, "")), -8) << c.file;
    EXPECT_NE(status_message(-8).find(c.message_part), std::string::npos) << status_message(-8);
    // The load is logged whether it worked or not; a path too long is never tried.
    EXPECT_EQ(log.lines.size(), c.message_part == "path is long" ? 0u : 1u);
    // A run after the failed initialise reports the missing instance.
    EXPECT_EQ(s.runner.run(), -8);
  }
}

TEST(library_plugin_unit, an_instance_without_its_operations_is_destroyed_at_once) {
  for (const char* file : {"libinferium_test_frame_plugin_no_operations.so",
                           "libinferium_test_frame_plugin_no_get_interface.so"}) {
    plugin_probe probe(file);
    // The probe is opened before the unit, so this count is a baseline taken while no instance of
    // this setup exists.
    const int destroyed = probe.destroy_calls();
    {
      plugin_setup s;
      EXPECT_EQ(s.start(settings(file, INFERIUM_LIBRARY_DIR, "")), -8) << file;
      EXPECT_NE(status_message(-8).find("made no instance"), std::string::npos) << status_message(-8);
      // Checked while the setup is still alive: the destroy must come from the failed initialise
      // itself, not from the unit's destructor.
      EXPECT_EQ(probe.destroy_calls(), destroyed + 1) << file;
      EXPECT_EQ(s.runner.run(), -8) << file;
    }
    // Nothing is destroyed twice when the unit goes.
    EXPECT_EQ(probe.destroy_calls(), destroyed + 1) << file;
  }
}

// The configure text tells the test plug-in which call to refuse. initialise still succeeds and
// the refusal shows at run. Parameter, input and output are handed over before processing, so a
// refusal of one of them leaves the process count at 0, while a refused process call has been
// counted once.
TEST(library_plugin_unit, rejected_calls_give_minus_99_and_stop_the_run) {
  struct reject_case {
    const char* config;
    int process_calls;
  };
  for (reject_case c : {reject_case{"reject parameter", 0}, reject_case{"reject input", 0},
                        reject_case{"reject output", 0}, reject_case{"reject process", 1}}) {
    plugin_probe probe("libinferium_test_frame_plugin.so");
    plugin_setup s;
    ASSERT_EQ(s.start(settings("libinferium_test_frame_plugin.so", INFERIUM_LIBRARY_DIR, c.config)), 0);
    EXPECT_EQ(s.runner.run(), -99) << c.config;
    EXPECT_EQ(probe.process_calls(), c.process_calls) << c.config;
  }
  // A plug-in without a parameter interface.
  plugin_setup s;
  // The lack of a parameter interface does not stop initialise; it is found only when run has a
  // parameter to pass.
  ASSERT_EQ(s.start(settings("libinferium_test_frame_plugin_no_parameter.so", INFERIUM_LIBRARY_DIR, "")), 0);
  EXPECT_EQ(s.runner.run(), -99);
}

TEST(library_plugin_unit, frames_are_described_with_64_bit_sizes_and_checked) {
  plugin_probe probe("libinferium_test_frame_plugin.so");
  plugin_setup s;
  s.input = testing::make_frame(6, {1080, 1920}, port_data_u16);
  s.output = testing::make_frame(6, {1080, 1920}, port_data_u16);
  ASSERT_EQ(s.start(settings("libinferium_test_frame_plugin.so", INFERIUM_LIBRARY_DIR, "")), 0);
  ASSERT_EQ(s.runner.run(), 0);
  // 1920 by 1080 pixels at 2 bytes each is 4147200.
  EXPECT_EQ(probe.input()->byte_size, 4147200);
  EXPECT_EQ(probe.input()->byte_size_64, 4147200u);
  EXPECT_EQ(probe.input()->width, 1920);
  EXPECT_EQ(probe.input()->height, 1080);

  // A frame whose memory is smaller than two bytes a pixel is refused before the plug-in sees it.
  plugin_setup small;
  // With one byte a pixel the memory holds 24 bytes, while 6 by 4 pixels of 2 bytes need 48.
  small.input = testing::make_frame(6, {4, 6}, port_data_u8);
  ASSERT_EQ(small.start(settings("libinferium_test_frame_plugin.so", INFERIUM_LIBRARY_DIR, "")), 0);
  EXPECT_EQ(small.runner.run(), -9);
  // A missing output frame.
  plugin_setup missing;
  // The steps of start are spelled out here because start would also bind the output, which this
  // case leaves unbound.
  missing.output = nullptr;
  ASSERT_EQ(missing.runner.create(library_plugin_key), 0);
  ASSERT_EQ(
      missing.runner.bind_settings(settings("libinferium_test_frame_plugin.so", INFERIUM_LIBRARY_DIR, "")),
      0);
  ASSERT_EQ(missing.runner.bind_port("in_frame", missing.input), 0);
  ASSERT_EQ(missing.runner.initialise(), 0);
  EXPECT_EQ(missing.runner.run(), -9);
}

}  // namespace
}  // namespace inferium::units
