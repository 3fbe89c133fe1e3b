/*
 * Runs a fixed binding sequence over a table of components and records what each routine saw on
 * the way. The run list is expanded at compile time into components with consecutive routine
 * ranges and a reverse table from routine to component. bind_device_components() drives the
 * sequence, and the routines and accessors all work on the one state object behind state(). A
 * routine only observes the slots; the step that calls it does the writing, so the records show
 * the order of the calls.
 */
#include "inferium/startup/component_bindings.hpp"

#include <optional>
#include <utility>

namespace inferium::startup {

namespace {

struct component_run {
  std::size_t count;  // components in the run
  std::size_t routines;
  bool owns_mutex;
};

// Runs of like components, in load order.
constexpr component_run runs[] = {{71, 4, false}, {1, 8, false}, {9, 4, false}, {1, 2, false}, {1, 4, false},
                                  {13, 2, false}, {1, 4, false}, {1, 6, false}, {1, 4, false}, {2, 2, true},
                                  {2, 4, false},  {3, 2, true},  {1, 4, false}, {2, 2, true},  {4, 4, false},
                                  {1, 2, true},   {2, 4, false}, {1, 2, false}, {1, 2, true}};

// Gives each component the flat range that follows its predecessor's. The first 71 components take
// 71 * 4 = 284 routines, so component 71, with eight, starts at 284 and component 72 at 292.
constexpr std::array<binding_component, binding_component_count> make_components() {
  std::array<binding_component, binding_component_count> all{};
  std::size_t component = 0;
  std::size_t routine = 0;
  for (const component_run& run : runs) {
    for (std::size_t i = 0; i < run.count; ++i) {
      all[component++] = {run.routines, run.owns_mutex, routine};
      routine += run.routines;
    }
  }
  return all;
}

constexpr std::array<binding_component, binding_component_count> components = make_components();
// Ties the run list to both declared counts: too few components leave an empty last entry, and a
// wrong routine total misses the sum.
static_assert(components.back().first_routine + components.back().routine_count == binding_routine_count);

constexpr std::array<std::uint8_t, binding_routine_count> make_owner_table() {
  std::array<std::uint8_t, binding_routine_count> owner{};
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (std::size_t i = 0; i < components[c].routine_count; ++i) {
      // The cast loses nothing while there are at most 256 components.
      owner[components[c].first_routine + i] = static_cast<std::uint8_t>(c);
    }
  }
  return owner;
}
constexpr std::array<std::uint8_t, binding_routine_count> owners = make_owner_table();

struct binding_tag {};

struct binding_state {
  // Array elements have distinct addresses even for an empty type, so each routine gets a tag
  // address of its own.
  std::array<binding_tag, binding_routine_count> tags{};
  std::array<const void*, binding_routine_count> tag_slots{};
  std::array<const void*, binding_routine_count> result_slots{};
  // Optional, because a mutex can't be moved in later and its presence has to show whether the
  // component's bindings are over.
  std::array<std::optional<std::mutex>, binding_component_count> mutexes;
  std::array<std::uint8_t, binding_routine_count> calls{};
  std::vector<binding_call_record> records;
};

binding_state& state() {
  static binding_state s;
  return s;
}

// What each routine returns: the address of its own datum.
std::array<std::uint8_t, binding_routine_count>& routine_data() {
  static std::array<std::uint8_t, binding_routine_count> data{};
  return data;
}

// The index is a template parameter because the routines are plain pointers without arguments. In
// the sequence, the third routine of a four-routine component records 2 tag and 0 result slots on
// its first call, then 4 and 2 on its second.
template <std::size_t I>
const void* routine_at() {
  binding_state& s = state();
  const binding_component& component = components[owners[I]];
  binding_call_record record;
  record.flat_index = static_cast<std::uint16_t>(I);
  record.call = static_cast<std::uint8_t>(++s.calls[I]);
  for (std::size_t i = 0; i < component.routine_count; ++i) {
    const std::size_t flat = component.first_routine + i;
    record.tag_slots_set = static_cast<std::uint8_t>(record.tag_slots_set + (s.tag_slots[flat] != nullptr));
    record.result_slots_set =
        static_cast<std::uint8_t>(record.result_slots_set + (s.result_slots[flat] != nullptr));
  }
  record.own_tag_set = s.tag_slots[I] != nullptr;
  record.own_result_set = s.result_slots[I] != nullptr;
  record.mutex_present = s.mutexes[owners[I]].has_value();
  s.records.push_back(record);
  return &routine_data()[I];
}

template <std::size_t... I>
constexpr std::array<component_binding_routine, sizeof...(I)> make_routines(std::index_sequence<I...>) {
  return {&routine_at<I>...};
}
constexpr auto routines = make_routines(std::make_index_sequence<binding_routine_count>());

// The routine runs before the slot is set, so its first record shows its own tag as missing; the
// returned address is dropped here.
void bind_tag_step(binding_state& s, std::size_t flat) {
  (void)routines[flat]();
  s.tag_slots[flat] = &s.tags[flat];
}

void bind_result_step(binding_state& s, std::size_t flat) { s.result_slots[flat] = routines[flat](); }

}  // namespace

const std::array<binding_component, binding_component_count>& binding_components() { return components; }

// An index past the end gives null here, whereas the slot and address accessors below throw
// std::out_of_range.
component_binding_routine binding_routine(std::size_t flat_index) {
  return flat_index < binding_routine_count ? routines[flat_index] : nullptr;
}

const std::vector<binding_call_record>& binding_call_records() { return state().records; }

const void* binding_tag_slot(std::size_t flat_index) { return state().tag_slots.at(flat_index); }
const void* binding_result_slot(std::size_t flat_index) { return state().result_slots.at(flat_index); }
const void* binding_tag_address(std::size_t flat_index) { return &state().tags.at(flat_index); }
const void* binding_routine_result(std::size_t flat_index) { return &routine_data().at(flat_index); }

std::mutex* component_mutex(std::size_t component) {
  auto& slot = state().mutexes.at(component);
  return slot ? &*slot : nullptr;
}

// Initialising the local static makes concurrent callers wait until the sequence has finished.
void bind_device_components() {
  static const bool done = [] {
    binding_state& s = state();
    // Two calls for each of 430 routines make 860 records, so the sequence never reallocates the
    // vector.
    s.records.reserve(2 * binding_routine_count);
    for (std::size_t c = 0; c < components.size(); ++c) {
      const binding_component& component = components[c];
      for (std::size_t i = 0; i < component.routine_count; ++i) bind_tag_step(s, component.first_routine + i);
      // A separate loop, because the second calls must find all of the component's tag slots set.
      for (std::size_t i = 0; i < component.routine_count; ++i)
        bind_result_step(s, component.first_routine + i);
      if (component.owns_mutex) s.mutexes[c].emplace();
    }
    return true;
  }();
  (void)done;
}

}  // namespace inferium::startup
