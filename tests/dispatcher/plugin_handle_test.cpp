/*
 * Checks how a plugin_handle passes calls to its plugin and ties the library to what comes back,
 * how a plugin refers to its dispatcher, and in which order objects and libraries are released. A
 * recording_plugin stands in for a real device: the tests fill its answer lists, call through the
 * handle, then read what it recorded. Libraries are plain shared_ptr values here, so ownership can
 * be compared by pointer without loading anything. The release tests write to a shared list of
 * strings, whose order is the result.
 */
#include "inferium/dispatcher/plugin_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"
#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::dispatcher {
namespace {

class named_context final : public device_context_interface {
 public:
  const std::string& device_name() const override { return name_; }

 private:
  std::string name_ = "C";
};

// Answers property lists as configured and records what it was asked.
class recording_plugin final : public refusing_plugin {
 public:
  // The three lists must be filled before the handle is queried, because get_property wraps
  // whatever they hold at the time of the call.
  std::vector<core::property_name_entry> supported;
  std::vector<core::property_name_entry> internal;
  std::vector<std::string> capabilities;
  // Mutable because get_property is const yet has to log each name. The log lets a test prove that
  // a question was not asked.
  mutable std::vector<std::string> asked;
  device_context_handle context_to_return;
  core::property_map seen_properties;
  // Kept as a raw pointer for identity comparison only. It owns nothing, so the caller's context
  // has to outlive the check.
  const device_context_interface* seen_context = nullptr;

  core::any_value get_property(const std::string& name, const core::property_map&) const override {
    asked.push_back(name);
    if (name == supported_properties_key) return core::make_any_value(supported);
    if (name == internal_supported_properties_key) return core::make_any_value(internal);
    if (name == capabilities_key) return core::make_any_value(capabilities);
    return core::any_value("answer");
  }
  // Returns null on purpose of the tests' checks: the handle still wraps the result, and library()
  // on that wrapper can be read without a real model.
  compiled_model_ptr compile_model_with_context(const model_ptr&, const core::property_map& properties,
                                                const device_context_handle& context) override {
    seen_properties = properties;
    seen_context = context.get();
    return nullptr;
  }
  device_context_handle create_context(const core::property_map&) override { return context_to_return; }
};

// A default-constructed handle is legal but throws on use, whereas building one from a null plugin
// throws at once. A library may be null, as for a linked-in plugin, and results then carry a null
// library too.
TEST(PluginHandle, EmptyHandlesAndLibraryBinding) {
  EXPECT_THROW(plugin_handle(nullptr, nullptr), core::check_failure_error);
  const plugin_handle empty;
  EXPECT_THROW(empty.device_name(), core::check_failure_error);
  EXPECT_THROW(empty.get_property("X", {}), core::check_failure_error);
  EXPECT_THROW(empty.supports_caching(), core::check_failure_error);
  std::istringstream stream;
  EXPECT_THROW(empty.import_model(stream, {}), core::check_failure_error);

  auto plugin = std::make_shared<recording_plugin>();
  auto library = std::make_shared<int>(1);
  const plugin_handle linked(plugin, nullptr);
  const plugin_handle loaded(plugin, library);
  EXPECT_EQ(linked.compile_model_with_context(nullptr, {}, {}).library(), nullptr);
  EXPECT_EQ(loaded.compile_model_with_context(nullptr, {}, {}).library(), library);
  EXPECT_EQ(loaded.get_property("X", {}).library_holder(), library);
  EXPECT_EQ(core::any_as_string(loaded.get_property("X", {})), "answer");

  // The handle takes (model, context, properties); the plugin receives (model, properties, context).
  device_context_handle context(std::make_shared<named_context>(), nullptr);
  core::property_map properties;
  properties.emplace("p", core::any_value("1"));
  loaded.compile_model_with_context(nullptr, context, properties);
  EXPECT_EQ(plugin->seen_context, context.get());
  EXPECT_EQ(plugin->seen_properties.count("p"), 1u);

  // A context that arrives without a library is given the handle's one. A context that already has
  // its own, as in the second half, keeps it, so the handle must fill in only a null library.
  plugin->context_to_return = device_context_handle(std::make_shared<named_context>(), nullptr);
  EXPECT_EQ(loaded.create_context({}).library(), library);
  auto own = std::make_shared<int>(2);
  plugin->context_to_return = device_context_handle(std::make_shared<named_context>(), own);
  EXPECT_EQ(loaded.create_context({}).library(), own);
}

// Caching is reported only if the capabilities key is among the supported properties, the
// capabilities include export_import_capability, and the internal list names
// caching_properties_key. In the second case the export capability is configured, but the
// supported list is empty, so the result is false and the capabilities must not even be queried.
TEST(PluginHandle, CachingNeedsAllThreeAnswers) {
  const core::property_name_entry capabilities_entry{capabilities_key, 1};
  const core::property_name_entry caching_entry{caching_properties_key, 1};
  struct caching_case {
    const char* label;
    std::vector<core::property_name_entry> supported;
    std::vector<std::string> capabilities;
    std::vector<core::property_name_entry> internal;
    bool expected;
    bool capabilities_asked;
  };
  const std::vector<caching_case> cases = {
      {"all three", {capabilities_entry}, {"OTHER", export_import_capability}, {caching_entry}, true, true},
      {"no capabilities key", {}, {export_import_capability}, {caching_entry}, false, false},
      {"no export capability", {capabilities_entry}, {"OTHER"}, {caching_entry}, false, true},
      {"no caching properties", {capabilities_entry}, {export_import_capability}, {}, false, true},
  };
  for (const caching_case& c : cases) {
    // A fresh plugin per case keeps the asked log from carrying names over from the previous one.
    auto plugin = std::make_shared<recording_plugin>();
    plugin->supported = c.supported;
    plugin->capabilities = c.capabilities;
    plugin->internal = c.internal;
    EXPECT_EQ(plugin_handle(plugin, nullptr).supports_caching(), c.expected) << c.label;
    const bool asked =
        std::find(plugin->asked.begin(), plugin->asked.end(), capabilities_key) != plugin->asked.end();
    EXPECT_EQ(asked, c.capabilities_asked) << c.label;
  }
}

// The plugin does not keep its dispatcher alive: once the test drops its pointer, get_dispatcher
// returns null and compiling from a path fails the check again, as it did before one was set.
TEST(PluginBase, DispatcherReference) {
  auto plugin = std::make_shared<recording_plugin>();
  EXPECT_EQ(plugin->get_dispatcher(), nullptr);
  EXPECT_THROW(plugin->compile_model_from_path("/m.xml", {}), core::check_failure_error);
  EXPECT_THROW(plugin->set_dispatcher({}), core::check_failure_error);

  auto dispatcher = std::make_shared<plugin_dispatcher>();
  plugin->set_dispatcher(dispatcher);
  EXPECT_EQ(plugin->get_dispatcher(), dispatcher);
  {
    // The weak pointer is made while the object lives and has expired by the time it is passed in.
    // The refusal must leave the earlier dispatcher in place, which is checked after this block.
    auto gone = std::make_shared<plugin_dispatcher>();
    std::weak_ptr<plugin_dispatcher> expired = gone;
    gone.reset();
    EXPECT_THROW(plugin->set_dispatcher(expired), core::check_failure_error);
  }
  EXPECT_EQ(plugin->get_dispatcher(), dispatcher);
  // With a live dispatcher the path is read through it: the XML reader names the missing file.
  EXPECT_THROW(plugin->compile_model_from_path("/m.xml", {}), host::reader_malformed_error);
  dispatcher.reset();
  EXPECT_EQ(plugin->get_dispatcher(), nullptr);
  EXPECT_THROW(plugin->compile_model_from_path("/m.xml", {}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::dispatcher

namespace inferium::dispatcher {
namespace {

// The object's destructor lives in the library's code, so unloading the library first would leave
// it calling code that is gone. Both wrappers must therefore log "object" before "library".
TEST(LibraryBoundObject, TheObjectGoesBeforeTheLibrary) {
  std::vector<std::string> order;
  struct noisy {
    explicit noisy(std::vector<std::string>* o) : order(o) {}
    // Without copies there is one noisy per test step, so "object" is logged once.
    noisy(const noisy&) = delete;
    ~noisy() { order->push_back("object"); }
    std::vector<std::string>* order;
  };
  // The deleter casts back to int because deleting through a void pointer is undefined. It
  // captures order by reference, so order is declared before anything that logs to it.
  std::shared_ptr<void> library(new int(0), [&order](void* p) {
    order.push_back("library");
    delete static_cast<int*>(p);
  });
  auto object = std::make_shared<noisy>(&order);
  // Both pointers are moved in, leaving the wrapper as sole owner. A copy kept in the test would
  // delay the release past reset() and change the logged order.
  auto wrapper = std::make_unique<library_bound_object<noisy>>(std::move(object), std::move(library));
  wrapper.reset();
  EXPECT_EQ(order, (std::vector<std::string>{"object", "library"}));

  // A handle releases its object before its library too.
  order.clear();
  {
    impl_handle<noisy> handle(std::make_shared<noisy>(&order),
                              std::shared_ptr<void>(new int(0), [&order](void* p) {
                                order.push_back("library");
                                delete static_cast<int*>(p);
                              }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"object", "library"}));
}

}  // namespace
}  // namespace inferium::dispatcher
