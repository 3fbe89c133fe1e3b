#include "inferium/transformations/steps/model_hash_step.hpp"

#include <ostream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_cache_key.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::transformations {

bool model_hash_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  INFERIUM_CHECK(m != nullptr);
  INFERIUM_CHECK(result_ != nullptr);
  description_hash_sink description_sink;
  weights_hash_sink weights_sink;
  std::ostream description(&description_sink);
  std::ostream weights(&weights_sink);
  serialize_model_xml(description, weights, *m, 0, true);
  *result_ = hash_combine64(hash_combine64(0, description_sink.state()), weights_sink.state());
  return false;
}

std::uint64_t compute_model_hash(const std::shared_ptr<graph::model>& m) {
  std::uint64_t result = 0;
  model_hash_step step(&result);
  step.run_on_model(m);
  return result;
}

std::string model_object_cache_key_by_hash_step(const std::shared_ptr<graph::model>& m,
                                                const core::property_map& properties) {
  return graph::model_object_cache_key(m, properties, compute_model_hash);
}

}  // namespace inferium::transformations
