/*
 * A test fills the public maps, drives the forwarding plugin, and then reads the recorded vectors
 * to see which hardware names and properties arrived. The maps are read at call time, so a change
 * made between two calls is seen by the next query. Compiles and imports accept any device text,
 * listed or not, and answer with a fake compiled model whose handle carries the shared library
 * member. forwarding_setup joins one such dispatcher to one plugin.
 */
#pragma once
// A dispatcher in front of made-up hardware devices: instance lists per device type, identities
// per instance, and a record of what the forwarding plugin sent it.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "forwarding_fakes.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/forwarding/forwarding_plugin.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/host/forwarding_values.hpp"

namespace inferium::testing {

// Sets byte 15 and nothing else, so calls with the same number give equal identities; two_types
// gives 5 to both A.0 and B.1 so that the plugin merges them.
inline host::device_identity identity_with(std::uint8_t last) {
  host::device_identity identity;
  identity.bytes[15] = last;
  return identity;
}

class fake_dispatcher final : public plugin_dispatcher {
 public:
  core::any_value get_property(const std::string& device, const std::string& name,
                               const core::property_map&) const override {
    // Recorded before the lookup, so a query that ends in an error is recorded too.
    asked.push_back(device + "/" + name);
    // Instances are keyed by device type, such as "A", while identities below are keyed by
    // instance name, such as "A.0". A missing entry throws, which is how a test makes a type or
    // identity unreadable.
    if (name == forwarding_instances_key) {
      auto found = instances.find(device);
      if (found == instances.end()) INFERIUM_THROW("no device type ", device);
      return core::make_any_value(found->second);
    }
    if (name == forwarding_identity_key) {
      auto found = identities.find(device);
      if (found == identities.end()) INFERIUM_THROW("no identity for ", device);
      return core::any_value(host::make_any_holder_device_identity(found->second));
    }
    if (name == supported_properties_key || name == internal_supported_properties_key) {
      return core::make_any_value(std::vector<core::property_name_entry>{{"HW_ONLY", 1}});
    }
    // Other names echo the question: asking "A.0" for "P" gives "A.0:P".
    return core::any_value(device + ":" + name);
  }
  void set_property(const std::string& device, const core::property_map& properties) override {
    set_calls.emplace_back(device, properties);
  }
  compiled_model_handle compile_loaded_model(const model_ptr&, const std::string& device,
                                             const core::property_map& properties) override {
    compiled_devices.push_back(device);
    compiled_configs.push_back(properties);
    // The null library holder is deliberate input for the tests: it shows whether the plugin fills
    // in the holder of the compiled model.
    device_context_handle context(std::make_shared<fake_remote_context>(device), nullptr);
    return compiled_model_handle(
        std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(), context), library);
  }
  compiled_model_handle compile_model_with_context(const model_ptr&, const device_context_handle& context,
                                                   const core::property_map&) override {
    compiled_contexts.push_back(context);
    return compiled_model_handle(
        std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(), context), library);
  }
  compiled_model_handle import_model(std::istream& stream, const std::string& device,
                                     const core::property_map&) override {
    std::string text;
    // Reads one word, up to whitespace, so a blob "payload" imported on "A.0" is recorded as
    // "A.0<payload".
    stream >> text;
    compiled_devices.push_back(device + "<" + text);
    device_context_handle context(std::make_shared<fake_remote_context>(device), nullptr);
    return compiled_model_handle(
        std::make_shared<fake_compiled_model>(std::make_shared<fake_plugin>(), context), library);
  }
  query_result query_model(const model_ptr&, const std::string& device,
                           const core::property_map&) const override {
    queried.push_back(device);
    return {{"conv", device}, {"relu", device}};
  }
  device_context_handle create_context(const std::string& device, const core::property_map&) override {
    // The whole device text is compared, so a combined group name must be inserted complete,
    // prefix included.
    if (failing_contexts.count(device) != 0) INFERIUM_THROW("no context on ", device);
    return device_context_handle(std::make_shared<fake_remote_context>(device), nullptr);
  }
  device_context_handle get_default_context(const std::string& device) override {
    return device_context_handle(std::make_shared<fake_remote_context>(device), nullptr);
  }

  std::map<std::string, std::vector<std::string>> instances;
  std::map<std::string, host::device_identity> identities;
  std::set<std::string> failing_contexts;
  mutable std::vector<std::string> asked;
  mutable std::vector<std::string> queried;
  std::vector<std::pair<std::string, core::property_map>> set_calls;
  std::vector<std::string> compiled_devices;
  std::vector<core::property_map> compiled_configs;
  std::vector<device_context_handle> compiled_contexts;
  // Tests compare this pointer, not the number behind it; it must be non-null to differ from an
  // absent holder.
  std::shared_ptr<void> library = std::make_shared<int>(3);
};

struct forwarding_setup {
  std::shared_ptr<fake_dispatcher> core = std::make_shared<fake_dispatcher>();
  std::shared_ptr<forwarding_plugin> plugin = std::make_shared<forwarding_plugin>();
  // Sets no device list, so each test or derived setup configures its own, or leaves it out to
  // check the refusal.
  forwarding_setup() {
    plugin->set_device_name("FWD");
    plugin->set_dispatcher(core);
  }
};

inline core::any_value texts(std::vector<std::string> list) { return core::make_any_value(std::move(list)); }

}  // namespace inferium::testing
