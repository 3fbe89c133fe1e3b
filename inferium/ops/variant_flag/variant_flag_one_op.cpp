#include "inferium/ops/variant_flag/variant_flag_one_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
constexpr std::int32_t flag = 1;
constexpr const char* class_name = "variant_flag_one";
constexpr const char* input_count_text = "the operation takes one or two inputs, not ";
}  // namespace

variant_flag_one_op::variant_flag_one_op(const graph::output_port& input)
    : variant_flag_op_base(input, flag) {
  run_validation();
}

variant_flag_one_op::variant_flag_one_op(const graph::output_port& first, const graph::output_port& second)
    : variant_flag_op_base(first, second, flag) {
  run_validation();
}

const core::type_info_record& variant_flag_one_op::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r(class_name, variant_flag_op_version, &variant_flag_op_base::type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

graph::node_ptr variant_flag_one_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 1 || inputs.size() == 2, input_count_text, inputs.size());
  if (inputs.size() == 1) return std::make_shared<variant_flag_one_op>(inputs[0]);
  return std::make_shared<variant_flag_one_op>(inputs[0], inputs[1]);
}

}  // namespace inferium::ops

INFERIUM_OP_BINDING(variant_flag_one, inferium::ops::variant_flag_one_op)
