// The placeholder plugin of a linked-in device name: it answers its name and property lists and
// refuses every other operation naming the device and the operation.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"

namespace inferium::dispatcher {
namespace {

TEST(RefusingPlugin, AnswersItsTitleAndRefusesImportsNamingTheDevice) {
  refusing_plugin plugin;
  plugin.set_device_name("SPARE");
  EXPECT_EQ(core::any_as_string(plugin.get_property(device_title_key, {})), "SPARE");
  EXPECT_TRUE(core::any_as_string_list(plugin.get_property(available_devices_key, {})).empty());
  std::istringstream stream("blob");
  try {
    plugin.import_model(stream, {});
    ADD_FAILURE() << "no error";
  } catch (const core::fixed_context_error& e) {
    EXPECT_NE(std::string(e.what()).find("'SPARE' does not provide importing"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(plugin.compile_model(nullptr, {}), core::fixed_context_error);
  plugin.set_property({});  // the defaults of plugin creation are accepted
  EXPECT_THROW(plugin.set_property({{"K", core::any_value("v")}}), core::fixed_context_error);
}

}  // namespace
}  // namespace inferium::dispatcher
