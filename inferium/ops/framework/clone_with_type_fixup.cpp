/*
 * A node is copied onto new inputs, then its class record selects a function that may adjust the
 * copy. The original node is not modified.
 */
#include "inferium/ops/framework/clone_with_type_fixup.hpp"

#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::ops {

const core::type_info_record& promotable_op_type_info() { return element_type_conversion_op::type_info(); }

bool promote_element_type_attribute(const std::shared_ptr<graph::node_base>& node) {
  // A null node also ends up here as a null pointer and gives false.
  auto* conversion = dynamic_cast<element_type_conversion_op*>(node.get());
  if (conversion == nullptr) return false;
  const core::element_type destination = conversion->destination_element_type();
  if (destination != core::element_type_bf16 && destination != core::element_type_f16) return false;
  conversion->set_destination_element_type(core::element_type_f32);
  return true;
}

namespace {

type_fixup_map make_type_fixup_table() {
  type_fixup_map table(8);
  table.emplace(promotable_op_type_info(), promote_element_type_attribute);
  return table;
}

// Made while the library loads, before any call can read it.
const type_fixup_map fixup_table = make_type_fixup_table();

}  // namespace

const type_fixup_map& type_fixup_table() { return fixup_table; }

void apply_class_type_fixup(const graph::node_ptr& clone) {
  const auto found = fixup_table.find(clone->node_type_info());
  // The copy was made with the old destination, so a change calls for another validation. A
  // conversion to f16 becomes f32 and is validated again; one to i32 is left alone.
  if (found != fixup_table.end() && found->second && found->second(clone)) clone->run_validation();
}

graph::node_ptr clone_with_type_fixup(const graph::node_base& node, const graph::output_port_list& inputs) {
  graph::node_ptr clone = node.copy_with_new_inputs(inputs);
  // A null copy is returned as it is, because the fix-up dereferences its argument.
  if (clone) apply_class_type_fixup(clone);
  return clone;
}

}  // namespace inferium::ops
