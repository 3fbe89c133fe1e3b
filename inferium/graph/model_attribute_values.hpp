#pragma once
// Value types that models keep in their runtime attributes and hand to host evaluation: nested
// property maps, the current values of state variables, and deferred sources of a property map
// that are turned into a plain map on first use under the model's mutex.

#include <cstdint>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::graph {

class model;

// Base of the value objects that stateful operations keep for one state variable.
class INFERIUM_API state_value {
 public:
  virtual ~state_value() = default;
};

// Keys are compared and hashed by the variable's address.
struct INFERIUM_API state_variable_hasher {
  std::size_t operator()(const std::shared_ptr<state_variable>& variable) const {
    const void* p = variable.get();
    return static_cast<std::size_t>(core::fnv1a_64(&p, sizeof(p)));
  }
};
using state_value_map =
    std::unordered_map<std::shared_ptr<state_variable>, std::shared_ptr<state_value>, state_variable_hasher>;

// An empty map with the initial bucket count and load factor of the state-value maps.
INFERIUM_API state_value_map make_state_value_map();

// A deferred property map: the map is produced (or held) by the object.
class INFERIUM_API property_map_source_object {
 public:
  virtual ~property_map_source_object() = default;
  virtual const core::property_map& property_map_source_map() = 0;
};
using property_map_source = std::shared_ptr<property_map_source_object>;

// Holders of property maps.
INFERIUM_API std::shared_ptr<core::any_impl> make_property_map_holder();
INFERIUM_API std::shared_ptr<core::any_impl> make_property_map_holder_copy(const core::property_map& map);
// Takes the map's contents; the source is left empty.
INFERIUM_API std::shared_ptr<core::any_impl> make_property_map_holder_moved(core::property_map& map);
// Holders of state-value maps; copies share the value objects.
INFERIUM_API std::shared_ptr<core::any_impl> make_state_value_map_holder_copy(const state_value_map& map);
INFERIUM_API std::shared_ptr<core::any_impl> make_state_value_map_holder_moved(state_value_map& map);

// A held map returned in place, a held text parsed into the value's temporary; anything else is
// the bad-cast error.
using core::any_as_property_map;
// No text step: only a held source (or one among the holder's base types).
INFERIUM_API property_map_source& any_as_property_map_source(const core::any_value& value);
INFERIUM_API bool any_is_property_map_source(const core::any_value& value);
// The held map; a holder of another type is the type-mismatch check failure.
INFERIUM_API state_value_map& any_impl_as_state_value_map(const core::any_impl& holder);

// When the value holds a property-map source, replaces the value by a plain copy of the source's
// map; otherwise leaves it. Both run under the model's mutex.
INFERIUM_API core::any_value& model_resolve_property_map(model& m, core::any_value& value);
// The same after making an empty value hold an empty map.
INFERIUM_API core::any_value& model_resolve_or_create_property_map(model& m, core::any_value& value);

// Product of the lengths, 1 for no dimensions, 0 when a length is 0; a product beyond 64 bits is
// a general error, so that sizes derived from it never wrap.
INFERIUM_API std::uint64_t shape_element_count(const core::static_shape& shape);

}  // namespace inferium::graph

namespace inferium::core {

// State-value maps print their entry count, are never read from text and cannot be compared.
template <>
struct value_traits<graph::state_value_map> {
  static constexpr bool readable = false;
  static void print(std::ostream& out, const graph::state_value_map& map);
  static void read(std::istream&, graph::state_value_map&) {
    raise_unreadable_value(typeid(graph::state_value_map));
  }
  static bool equal(const graph::state_value_map& a, const graph::state_value_map& b) {
    raise_value_conversion_error(&a, &b);
  }
};

extern template class any_holder<graph::state_value_map>;
extern template class any_holder<graph::property_map_source>;

}  // namespace inferium::core
