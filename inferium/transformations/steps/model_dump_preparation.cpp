#include "inferium/transformations/steps/model_dump_preparation.hpp"

namespace inferium::transformations {

void model_dump_preparation(const std::shared_ptr<graph::model>& /*m*/, std::int32_t /*value*/) {}

}  // namespace inferium::transformations
