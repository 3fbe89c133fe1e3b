#include "inferium/units/framework/unit_entry_points.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view failure_format = "entry point {} failed";
constexpr std::string_view unknown_value_name_format = "value for the unknown name {} refused";
constexpr std::string_view refused_submit_format = "submission refused after {} failures of handle {}";
constexpr std::string_view long_chain_format = "entry point {} refused a list of more than 10 pairs";
constexpr std::string_view registered_format = "handle {} registered {}: {}";
constexpr std::string_view names_format = "{}";

constexpr const char* code_texts[10] = {
    "success",       "unknown name",   "name not enabled", "nothing selected", "handle refused",
    "value refused", "record refused", "list too long",    "buffer too small", "internal failure"};

struct resolved_name {
  std::int32_t id = 0;
  std::string canonical;
  bool known = false;
};

resolved_name resolve(const char* name) {
  resolved_name out;
  unit_support_services* services = installed_unit_support_services();
  if (!name || !services) return out;
  unit_name_lookup found = services->lookup_name(name);
  out.id = found.id;
  if (found.canonical) {
    out.canonical = *found.canonical;
    out.known = true;
  }
  return out;
}

void log_failure(std::string_view entry_name) {
  if (unit_log_min_level() <= 4) log_at(4, {}, fmt::runtime(failure_format), entry_name);
}

void count_failure(std::uint64_t handle) { api_state_instance().failure_count(handle).fetch_add(1); }

std::string_view by_name_label(by_name_operation op) {
  switch (op) {
    case by_name_operation::select:
      return "select";
    case by_name_operation::enable:
      return "enable";
    case by_name_operation::disable:
      return "disable";
    default:
      return "forget";
  }
}

}  // namespace

template <by_name_operation Op>
std::int32_t entry_by_name(std::uint64_t handle, const char* name) {
  const resolved_name resolved = resolve(name);
  api_state& state = api_state_instance();
  api_result result;
  if constexpr (Op == by_name_operation::select) result = state.select(handle, resolved.id);
  if constexpr (Op == by_name_operation::enable) result = state.enable(handle, resolved.id);
  if constexpr (Op == by_name_operation::disable) result = state.disable(handle, resolved.id);
  if constexpr (Op == by_name_operation::forget) result = state.forget(handle, resolved.id);
  if (result.status < 0) {
    log_failure(by_name_label(Op));
    count_failure(handle);
  }
  return result.status;
}

template std::int32_t entry_by_name<by_name_operation::select>(std::uint64_t, const char*);
template std::int32_t entry_by_name<by_name_operation::enable>(std::uint64_t, const char*);
template std::int32_t entry_by_name<by_name_operation::disable>(std::uint64_t, const char*);
template std::int32_t entry_by_name<by_name_operation::forget>(std::uint64_t, const char*);

std::int32_t entry_set_value(std::uint64_t handle, const char* name, const inferium_units_value& value) {
  api_state& state = api_state_instance();
  // Only a value that is taken clears the handle's failures: a refused one leaves a handle that is
  // cut off from submissions where it was.
  const resolved_name resolved = resolve(name);
  if (!resolved.known) {
    if (unit_log_min_level() <= 4) log_at(4, {}, fmt::runtime(unknown_value_name_format), name ? name : "");
    return api_unknown_name;
  }
  const inferium_units_value copy = value;
  api_result result = state.set_value(handle, copy, resolved.id, resolved.canonical);
  if (result.status < 0) {
    log_failure("set_value");
    count_failure(handle);
    return result.status;
  }
  state.failure_count(handle).exchange(0);
  return result.status;
}

template <pairs_operation Op>
std::int32_t entry_set_pairs(std::uint64_t handle, const inferium_units_pair_record* first) {
  constexpr std::string_view label = Op == pairs_operation::set ? "set_pairs" : "add_pairs";
  // The chain is built in ten entries; a longer list is refused instead of overrunning them.
  std::vector<pair_chain_entry> entries(pair_chain_capacity);
  std::size_t used = 0;
  for (const inferium_units_pair_record* record = first; record; record = record->next) {
    if (used == pair_chain_capacity) {
      if (unit_log_min_level() <= 4) log_at(4, {}, fmt::runtime(long_chain_format), label);
      count_failure(handle);
      return INFERIUM_UNITS_CHAIN_TOO_LONG;
    }
    pair_chain_entry& entry = entries[used];
    entry.first_id = resolve(record->first_name).id;
    entry.first_text = record->first_text ? record->first_text : "";
    entry.second_id = resolve(record->second_name).id;
    entry.second_text = record->second_text ? record->second_text : "";
    if (used > 0) entries[used - 1].next = &entry;
    ++used;
  }
  api_state& state = api_state_instance();
  api_result result;
  if (used == 0) {
    result = {api_unknown_name};
  } else if constexpr (Op == pairs_operation::set) {
    result = state.set_pairs(handle, entries[0]);
  } else {
    result = state.add_pairs(handle, entries[0]);
  }
  if (result.status < 0) {
    log_failure(label);
    count_failure(handle);
  }
  return result.status;
}

template std::int32_t entry_set_pairs<pairs_operation::set>(std::uint64_t, const inferium_units_pair_record*);
template std::int32_t entry_set_pairs<pairs_operation::add>(std::uint64_t, const inferium_units_pair_record*);

bool entry_submit(std::uint64_t handle, const inferium_units_submit_record& first,
                  const inferium_units_submit_record& second) {
  api_state& state = api_state_instance();
  const std::int64_t failures = state.failure_count(handle).load();
  if (failures > submit_failure_limit) {
    if (unit_log_min_level() <= 4) log_at(4, {}, fmt::runtime(refused_submit_format), failures, handle);
    return false;
  }
  const inferium_units_submit_record first_copy = first;
  const inferium_units_submit_record second_copy = second;
  api_result result = state.submit(handle, first_copy, second_copy);
  if (result.status < 0) {
    log_failure("submit");
    count_failure(handle);
    return false;
  }
  return true;
}

template <record_operation Op>
std::int32_t entry_register_record(std::uint64_t handle, const inferium_units_named_record& record) {
  const resolved_name resolved = resolve(record.name);
  api_state& state = api_state_instance();
  api_result result = Op == record_operation::add ? state.register_record(handle, resolved.id, record)
                                                  : state.unregister_record(handle, resolved.id, record);
  if (result.status >= 0 && unit_log_min_level() <= 1) {
    log_at(1, {}, fmt::runtime(registered_format), handle, record.name ? record.name : "",
           record.text ? record.text : "");
  }
  return result.status;
}

template std::int32_t entry_register_record<record_operation::add>(std::uint64_t,
                                                                   const inferium_units_named_record&);
template std::int32_t entry_register_record<record_operation::remove>(std::uint64_t,
                                                                      const inferium_units_named_record&);

std::int32_t entry_query(std::uint64_t handle, const char* name) {
  return api_state_instance().query(handle, resolve(name).id).status;
}

std::int64_t entry_forward(std::uint64_t handle) { return api_state_instance().submission_count(handle); }

std::int32_t entry_list_names(char* buffer, std::uint64_t* length) {
  if (buffer && !length) return api_unknown_name;
  std::vector<std::string> names;
  if (unit_support_services* services = installed_unit_support_services()) names = services->all_names();
  const std::string text = fmt::format(fmt::runtime(names_format), fmt::join(names, ","));
  // With a buffer, the length on entry is its capacity: the list may have grown since the caller
  // asked for its length, and nothing is written past the buffer.
  const std::uint64_t capacity = buffer ? *length : 0;
  if (length) *length = text.size();
  if (buffer && !text.empty()) {
    const std::uint64_t copied = std::min<std::uint64_t>(capacity, text.size());
    std::memcpy(buffer, text.data(), copied);
    if (copied < text.size()) return INFERIUM_UNITS_BUFFER_TOO_SMALL;
  }
  return 0;
}

void parse_version_text(std::string_view text, std::int32_t* major, std::int32_t* minor,
                        std::int32_t* patch) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.emplace_back(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (parts.size() < 3) parts.emplace_back("0");
  std::int32_t* targets[3] = {major, minor, patch};
  for (int i = 0; i < 3; ++i) {
    if (!targets[i]) continue;
    long value = std::strtol(parts[i].c_str(), nullptr, 10);
    value = std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max());
    *targets[i] = static_cast<std::int32_t>(value);
  }
}

void entry_get_version(std::int32_t* major, std::int32_t* minor, std::int32_t* patch) {
  parse_version_text(version_text, major, minor, patch);
}

const char* entry_code_text(std::int32_t code) {
  if (code < 0 || code > 9) return nullptr;
  return code_texts[code];
}

}  // namespace inferium::units

using namespace inferium::units;

extern "C" {

int32_t inferium_units_select(uint64_t handle, const char* name) {
  return entry_by_name<by_name_operation::select>(handle, name);
}
int32_t inferium_units_enable(uint64_t handle, const char* name) {
  return entry_by_name<by_name_operation::enable>(handle, name);
}
int32_t inferium_units_disable(uint64_t handle, const char* name) {
  return entry_by_name<by_name_operation::disable>(handle, name);
}
int32_t inferium_units_forget(uint64_t handle, const char* name) {
  return entry_by_name<by_name_operation::forget>(handle, name);
}
int32_t inferium_units_set_value(uint64_t handle, const char* name,
                                 const struct inferium_units_value* value) {
  if (!value) return api_unknown_name;
  return entry_set_value(handle, name, *value);
}
int32_t inferium_units_set_pairs(uint64_t handle, const struct inferium_units_pair_record* first) {
  return entry_set_pairs<pairs_operation::set>(handle, first);
}
int32_t inferium_units_add_pairs(uint64_t handle, const struct inferium_units_pair_record* first) {
  return entry_set_pairs<pairs_operation::add>(handle, first);
}
int32_t inferium_units_submit(uint64_t handle, const struct inferium_units_submit_record* first,
                              const struct inferium_units_submit_record* second) {
  if (!first || !second) return 0;
  return entry_submit(handle, *first, *second) ? 1 : 0;
}
int32_t inferium_units_register_record(uint64_t handle, const struct inferium_units_named_record* record) {
  if (!record) return api_unknown_name;
  return entry_register_record<record_operation::add>(handle, *record);
}
int32_t inferium_units_unregister_record(uint64_t handle, const struct inferium_units_named_record* record) {
  if (!record) return api_unknown_name;
  return entry_register_record<record_operation::remove>(handle, *record);
}
int32_t inferium_units_query(uint64_t handle, const char* name) { return entry_query(handle, name); }
int64_t inferium_units_submission_count(uint64_t handle) { return entry_forward(handle); }
int32_t inferium_units_list_names(char* buffer, uint64_t* length) { return entry_list_names(buffer, length); }
void inferium_units_get_version(int32_t* major, int32_t* minor, int32_t* patch) {
  entry_get_version(major, minor, patch);
}
const char* inferium_units_code_text(int32_t code) { return entry_code_text(code); }

}  // extern "C"
