/*
 * Folds a model's hash, the compilation properties and the printed attributes of its nodes into
 * one 64-bit number, returned as text.
 */
#include "inferium/graph/model_cache_key.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/host/cache_keys.hpp"

namespace inferium::graph {

std::string model_object_cache_key(const std::shared_ptr<model>& model, const core::property_map& properties,
                                   const model_hash_function& hash_model) {
  INFERIUM_CHECK(model);
  std::uint64_t h = hash_model(model);
  h = host::fold_key_properties(h, properties);
  for (const auto& node : model->ordered_nodes()) {
    for (const auto& [name, value] : node->attributes()) {
      h = core::hash_combine(h, core::fnv1a_64(name));
      std::ostringstream printed;
      // A value enters the key only through its printed text, so its type's print routine decides
      // which differences change the key.
      value.print(printed);
      h = core::hash_combine(h, core::fnv1a_64(printed.str()));
    }
  }
  return host::cache_key_text(h);
}

}  // namespace inferium::graph
