#pragma once
// Before a model object is compiled for a device name, decides whether the compile goes through
// the batching virtual device instead: explicitly, when the name holds "BATCH", or implicitly,
// when the device can batch, the caller has not forbidden it and the device or the caller asks
// for the high-yield mode. When batching applies and the model can be batched, the device name
// (and in one case the property map) is rewritten and the model prepared for it is returned.

#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::dispatcher {

class plugin_dispatcher;

// Changes `device_name` and `properties` in place; callers pass copies. Every case that does not
// batch returns the given model with the name unchanged.
std::shared_ptr<graph::model> rewrite_device_for_batching(const plugin_dispatcher& dispatcher,
                                                          const std::shared_ptr<graph::model>& model,
                                                          std::string& device_name,
                                                          core::property_map& properties);

}  // namespace inferium::dispatcher
