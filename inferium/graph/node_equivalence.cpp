/*
 * Compares two graph nodes in stages and stops at the first difference: type record, control
 * links, attributes, constant data, then inputs. For the attributes, each node visits its own
 * attribute_collector, which copies the values into a name-sorted map, and nodes_equivalent walks
 * the two maps side by side. The data handles of constants stay out of those maps, so
 * constants_equal checks the payload separately, both for the nodes themselves and for constants
 * found at their inputs. The comparison does not recurse: a non-constant input must be the same
 * output port on both sides, not merely an equivalent node.
 */
#include "inferium/graph/node_equivalence.hpp"

#include <cstring>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_visit.hpp"
#include "inferium/graph/model_list_adapters.hpp"

namespace inferium::graph {

namespace {

// Stores the adapter's value when it reads and writes a T.
template <typename T>
bool collect_as(attribute_collector::attribute_map& map, const std::string& name,
                core::attribute_adapter& adapter) {
  // The cast goes by the adapter's value type, so an adapter for a list of floats matches neither
  // float nor a list of doubles. A failed match leaves the map untouched, which lets the next type
  // be tried.
  auto* typed = dynamic_cast<core::typed_attribute_adapter<T>*>(&adapter);
  if (typed == nullptr) return false;
  map[name] = core::make_any_value<T>(typed->get());
  return true;
}

template <typename... T>
bool collect_any_of(attribute_collector::attribute_map& map, const std::string& name,
                    core::attribute_adapter& adapter) {
  // The fold over || stops at the first type that matches, so an adapter is read and stored at
  // most once.
  return (collect_as<T>(map, name, adapter) || ...);
}

bool collect_typed(attribute_collector::attribute_map& map, const std::string& name,
                   core::attribute_adapter& adapter) {
  // An adapter whose value type is not in this list goes on to the special cases of
  // on_other_adapter and, if none fits, to its refusal. A new attribute type therefore has to be
  // added here or handled there.
  return collect_any_of<signed char, unsigned char, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                        float, double, std::int64_t, std::uint64_t, bool, std::string,
                        std::vector<signed char>, std::vector<unsigned char>, std::vector<std::int16_t>,
                        std::vector<std::uint16_t>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                        std::vector<float>, std::vector<double>, std::vector<std::int64_t>,
                        std::vector<std::uint64_t>, std::vector<std::string>, core::partial_shape>(map, name,
                                                                                                   adapter);
}

// Same element type, same static shape and the same data. Strings are compared as texts: their
// objects hold pointers, so equal texts need not have equal bytes.
bool constants_equal(const constant_node& a, const constant_node& b) {
  if (!(a.single_output_element_type() == b.single_output_element_type())) return false;
  if (a.single_output_static_shape() != b.single_output_static_shape()) return false;
  const void* x = a.data();
  const void* y = b.data();
  if (a.element_type() == core::element_type_string) {
    const std::uint64_t count = a.element_count();
    // Empty constants are equal before their pointers are looked at, so null data is accepted as
    // long as there is nothing to read.
    if (count == 0) return true;
    if (x == nullptr || y == nullptr || b.element_count() != count) return false;
    const auto* first = static_cast<const std::string*>(x);
    const auto* second = static_cast<const std::string*>(y);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (first[i] != second[i]) return false;
    }
    return true;
  }
  const std::uint64_t bytes = a.byte_size();
  if (bytes != b.byte_size()) return false;
  if (bytes == 0) return true;
  if (x == nullptr || y == nullptr) return false;
  // One length serves both sides, which is why the sizes are compared first. The test is on bits,
  // not numbers: 0.0 and -0.0 differ, while two NaNs with the same bits are equal.
  return std::memcmp(x, y, bytes) == 0;
}

// A link in either direction counts, so a node with control links is not equivalent to another
// node even when that one has the same links.
bool no_control_links(const node_base& node) {
  return node.control_dependents().empty() && node.control_dependencies().empty();
}

}  // namespace

void attribute_collector::on_int64_list_adapter(const std::string& name,
                                                core::int64_list_attribute_adapter& adapter) {
  attributes_[name] = core::make_any_value(adapter.get());
}

void attribute_collector::on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) {
  attributes_[name] = core::make_any_value(adapter.get());
}

// An enum is stored as the text its adapter gives, so two enum attributes are compared by that
// text.
void attribute_collector::on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) {
  attributes_[name] = core::any_value(adapter.get());
}

void attribute_collector::on_other_adapter(const std::string& name, core::attribute_adapter& adapter) {
  if (collect_typed(attributes_, name, adapter)) return;
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_ext_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  // A constant's data handle is not collected: constants are compared by their data afterwards.
  if (dynamic_cast<graph::buffer_handle_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_buffer_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_view_adapter*>(&adapter) != nullptr) {
    return;
  }
  if (dynamic_cast<graph::results_attribute_adapter*>(&adapter) != nullptr) {
    INFERIUM_NOT_PROVIDED(collector_refuses_results);
  }
  if (dynamic_cast<graph::parameters_attribute_adapter*>(&adapter) != nullptr) {
    INFERIUM_NOT_PROVIDED(collector_refuses_parameters);
  }
  INFERIUM_NOT_PROVIDED(collector_refuses_unknown);
}

std::string attribute_collector::qualified_name() { return scopes_.qualified_name(); }

void attribute_collector::begin_scope(const std::string& name) { scopes_.push(name); }

std::string attribute_collector::end_scope() { return scopes_.pop(); }

// Both pointers must be non-null, because they are dereferenced without a test.
bool nodes_equivalent(const node_ptr& a, const node_ptr& b) {
  if (!core::type_info_record_equal(a->node_type_info(), b->node_type_info())) return false;
  if (!no_control_links(*a) || !no_control_links(*b)) return false;
  attribute_collector first;
  attribute_collector second;
  a->visit_attributes(first);
  b->visit_attributes(second);
  const attribute_collector::attribute_map x = first.attribute_collector_map();
  const attribute_collector::attribute_map y = second.attribute_collector_map();
  // Sorted maps of equal size can be walked in lockstep: names {axis, mode} against {axis, shape}
  // fail at the second entry. The size test also keeps j from running past the end of y, since the
  // loop only watches i.
  if (x.size() != y.size()) return false;
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    if (i->first != j->first || !i->second.equal(j->second)) return false;
  }
  // Constants without data among their visited attributes would otherwise all look alike.
  const auto* constant_a = dynamic_cast<const constant_node*>(a.get());
  const auto* constant_b = dynamic_cast<const constant_node*>(b.get());
  if (constant_a != nullptr && constant_b != nullptr && !constants_equal(*constant_a, *constant_b))
    return false;
  return node_inputs_equivalent(*a, *b);
}

// Inputs are matched by position, so a node reading (p, q) does not equal one reading (q, p), even
// for an operation where the order has no effect.
bool node_inputs_equivalent(const node_base& a, const node_base& b) {
  if (a.input_count() != b.input_count()) return false;
  for (std::uint64_t i = 0; i < a.input_count(); ++i) {
    const const_output_port x = a.input_source(i);
    const const_output_port y = b.input_source(i);
    if (output_port_equal(x, y)) continue;
    const auto* first = dynamic_cast<const constant_node*>(x.node());
    const auto* second = dynamic_cast<const constant_node*>(y.node());
    if (first == nullptr || second == nullptr || !constants_equal(*first, *second)) return false;
  }
  return true;
}

}  // namespace inferium::graph
