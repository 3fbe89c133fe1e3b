// The model that reader wrappers hand out in place of the reader's own result: made in the
// engine, so that it keeps the reader's shared data, and with it the reader's library.

#include "inferium/graph/model.hpp"
#include "inferium/host/reader_wrappers.hpp"

namespace inferium::host {

model_ptr reader_rebuild_model(const model_ptr& converted, const reader_shared_data_ptr& shared) {
  if (!converted) return converted;
  model_ptr rebuilt =
      graph::model::construct_with_states(converted->results(), converted->sinks(), converted->parameters(),
                                          converted->state_variables(), converted->name());
  rebuilt->keep_alive() = shared;
  if (rebuilt != converted) rebuilt->attributes() = converted->attributes();
  return rebuilt;
}

}  // namespace inferium::host
