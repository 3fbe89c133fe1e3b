#pragma once
// The compiled-model cache key of a model object: the model's serialised hash, then the
// compilation properties, then every node's runtime attributes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::graph {

// The hash of a model's serialised form (its description and its weights), as the model-hashing
// step computes it.
using model_hash_function = std::function<std::uint64_t(const std::shared_ptr<model>&)>;

// The serialised hash, then the properties, then every node's runtime attributes in dependency
// order (each name, then the printed value). A null model is a check failure.
std::string model_object_cache_key(const std::shared_ptr<model>& model, const core::property_map& properties,
                                   const model_hash_function& hash_model);

}  // namespace inferium::graph
