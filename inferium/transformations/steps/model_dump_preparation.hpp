#pragma once
// Preparation of a model copy before it is dumped.

#include <cstdint>
#include <memory>

namespace inferium::graph {
class model;
}

namespace inferium::transformations {

// Rewrites the copy into the form the dump shows. The rewrite steps it runs come with the
// transformation steps; until then the copy is dumped as it is.
void model_dump_preparation(const std::shared_ptr<graph::model>& m, std::int32_t value);

}  // namespace inferium::transformations
