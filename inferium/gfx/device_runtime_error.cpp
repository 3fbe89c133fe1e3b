/*
 * Calls the device runtime through a table of two function pointers, checking each pointer before
 * its first use and turning a non-zero status into an exception.
 */
#include "inferium/gfx/device_runtime_error.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

// device_runtime_error keeps only the pointer, so its text must outlive the error; string literals
// do.
const char* const runtime_query_text = "device runtime value query failed";
const char* const runtime_setting_text = "device runtime value setting failed";

std::uint32_t query_device_runtime_value(const device_runtime_entries& entries, std::int64_t a,
                                         std::int64_t b, std::int64_t c) {
  INFERIUM_CHECK(entries.query != nullptr, "The device runtime has no value query entry");
  std::uint32_t result = 0;
  const std::int32_t status = entries.query(&result, a, b, c);
  if (status != 0) throw device_runtime_error(status, runtime_query_text);
  return result;
}

void reset_and_restore_device_runtime(const device_runtime_entries& entries, std::int64_t a, std::int64_t b,
                                      std::int64_t c) {
  // The query runs before any set call, so a missing or failing query throws with the runtime's
  // value not yet touched.
  const std::uint32_t value = query_device_runtime_value(entries, a, b, c);
  INFERIUM_CHECK(entries.set != nullptr, "The device runtime has no value setting entry");
  std::int32_t status = entries.set(0);
  if (status != 0) throw device_runtime_error(status, runtime_setting_text);
  status = entries.set(value);
  if (status != 0) throw device_runtime_error(status, runtime_setting_text);
}

}  // namespace inferium::gfx
