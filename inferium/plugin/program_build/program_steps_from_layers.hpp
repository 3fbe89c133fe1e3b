#pragma once
// Cutting the model into one program step per layer record of the layer cache: every layer gets
// graph inputs of its own where it reads from other layers, result nodes where its outputs are
// needed outside it, and the connections between the two are recorded in the context's step
// links. The model is rewired in place; nothing is removed from it.

#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::plugin {

// Fills the step of every layer record and appends copies of them, in layer order, to the
// program, which must have no steps yet; the cache must hold at least one record.
//
// Errors name the layer and the op: a layer op that the model lacks, an input-side op without
// inputs, an output-side op without outputs, a name listed twice in one list of a record, two
// different replaced sources with one name, and a step without results while an output is read
// only inside the layer. A name of the input-side or output-side list that the model lacks, and
// an output of another layer that no earlier layer gave a result, are std::out_of_range naming
// the op.
void make_program_steps_from_layers(program_build_context& context);

}  // namespace inferium::plugin
