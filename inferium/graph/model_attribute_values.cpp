/*
 * Wraps property maps and state-value maps in type-erased holders and swaps a deferred
 * property-map source for a plain map inside the value that held it. The two resolve functions
 * lock the model's mutex and share one unlocked step, so a value that is already plain passes
 * through unchanged. The shape product at the end is independent of the rest.
 */
#include "inferium/graph/model_attribute_values.hpp"

#include <mutex>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::core {

void value_traits<graph::state_value_map>::print(std::ostream& out, const graph::state_value_map& map) {
  out << '{' << map.size() << " state values}";
}

template class any_holder<graph::state_value_map>;
template class any_holder<graph::property_map_source>;

}  // namespace inferium::core

namespace inferium::graph {

namespace {

constexpr const char* element_count_overflow_message = "the element count of the shape exceeds 64 bits";

// Takes no lock itself: both callers already hold the model's mutex, and a std::mutex must not be
// locked twice by one thread.
void resolve_unlocked(core::any_value& value) {
  if (!any_is_property_map_source(value)) return;
  // Copying the shared pointer keeps the source object alive when the assignment below drops the
  // value's own reference.
  const property_map_source source = any_as_property_map_source(value);
  value = core::any_value(make_property_map_holder_copy(source->property_map_source_map()));
}

}  // namespace

state_value_map make_state_value_map() {
  // Eight is a minimum bucket count; with load factor 1, at least eight entries fit before a
  // rehash.
  state_value_map map(8);
  map.max_load_factor(1.0f);
  return map;
}

std::shared_ptr<core::any_impl> make_property_map_holder() {
  return std::make_shared<core::any_holder<core::property_map>>();
}

std::shared_ptr<core::any_impl> make_property_map_holder_copy(const core::property_map& map) {
  return std::make_shared<core::any_holder<core::property_map>>(map);
}

std::shared_ptr<core::any_impl> make_property_map_holder_moved(core::property_map& map) {
  auto holder = std::make_shared<core::any_holder<core::property_map>>(std::move(map));
  map.clear();
  return holder;
}

std::shared_ptr<core::any_impl> make_state_value_map_holder_copy(const state_value_map& map) {
  return std::make_shared<core::any_holder<state_value_map>>(map);
}

std::shared_ptr<core::any_impl> make_state_value_map_holder_moved(state_value_map& map) {
  auto holder = std::make_shared<core::any_holder<state_value_map>>(std::move(map));
  // A moved-from unordered_map is valid but unspecified, so this clear is what guarantees the
  // caller an empty map.
  map.clear();
  return holder;
}

property_map_source& any_as_property_map_source(const core::any_value& value) {
  return const_cast<property_map_source&>(value.as<property_map_source>());
}

bool any_is_property_map_source(const core::any_value& value) { return value.is<property_map_source>(); }

state_value_map& any_impl_as_state_value_map(const core::any_impl& holder) {
  return core::any_impl_as_strict<state_value_map>(holder);
}

core::any_value& model_resolve_property_map(model& m, core::any_value& value) {
  std::lock_guard<std::mutex> lock(m.mutex());
  resolve_unlocked(value);
  return value;
}

core::any_value& model_resolve_or_create_property_map(model& m, core::any_value& value) {
  std::lock_guard<std::mutex> lock(m.mutex());
  // Filling and resolving happen under one lock, so two callers cannot both create the map.
  if (value.is_empty()) value = core::any_value(make_property_map_holder());
  resolve_unlocked(value);
  return value;
}

std::uint64_t shape_element_count(const core::static_shape& shape) {
  // Zeros are looked for first, so {2^40, 2^40, 0} gives 0 instead of an overflow error from its
  // first two lengths.
  for (std::uint64_t length : shape) {
    if (length == 0) return 0;
  }
  std::uint64_t count = 1;
  for (std::uint64_t length : shape) {
    if (__builtin_mul_overflow(count, length, &count)) INFERIUM_THROW(element_count_overflow_message);
  }
  return count;
}

}  // namespace inferium::graph
