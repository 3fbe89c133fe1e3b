#pragma once
// Registration of operation classes in operation sets, and the default factory of a class.

#include <memory>
#include <type_traits>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_set.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

// A new, default-constructed object of T: no inputs, no outputs, default attributes, not
// validated, with a fresh instance number.
template <class T>
std::unique_ptr<graph::node_base> op_default_factory() {
  static_assert(std::is_base_of_v<graph::node_base, T>, "operation classes derive from node_base");
  return std::make_unique<T>();
}

// Registers the class whose static record `record` returns and whose objects `factory` makes:
// the name is copied from the record, the set's mutex is held around the insertion.
void register_op_type(op_set& set, op_record_getter record, op_factory_function factory);

// Registers class T, which has a static `type_info()` getter and a default constructor.
template <class T>
void register_op_type(op_set& set) {
  register_op_type(set, &T::type_info, &op_default_factory<T>);
}

}  // namespace inferium::ops

// Defines the default factory of the table row `id` for class `cls`; used at global scope in the
// class's source file.
#define INFERIUM_OP_DEFAULT_FACTORY(id, cls)                                            \
  std::unique_ptr<::inferium::graph::node_base> inferium::ops::id##_default_factory() { \
    return ::inferium::ops::op_default_factory<cls>();                                  \
  }

// Defines the record getter and default factory of the table row `id` for class `cls`, which keeps
// its own static `type_info()`; used at global scope.
#define INFERIUM_OP_BINDING(id, cls)                                                                     \
  const ::inferium::core::type_info_record& inferium::ops::id##_type_info() { return cls::type_info(); } \
  INFERIUM_OP_DEFAULT_FACTORY(id, cls)
