#include "inferium/ops/variant_flag/variant_flag_op_base.hpp"

#include "inferium/graph/op_type_info.hpp"

namespace inferium::ops {

namespace {
constexpr const char* base_name = "variant_flag_op";
constexpr const char* base_version = "op_base";
constexpr const char* types_do_not_merge = "the input element types differ";
constexpr const char* type_not_accepted = "the element type must be dynamic, real or u8, not ";
}  // namespace

const core::type_info_record& variant_flag_op_base::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r(base_name, base_version, &graph::common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

variant_flag_op_base::variant_flag_op_base(const graph::output_port& input, std::int32_t flag)
    : op_base(graph::output_port_list{input}), variant_flag_(flag) {}

variant_flag_op_base::variant_flag_op_base(const graph::output_port& first, const graph::output_port& second,
                                           std::int32_t flag)
    : op_base(graph::output_port_list{first, second}), variant_flag_(flag) {}

void variant_flag_op_base::validate_node() {
  core::element_type merged = input_element_type(0);
  if (input_count() > 1) {
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, merged, input_element_type(1)),
                        types_do_not_merge);
  }
  INFERIUM_NODE_CHECK(*this,
                      !core::element_type_is_static(merged) || core::element_type_is_real(merged) ||
                          merged == core::element_type_u8,
                      type_not_accepted, merged);
  set_output_type(0, merged, input_partial_shape(0));
}

}  // namespace inferium::ops
