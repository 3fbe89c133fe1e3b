#pragma once
// The output side of the preprocessing build: the described output steps and the implicit
// conversions to the described element type and layout are inserted between a result node and
// the value it reads, and a new result node reading the processed value takes the old one's place
// in the result list.

#include "inferium/graph/model.hpp"
#include "inferium/transformations/preprocess/preprocess_info.hpp"

namespace inferium::transformations {

// Replaces at most one element of `results`. A failing step leaves the producer with its tensor
// names.
void build_output_postprocessing(const output_info& desc, graph::result_list& results);

}  // namespace inferium::transformations
