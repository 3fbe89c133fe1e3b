#include "inferium/units/framework/api_state.hpp"

namespace inferium::units {

api_state& api_state_instance() {
  static api_state state;
  return state;
}

std::atomic<std::int64_t>& api_state::failure_count(std::uint64_t handle) {
  std::lock_guard<std::mutex> lock(counts_mutex_);
  auto& slot = handle_failure_counts_[handle];
  if (!slot) slot = std::make_unique<std::atomic<std::int64_t>>(0);
  return *slot;
}

api_result api_state::select(std::uint64_t handle, std::int32_t id) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_[handle].selected = id;
  return {0};
}

api_result api_state::enable(std::uint64_t handle, std::int32_t id) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_[handle].enabled.insert(id);
  return {0};
}

api_result api_state::disable(std::uint64_t handle, std::int32_t id) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  return {data_[handle].enabled.erase(id) ? 0 : api_not_enabled};
}

api_result api_state::forget(std::uint64_t handle, std::int32_t id) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  handle_data& data = data_[handle];
  if (data.selected == id) data.selected = 0;
  data.enabled.erase(id);
  data.values.erase(id);
  data.records.erase(id);
  return {0};
}

api_result api_state::set_value(std::uint64_t handle, const inferium_units_value& value, std::int32_t id,
                                const std::string& canonical) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_[handle].values[id] = {canonical, value};
  return {0};
}

api_result api_state::store_pairs(std::uint64_t handle, const pair_chain_entry& first, bool replace) {
  std::vector<std::pair<std::int32_t, std::string>> pairs;
  for (const pair_chain_entry* entry = &first; entry; entry = entry->next) {
    if (entry->first_id == 0 || entry->second_id == 0) return {api_unknown_name};
    pairs.emplace_back(entry->first_id, entry->first_text);
    pairs.emplace_back(entry->second_id, entry->second_text);
  }
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto& stored = data_[handle].pairs;
  if (replace) stored.clear();
  stored.insert(stored.end(), pairs.begin(), pairs.end());
  return {0};
}

api_result api_state::set_pairs(std::uint64_t handle, pair_chain_entry first) {
  return store_pairs(handle, first, true);
}
api_result api_state::add_pairs(std::uint64_t handle, pair_chain_entry first) {
  return store_pairs(handle, first, false);
}

api_result api_state::submit(std::uint64_t handle, const inferium_units_submit_record& first,
                             const inferium_units_submit_record& second) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  handle_data& data = data_[handle];
  if (data.selected == 0) return {api_nothing_selected};
  data.submissions.push_back({first, second});
  return {0};
}

api_result api_state::register_record(std::uint64_t handle, std::int32_t id,
                                      const inferium_units_named_record& record) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_[handle].records[id] = record.text ? record.text : "";
  return {0};
}

api_result api_state::unregister_record(std::uint64_t handle, std::int32_t id,
                                        const inferium_units_named_record&) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  return {data_[handle].records.erase(id) ? 0 : api_unknown_name};
}

api_result api_state::query(std::uint64_t handle, std::int32_t id) {
  if (id == 0) return {api_unknown_name};
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto it = data_.find(handle);
  return {it != data_.end() && it->second.enabled.count(id) ? 1 : 0};
}

std::int64_t api_state::submission_count(std::uint64_t handle) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto it = data_.find(handle);
  return it == data_.end() ? 0 : static_cast<std::int64_t>(it->second.submissions.size());
}

std::vector<std::pair<std::int32_t, std::string>> api_state::pairs_of(std::uint64_t handle) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  return data_[handle].pairs;
}

std::string api_state::value_name(std::uint64_t handle, std::int32_t id) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto& values = data_[handle].values;
  auto it = values.find(id);
  return it == values.end() ? std::string() : it->second.first;
}

std::string api_state::record_text(std::uint64_t handle, std::int32_t id) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  auto& records = data_[handle].records;
  auto it = records.find(id);
  return it == records.end() ? std::string() : it->second;
}

}  // namespace inferium::units
