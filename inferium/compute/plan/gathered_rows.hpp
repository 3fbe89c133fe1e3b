#pragma once
// A model that reads one row of a sequence at its end (a vision transformer's class token, picked
// by a gather of one index after its last block) computes the others only to drop them: the gather
// is taken ahead of the steps that work row by row before it, so that they compute the picked row
// alone (gathered_rows.cpp says which steps).

#include <cstddef>

#include "inferium/graph/model.hpp"

namespace inferium::compute {

// Moves each gather of one constant index along an axis of a static shape ahead of the row-wise
// steps that only it reads, gathering their other inputs instead; the steps keep their nodes, of
// smaller shapes. Returns how many gathers moved; a model without such a gather is left as it is,
// and a second call finds none.
std::size_t gather_rows_early(graph::model& model);

}  // namespace inferium::compute
