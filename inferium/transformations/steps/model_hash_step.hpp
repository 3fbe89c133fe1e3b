#pragma once
// One 64-bit hash of a whole model: the description serializer runs in hash mode (no names) into
// two hashing sinks, one for the description text and one for the block hashes of the weights,
// and the two states are combined. Renaming nodes or the model leaves it unchanged; any change of
// structure, attributes or constant bytes changes it.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/content_hash.hpp"

namespace inferium::transformations {

class INFERIUM_API model_hash_step final : public model_step {
 public:
  explicit model_hash_step(std::uint64_t* result) : result_(result) {}

  INFERIUM_STEP_RECORD("model_hash_step")
  // Writes the hash into the result; never reports a change. The model is neither validated
  // nor changed.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

 private:
  std::uint64_t* result_;
};

// Runs a hash step on the model and returns its result (the serialised part of the compiled-model
// cache key of a model object).
INFERIUM_API std::uint64_t compute_model_hash(const std::shared_ptr<graph::model>& m);

// The compiled-model cache key of a model object, with its serialised hash from the hash step.
INFERIUM_API std::string model_object_cache_key_by_hash_step(const std::shared_ptr<graph::model>& m,
                                                             const core::property_map& properties);

}  // namespace inferium::transformations
