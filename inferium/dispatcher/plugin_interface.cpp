/*
 * Supplies the device-independent parts of a plugin. Construction acquires the executor manager;
 * the dispatcher reference is set later and held weakly, so a plugin does not keep its dispatcher
 * alive. Compiling from a path needs that reference first, because the model is read through it
 * before the device's own compile_model runs. The base device context answers a request for a
 * tensor with an error naming its device.
 */
#include "inferium/dispatcher/plugin_interface.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/executor_access.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* no_dispatcher_given = "A plugin needs a live dispatcher; the given reference is empty";
constexpr const char* no_dispatcher_to_read = "The plugin has no live dispatcher to read the model through";
}  // namespace

plugin_interface::plugin_interface() : executor_manager_(acquire_executor_manager()) {}

plugin_interface::~plugin_interface() = default;

void plugin_interface::set_dispatcher(std::weak_ptr<plugin_dispatcher> dispatcher) {
  INFERIUM_CHECK(!dispatcher.expired(), no_dispatcher_given);
  dispatcher_ = std::move(dispatcher);
}

compiled_model_ptr plugin_interface::compile_model_from_path(const std::string& model_path,
                                                             const core::property_map& properties) {
  // Locking the weak reference gives this call shared ownership, so the dispatcher cannot be
  // destroyed between reading the model and compiling it.
  std::shared_ptr<plugin_dispatcher> dispatcher = get_dispatcher();
  INFERIUM_CHECK(dispatcher != nullptr, no_dispatcher_to_read);
  model_ptr model = dispatcher->read_model(model_path, std::string());
  return compile_model(model, properties);
}

}  // namespace inferium::dispatcher

namespace inferium::dispatcher {

core::tensor_handle device_context_interface::make_context_tensor(const core::element_type&,
                                                                  const core::static_shape&) {
  INFERIUM_THROW("The device context of ", device_name(), " cannot make device tensors");
}

}  // namespace inferium::dispatcher
