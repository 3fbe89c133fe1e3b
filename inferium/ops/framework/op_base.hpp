#pragma once
// The layer between the graph node and every operation class that is constructed over its inputs:
// construction connects input i to element i of the input list and creates exactly one output
// (output 0), so that validation, which the concrete class runs last in its constructor, sees the
// inputs and the class's attributes. Operation-set factories build their objects empty through
// the default constructor instead.

#include <cstdint>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

class INFERIUM_API op_base : public graph::node_base {
 protected:
  // The empty form of operation-set factories: no inputs, no outputs.
  op_base() = default;
  // Input i reads `inputs[i]` (the list is taken as it is: checking it is validation's work);
  // one fresh output. Nothing is validated here.
  explicit op_base(const graph::output_port_list& inputs) : graph::node_base(inputs, 1) {}
  // The same with `output_count` fresh outputs, for operations whose outputs exist before their
  // validation runs (the recurrent cells and sequences, the two-output decoders).
  op_base(const graph::output_port_list& inputs, std::uint64_t output_count)
      : graph::node_base(inputs, output_count) {}
  op_base(const op_base& other) = default;
};

}  // namespace inferium::ops
