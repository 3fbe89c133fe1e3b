#pragma once
// The attributes of an operation class as one declared list of fields: each field has the name
// under which it is visited, the data member that holds it, and the routine that hands it to a
// visitor. Visiting walks the list in its order, and copying a node copies the listed members, so
// the visit order and the copied state cannot drift from the list:
//
//   static auto attribute_fields() {
//     return std::tuple_cat(kit::attribute_fields(),
//                           std::make_tuple(ops::attribute_field(floor_division_name,
//                           &division_op::floor_)));
//   }

#include <string>
#include <tuple>
#include <utility>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

template <typename T>
using attribute_field_visit = void (*)(core::attribute_visitor&, const std::string&, T&);

template <typename C, typename T>
struct INFERIUM_API attribute_field_entry {
  const char* name;
  T C::*member;
  attribute_field_visit<T> visit;
};

// The visit routines of the common field types.
inline void visit_broadcast_field(core::attribute_visitor& visitor, const std::string&,
                                  core::broadcast_spec& spec) {
  visit_broadcast_spec_attribute(visitor, spec);
}

template <typename T>
struct default_field_visit;
template <>
struct default_field_visit<bool> {
  static constexpr attribute_field_visit<bool> value = &visit_bool_attribute;
};
template <>
struct default_field_visit<core::broadcast_spec> {
  static constexpr attribute_field_visit<core::broadcast_spec> value = &visit_broadcast_field;
};
template <>
struct default_field_visit<std::vector<std::int64_t>> {
  static constexpr attribute_field_visit<std::vector<std::int64_t>> value = &visit_int64_list_attribute;
};

// A field visited by the default routine of its type.
template <typename C, typename T>
constexpr attribute_field_entry<C, T> attribute_field(const char* name, T C::*member) {
  return {name, member, default_field_visit<T>::value};
}
// A field visited by a routine of its own.
template <typename C, typename T>
constexpr attribute_field_entry<C, T> attribute_field(const char* name, T C::*member,
                                                      attribute_field_visit<T> visit) {
  return {name, member, visit};
}

// Hands every listed field of `object` to the visitor, in list order.
template <typename O, typename... Fields>
bool visit_attribute_fields(core::attribute_visitor& visitor, O& object,
                            const std::tuple<Fields...>& fields) {
  std::apply([&](const auto&... field) { (field.visit(visitor, field.name, object.*(field.member)), ...); },
             fields);
  return true;
}

// Copies every listed field from `from` to `to`.
template <typename O, typename... Fields>
void copy_attribute_fields(O& to, const O& from, const std::tuple<Fields...>& fields) {
  std::apply([&](const auto&... field) { ((to.*(field.member) = from.*(field.member)), ...); }, fields);
}

// A node of `from`'s class over new inputs, with the listed fields copied and validated; the
// new list must have one entry per input of `from`.
template <typename D>
graph::node_ptr copy_with_fields_onto(const D& from, const graph::output_port_list& inputs,
                                      std::uint64_t outputs = 1) {
  from.check_input_count(inputs);
  auto copy = std::make_shared<D>();
  copy_attribute_fields(*copy, from, D::attribute_fields());
  copy->set_input_sources(inputs);
  copy->set_output_count(outputs);
  copy->run_validation();
  return copy;
}

}  // namespace inferium::ops
