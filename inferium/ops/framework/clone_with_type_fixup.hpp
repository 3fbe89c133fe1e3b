#pragma once
// Cloning a node onto new inputs with the type fix-ups of its class: a table keyed by node class
// holds a function that adjusts a fresh clone; when it changes something the clone is validated
// again. The table holds one entry, for the element-type conversion, whose 16-bit float
// destinations become 32-bit float ones.

#include <functional>
#include <memory>
#include <unordered_map>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

using type_fixup = std::function<bool(const std::shared_ptr<graph::node_base>&)>;
using type_fixup_map = std::unordered_map<core::type_info_record, type_fixup, core::type_info_record_hasher>;

// The fix-up table, made at load (8 buckets, one entry) and only read afterwards.
const type_fixup_map& type_fixup_table();

// The type of the class whose first own field is an element-type attribute: the element-type
// conversion.
const core::type_info_record& promotable_op_type_info();

// For a conversion node whose destination is bf16 or f16: sets it to f32 and returns true.
// False, with nothing changed, for any other node or destination.
bool promote_element_type_attribute(const std::shared_ptr<graph::node_base>& node);

// Runs the fix-up of the clone's class (record equality, not castability) and validates the clone
// again when the fix-up changed it.
void apply_class_type_fixup(const graph::node_ptr& clone);

// Clones the node onto the inputs and applies its class's fix-up; a fix-up that changed the clone
// is followed by the clone's validation.
graph::node_ptr clone_with_type_fixup(const graph::node_base& node, const graph::output_port_list& inputs);

}  // namespace inferium::ops
