#pragma once
// Values that the forwarding plugin exchanges through any_value: the 16-byte identity of a
// physical device, the logical device index, and supported-property name lists.

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "inferium/core/any_holder.hpp"
#include "inferium/core/any_value.hpp"

namespace inferium::host {

struct device_identity {
  std::array<std::uint8_t, 16> bytes{};
  // Byte-wise, the first byte most significant.
  friend auto operator<=>(const device_identity&, const device_identity&) = default;
};

// 32 lowercase hexadecimal digits; the stream's own format settings are left untouched.
void write_device_identity(std::ostream& out, const device_identity& identity);
// 16 tokens of at most two hexadecimal digits (white space before each skipped); a token that
// is not hexadecimal gives the byte 0.
void read_device_identity(std::istream& in, device_identity& identity);

std::shared_ptr<core::any_impl> make_any_holder_device_identity(const device_identity& identity);
std::shared_ptr<core::any_impl> make_any_holder_uint64(std::uint64_t index);
std::shared_ptr<core::any_impl> make_any_holder_property_name_list(
    const std::vector<core::property_name_entry>& list);
std::shared_ptr<core::any_impl> make_any_holder_property_name_list_moved(
    std::vector<core::property_name_entry>& list);

const device_identity& any_as_device_identity(const core::any_value& value);
const std::uint64_t& any_as_uint64(const core::any_value& value);

}  // namespace inferium::host

namespace inferium::core {

// Identities print and read as hexadecimal; comparing two held identities is refused.
template <>
struct value_traits<host::device_identity> {
  static constexpr bool readable = true;
  static void print(std::ostream& out, const host::device_identity& value) {
    host::write_device_identity(out, value);
  }
  static void read(std::istream& in, host::device_identity& value) { host::read_device_identity(in, value); }
  static bool equal(const host::device_identity& a, const host::device_identity& b) {
    raise_value_conversion_error(&a, &b);
  }
};

}  // namespace inferium::core
