// The model that reader wrappers hand out in place of the reader's own result: made in the
// engine, so that it keeps the reader's shared data, and with it the reader's library. The host's
// reader wrappers call it through the routine registered here when the library loads.

#include "inferium/graph/model.hpp"
#include "inferium/host/readers/reader_wrappers.hpp"

namespace inferium::graph {
namespace {

host::model_ptr rebuild_reader_model(const host::model_ptr& converted,
                                     const host::reader_shared_data_ptr& shared) {
  if (!converted) return converted;
  host::model_ptr rebuilt =
      model::construct_with_states(converted->results(), converted->sinks(), converted->parameters(),
                                   converted->state_variables(), converted->name());
  rebuilt->keep_alive() = shared;
  if (rebuilt != converted) rebuilt->attributes() = converted->attributes();
  return rebuilt;
}

const bool rebuilder_registered = [] {
  host::set_reader_model_rebuilder(&rebuild_reader_model);
  return true;
}();

}  // namespace
}  // namespace inferium::graph
