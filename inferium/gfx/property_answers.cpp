/*
 * Publishes which properties the plugin knows and answers those that a device description record
 * can settle alone. The lists are built once on first use and handed out as copies; the attribute
 * stored beside each name is what the support check later reads to tell read-write entries from
 * the rest. The answering function compares the name with one key after another and formats texts
 * such as the version or full name on demand. Apart from the lists there is no shared state, so
 * the calls need no order.
 */
#include "inferium/gfx/property_answers.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

namespace {

// Pins the length of each key at compile time: an edit that adds or drops a letter stops the build
// here, while one that keeps the length passes unnoticed.
static_assert(keys::supported_properties.size() == 20 && keys::available_devices.size() == 17 &&
              keys::request_count_span.size() == 30 && keys::stream_count_span.size() == 17 &&
              keys::optimal_batch.size() == 18 && keys::batch_limit.size() == 14 &&
              keys::description.size() == 19 && keys::full_name.size() == 16 && keys::uuid.size() == 11 &&
              keys::luid.size() == 11 && keys::device_kind.size() == 11 && keys::type_rates.size() == 11 &&
              keys::capabilities.size() == 25 && keys::memory_capacity.size() == 25 &&
              keys::version.size() == 17 && keys::code32.size() == 25 &&
              keys::memory_statistics.size() == 21);
static_assert(keys::profiling.size() == 10 && keys::infer_priority.size() == 14 &&
              keys::host_task_priority.size() == 22 && keys::queue_priority.size() == 18 &&
              keys::queue_throttle.size() == 18 && keys::loop_unrolling.size() == 28 &&
              keys::winograd_off.size() == 25 && keys::precision_hint.size() == 32 &&
              keys::cache_dir.size() == 9 && keys::cache_mode.size() == 10 &&
              keys::performance_mode.size() == 16 && keys::request_count_hint.size() == 19 &&
              keys::execution_mode.size() == 23 && keys::concurrency.size() == 11 &&
              keys::inference_profiling.size() == 29 && keys::quant_group_size.size() == 24 &&
              keys::kv_cache_precision.size() == 18 && keys::device_id.size() == 9 &&
              keys::distribution_policy.size() == 31 && keys::activation_scale.size() == 24 &&
              keys::compute_type.size() == 12);
// The driver version, description file, model and memory limit keys are pinned here too, though
// none of the three lists holds them, so require_supported_property fails for them.
static_assert(keys::caching_properties.size() == 18 && keys::device_index.size() == 16 &&
              keys::device_binds.size() == 24 && keys::configuration_text.size() == 33 &&
              keys::compatibility.size() == 43 && keys::query_ratio.size() == 17 &&
              keys::context_share.size() == 17 && keys::runtime_version.size() == 14 &&
              keys::description_file.size() == 11 && keys::model.size() == 9 &&
              keys::memory_limit.size() == 25);

// The result points into the caller's list and is valid only while that list lives; null means no
// entry has the name. With duplicates the first one wins.
const core::property_name_entry* find_entry(const std::vector<core::property_name_entry>& list,
                                            std::string_view name) {
  for (const auto& e : list) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Copies the view into a string, so the entry owns its name. Attribute 1 marks a read-write
// property; require_supported_property treats other values alike.
core::property_name_entry entry(std::string_view name, std::uint64_t attribute) {
  return core::property_name_entry{std::string(name), attribute};
}

}  // namespace

std::vector<core::property_name_entry> supported_property_list() {
  // The initializer runs once, on the first call, and the language makes that step thread-safe.
  // Callers get a copy and can change it without touching the shared list.
  static const std::vector<core::property_name_entry> list = [] {
    std::vector<core::property_name_entry> l;
    for (std::string_view k :
         {keys::supported_properties, keys::available_devices, keys::request_count_span,
          keys::stream_count_span, keys::optimal_batch, keys::batch_limit, keys::description, keys::full_name,
          keys::uuid, keys::luid, keys::device_kind, keys::type_rates, keys::capabilities,
          keys::memory_capacity, keys::version, keys::code32, keys::memory_statistics}) {
      l.push_back(entry(k, 0));
    }
    for (std::string_view k :
         {keys::profiling,          keys::infer_priority, keys::host_task_priority,  keys::queue_priority,
          keys::queue_throttle,     keys::loop_unrolling, keys::winograd_off,        keys::precision_hint,
          keys::cache_dir,          keys::cache_mode,     keys::performance_mode,    keys::request_count_hint,
          keys::execution_mode,     keys::concurrency,    keys::inference_profiling, keys::quant_group_size,
          keys::kv_cache_precision, keys::device_id,      keys::distribution_policy, keys::activation_scale,
          keys::compute_type}) {
      l.push_back(entry(k, 1));
    }
    return l;
  }();
  return list;
}

// These names also stand in the supported list with the same attributes, so an attribute changed
// there has to change here as well to keep the two lists in agreement.
std::vector<core::property_name_entry> caching_property_list() {
  static const std::vector<core::property_name_entry> list = {
      entry(keys::description, 0),      entry(keys::code32, 0),
      entry(keys::quant_group_size, 1), entry(keys::request_count_hint, 1),
      entry(keys::performance_mode, 1), entry(keys::distribution_policy, 1),
      entry(keys::activation_scale, 1)};
  return list;
}

std::vector<core::property_name_entry> internal_property_list() {
  // The device index carries attribute 2, which is neither 0 nor 1; the support check tests only
  // for 1 and so answers true for it, as for the entries with 0.
  static const std::vector<core::property_name_entry> list = {
      entry(keys::caching_properties, 0), entry(keys::device_index, 2),  entry(keys::device_binds, 1),
      entry(keys::configuration_text, 0), entry(keys::compatibility, 0), entry(keys::query_ratio, 1),
      entry(keys::context_share, 0)};
  return list;
}

std::vector<std::string> device_capability_list(const device_info_record& info) {
  // These two are reported for every device, whatever its flags.
  std::vector<std::string> list{"FP32", "BIN"};
  if (info.flags16[0] != 0) list.emplace_back("FP16");
  // Flag 13 counts twice: on its own it adds both INT8 and HW_MATRIX_MUL, while flag 12 on its own
  // adds only INT8.
  if (info.flags16[12] != 0 || info.flags16[13] != 0) list.emplace_back("INT8");
  if (info.flags16[13] != 0) list.emplace_back("HW_MATRIX_MUL");
  list.emplace_back(dispatcher::export_import_capability);
  return list;
}

// The search runs on lower-cased copies but the cut is made in the original, so the result keeps
// its letter case. With "Card GFX90" and "gfx" the match is at 5, the blank at 4 goes too, and
// "Card" is left.
std::string cut_name_before_word(const std::string& name, const std::string& word, bool case_sensitive) {
  std::string haystack = name;
  std::string needle = word;
  if (!case_sensitive) {
    const auto lower = [](std::string& t) {
      // Lower-casing byte by byte keeps the length, so a position found in the copy also fits the
      // original name. The cast to unsigned char is needed because std::tolower is undefined for
      // negative values other than EOF.
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(haystack);
    lower(needle);
  }
  const std::size_t p = haystack.rfind(needle);
  if (p == std::string::npos) return name;
  // Must come before the look at name[p - 1], which would otherwise index before the start of the
  // name.
  if (p == 0) return std::string();
  const bool blank_before = std::isspace(static_cast<unsigned char>(name[p - 1])) != 0;
  // Just one blank is removed; further blanks before it stay in the result.
  return name.substr(0, blank_before ? p - 1 : p);
}

std::string device_version_text(const device_info_record& info) {
  if (info.version_major == 0 && info.version_minor == 0 && info.version_patch == 0) {
    return std::string(version_unknown_text);
  }
  std::ostringstream out;
  // The minor and patch numbers are 8-bit and a stream would print them as characters; the casts
  // make them numbers, so 10, 3 and 1 give "10.3.1".
  out << info.version_major << version_separator << static_cast<unsigned>(info.version_minor)
      << version_separator << static_cast<unsigned>(info.version_patch);
  return out.str();
}

std::string device_description_text(const device_info_record& info) {
  std::ostringstream out;
  // std::hex stays in force on the stream until it is reset; without std::dec a major version of
  // 10 would come out as "a".
  out << "GFX: vendor 0x" << std::hex << info.hex_id << std::dec << ", ";
  if (info.version_major != 0 || info.version_minor != 0) {
    out << "architecture " << info.version_major << version_separator
        << static_cast<unsigned>(info.version_minor) << version_separator
        << static_cast<unsigned>(info.version_patch);
  } else {
    out << info.name;
  }
  return out.str();
}

std::string device_full_name(const device_info_record& info) {
  // Device type 1 is the integrated kind and any other value counts as discrete: "Card gfx90" with
  // type 1 becomes "Card (iGFX)".
  return cut_name_before_word(info.name, "gfx", false) + " (" + (info.device_type == 1 ? "iGFX" : "dGFX") +
         ")";
}

bool require_supported_property(std::string_view name) {
  // The braced list holds copies of the three lists for the whole loop, so the pointer found in
  // one of them is still good when its attribute is read.
  for (const auto& list : {supported_property_list(), internal_property_list(), caching_property_list()}) {
    const auto* found = find_entry(list, name);
    // True means known but not read-write, so a false result is still a supported name; an unknown
    // name never returns normally.
    if (found != nullptr) return found->attribute != 1;
  }
  INFERIUM_CHECK(false, "Property ", name, " is not supported by the GFX device");
  return false;
}

// An empty value means the record cannot answer, not that the property is unknown: the available
// devices and the memory statistics, for example, are in the supported list yet fall through to
// the end.
core::any_value device_info_property(std::string_view name, const device_info_record& info) {
  if (name == keys::memory_capacity) return core::make_any_value<std::uint64_t>(info.memory_capacity());
  if (name == keys::device_kind) return core::make_any_value<bool>(info.device_type == 1);
  if (name == keys::code32) return core::make_any_value<std::uint32_t>(info.code32);
  if (name == keys::version) return core::make_any_value<std::string>(device_version_text(info));
  if (name == keys::uuid) return core::make_any_value(info.id16);
  if (name == keys::luid) return core::make_any_value<std::uint64_t>(info.size64);
  if (name == keys::full_name) return core::make_any_value<std::string>(device_full_name(info));
  if (name == keys::capabilities) return core::make_any_value(device_capability_list(info));
  if (name == keys::description) return core::make_any_value<std::string>(device_description_text(info));
  if (name == keys::request_count_span) return core::make_any_value(core::uint32_triple{1, 2, 1});
  // Only the first number depends on the device: 4 parallel units give {4, 1}, and a single unit
  // gives {2, 1}.
  if (name == keys::stream_count_span)
    return core::make_any_value(core::uint32_pair{device_stream_count(info), 1});
  return {};
}

// Counts of 1 and 2 both give 2, 8 gives 8, and 0 stays 0, so a caller that divides by the result
// or needs at least one stream has to handle zero itself.
std::uint32_t device_stream_count(const device_info_record& info) {
  if (info.parallel_units == 1) return 2;
  // A negative count from a faulty device description is no count at all.
  return info.parallel_units < 0 ? 0u : static_cast<std::uint32_t>(info.parallel_units);
}

}  // namespace inferium::gfx
