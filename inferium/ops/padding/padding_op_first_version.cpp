#include "inferium/ops/padding/padding_op_first_version.hpp"

#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/padding/padding_zero_fill.hpp"

namespace inferium::ops {

padding_op_first_version::padding_op_first_version(const graph::output_port& data,
                                                   const graph::output_port& begin,
                                                   const graph::output_port& end,
                                                   const graph::output_port& fill_value, pad_fill_mode mode)
    : padding_op_base(data, begin, end, fill_value, mode) {
  run_validation();
}

padding_op_first_version::padding_op_first_version(const graph::output_port& data,
                                                   const graph::output_port& begin,
                                                   const graph::output_port& end, pad_fill_mode mode)
    : padding_op_first_version(data, begin, end, make_padding_zero_fill(data), mode) {}

graph::node_ptr padding_op_first_version::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (input_count() == 4) {
    return std::make_shared<padding_op_first_version>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3),
                                                      mode_);
  }
  return make_padding_op_first_version_three_inputs(inputs.at(0), inputs.at(1), inputs.at(2), mode_);
}

std::shared_ptr<padding_op_first_version> make_padding_op_first_version_three_inputs(
    const graph::output_port& data, const graph::output_port& begin, const graph::output_port& end,
    pad_fill_mode mode) {
  return make_padding_op_three_inputs<padding_op_first_version>(data, begin, end, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(padding_op_first_version, inferium::ops::padding_op_first_version)
