#include "inferium/units/framework/unit_messages.hpp"

#include <cmath>

namespace inferium::units {

void log_with_joined_texts(std::int32_t level, std::string_view tag, const char* format,
                           std::string_view separator, const std::vector<std::string>& texts) {
  log_with_values(level, tag, format, fmt::join(texts, separator));
}

double box_overlap(const double (&a)[4], const double (&b)[4]) {
  // On a tie the first box's value is taken; the area is the same either way.
  const double x1 = a[0] >= b[0] ? a[0] : b[0];
  const double y1 = a[1] >= b[1] ? a[1] : b[1];
  const double x2 = a[2] <= b[2] ? a[2] : b[2];
  const double y2 = a[3] <= b[3] ? a[3] : b[3];
  if (!(x1 < x2) || !(y1 < y2)) return 0.0;
  return (y2 - y1) * (x2 - x1);
}

void config_ints_from_doubles_via_int64(const slot_handle& slot, std::vector<std::int32_t>& out) {
  out.clear();
  const std::vector<double>* values = slot_value_doubles(slot);
  if (!values) return;
  out.reserve(values->size());
  for (double value : *values) {
    std::int64_t wide;
    if (std::isnan(value)) {
      wide = 0;
    } else if (value >= 9223372036854775808.0) {
      wide = INT64_MAX;
    } else if (value < -9223372036854775808.0) {
      wide = INT64_MIN;
    } else {
      wide = static_cast<std::int64_t>(value);
    }
    out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide))));
  }
}

void split_text_at(std::vector<std::string>& out, std::string_view text, char separator) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace inferium::units
