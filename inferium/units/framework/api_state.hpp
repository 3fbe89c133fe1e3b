#pragma once
// The process-wide state that the C entry points reach: per caller handle, a selected name, a set
// of enabled names, 24-byte values and texts by name, name pairs and submitted records, and the
// handle's failure count.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/units/framework/unit_entry_points.h"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// One entry of a pair chain: the ids of both names and copies of both texts.
struct pair_chain_entry {
  const pair_chain_entry* next = nullptr;
  std::int32_t first_id = 0;
  std::string first_text;
  std::int32_t second_id = 0;
  std::string second_text;
};

inline constexpr std::size_t pair_chain_capacity = 10;

// Statuses of the state's operations.
inline constexpr unit_run_status api_unknown_name = -1;
inline constexpr unit_run_status api_not_enabled = -2;
inline constexpr unit_run_status api_nothing_selected = -3;

struct api_result {
  unit_run_status status = 0;
};

class api_state {
 public:
  api_result select(std::uint64_t handle, std::int32_t id);
  api_result enable(std::uint64_t handle, std::int32_t id);
  api_result disable(std::uint64_t handle, std::int32_t id);
  api_result forget(std::uint64_t handle, std::int32_t id);
  api_result set_value(std::uint64_t handle, const inferium_units_value& value, std::int32_t id,
                       const std::string& canonical);
  api_result set_pairs(std::uint64_t handle, pair_chain_entry first);
  api_result add_pairs(std::uint64_t handle, pair_chain_entry first);
  api_result submit(std::uint64_t handle, const inferium_units_submit_record& first,
                    const inferium_units_submit_record& second);
  api_result register_record(std::uint64_t handle, std::int32_t id,
                             const inferium_units_named_record& record);
  api_result unregister_record(std::uint64_t handle, std::int32_t id,
                               const inferium_units_named_record& record);
  // 1 when the handle has the name enabled, 0 when not.
  api_result query(std::uint64_t handle, std::int32_t id);
  std::int64_t submission_count(std::uint64_t handle);

  // The handle's failure count (created with 0 on first sight). The map is guarded by a mutex:
  // entry points may see a new handle on several threads at once.
  std::atomic<std::int64_t>& failure_count(std::uint64_t handle);

  // For the host and tests: what a handle holds.
  std::vector<std::pair<std::int32_t, std::string>> pairs_of(std::uint64_t handle);
  std::string value_name(std::uint64_t handle, std::int32_t id);
  std::string record_text(std::uint64_t handle, std::int32_t id);

 private:
  struct handle_data {
    std::int32_t selected = 0;
    std::set<std::int32_t> enabled;
    std::map<std::int32_t, std::pair<std::string, inferium_units_value>> values;
    std::vector<std::pair<std::int32_t, std::string>> pairs;
    std::map<std::int32_t, std::string> records;
    std::vector<std::array<inferium_units_submit_record, 2>> submissions;
  };
  api_result store_pairs(std::uint64_t handle, const pair_chain_entry& first, bool replace);

  std::mutex counts_mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::atomic<std::int64_t>>> handle_failure_counts_;
  std::mutex data_mutex_;
  std::unordered_map<std::uint64_t, handle_data> data_;
};

api_state& api_state_instance();

}  // namespace inferium::units
