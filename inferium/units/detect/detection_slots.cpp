/*
 * Reads slot values with a neutral fallback for a null handle, and ties declared slot names to an
 * instance's handles. The binder splits its name list when constructed and fills the handles
 * later, when a context is available, pairing names and handles by position. Names in the context
 * that no handle claimed are logged as a warning and do not fail the binding.
 */
#include "inferium/units/detect/detection_slots.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "inferium/core/hashing.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace detect_slots {

bool flag(const slot_handle& slot) { return slot && slot->as_int64() != 0; }
std::int32_t int32(const slot_handle& slot) { return slot ? slot->as_int32() : 0; }
std::uint32_t uint32(const slot_handle& slot) {
  // Going through 64 bits keeps values above the signed 32-bit range: 3000000000 arrives intact,
  // while -1 wraps to 4294967295.
  return slot ? static_cast<std::uint32_t>(slot->as_int64()) : 0u;
}
// A finite value beyond the float range becomes an infinity of its sign instead of an undefined
// conversion.
float real32(const slot_handle& slot) {
  // NaN passes both comparisons below and stays NaN in the conversion.
  const double value = slot ? slot->as_double() : 0.0;
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}
double real64(const slot_handle& slot) { return slot ? slot->as_double() : 0.0; }
std::string text(const slot_handle& slot) { return slot ? slot->as_text() : std::string(); }

std::vector<double> doubles(const slot_handle& slot) {
  const std::vector<double>* values = slot ? slot->values() : nullptr;
  return values ? *values : std::vector<double>();
}

std::vector<double>* array(const slot_handle& slot) { return slot ? slot->values() : nullptr; }

// The slot does not keep its port alive, so the result is also null once the port is gone.
std::shared_ptr<unit_port> port(const slot_handle& slot) { return slot ? slot->port().lock() : nullptr; }

}  // namespace detect_slots

namespace {

struct name_hash {
  std::size_t operator()(const std::string& name) const {
    return static_cast<std::size_t>(core::fnv1a_64(std::string_view(name)));
  }
};

std::string trimmed_piece(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of(' ');
  // A piece of spaces alone, or an empty one, is returned as it is; substr would throw for a start
  // of npos.
  if (first == std::string_view::npos) return std::string(piece);
  const std::size_t last = piece.find_last_not_of(' ');
  return std::string(piece.substr(first, last - first + 1));
}

}  // namespace

declared_slot_binder::declared_slot_binder(std::string_view names,
                                           std::initializer_list<slot_handle*> members)
    : members_(members) {
  // "a, b" gives "a" and "b". An empty piece between two commas is kept, so later names hold their
  // position, but a comma at the very end adds no name. The binder stores pointers to the handles,
  // which must therefore stay alive and in place until binding.
  std::size_t start = 0;
  while (start < names.size()) {
    const std::size_t comma = names.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? names.size() : comma;
    names_.push_back(trimmed_piece(names.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

unit_run_status declared_slot_binder::bind_declared_slots(unit_context& context, std::string_view tag,
                                                          std::string_view warning) {
  // Starts with every input and output name of the context; each bound name is removed, so what
  // remains was never declared.
  std::unordered_set<std::string, name_hash> unclaimed(8);
  unclaimed.max_load_factor(1.0f);
  for (std::string& name : context.input_names()) unclaimed.insert(std::move(name));
  for (std::string& name : context.output_names()) unclaimed.insert(std::move(name));
  // Stops at the shorter list, so a surplus name or handle is left unbound.
  for (std::size_t i = 0; i < names_.size() && i < members_.size(); ++i) {
    *members_[i] = context.entry(names_[i]);
    unclaimed.erase(names_[i]);
  }
  // The lists serve one binding only; a second call would fill no handles.
  names_.clear();
  members_.clear();
  if (!unclaimed.empty() && unit_log_min_level() <= 3) {
    log_at(3, tag, "{}", warning);
    log_at(3, tag, "{}", fmt::join(unclaimed, ","));
  }
  return 0;
}

}  // namespace inferium::units
