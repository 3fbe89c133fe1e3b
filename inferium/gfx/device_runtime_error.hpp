#pragma once
// Guarded calls of the device runtime's two status-returning entries: a non-zero status becomes
// a device_runtime_error carrying the status and the name of the failed call.

#include <cstdint>
#include <exception>

namespace inferium::gfx {

class device_runtime_error : public std::exception {
 public:
  device_runtime_error(std::int32_t status, const char* text) : status_(status), text_(text) {}
  const char* what() const noexcept override { return text_; }
  std::int32_t status() const { return status_; }
  const char* text() const { return text_; }

 private:
  std::int32_t status_;
  const char* text_;
};

extern const char* const runtime_query_text;
extern const char* const runtime_setting_text;

// The two runtime entries the guarded calls reach.
struct device_runtime_entries {
  // Writes the queried value into `result`; returns a status (0 = success).
  std::int32_t (*query)(std::uint32_t* result, std::int64_t a, std::int64_t b, std::int64_t c) = nullptr;
  std::int32_t (*set)(std::uint32_t value) = nullptr;
};

std::uint32_t query_device_runtime_value(const device_runtime_entries& entries, std::int64_t a,
                                         std::int64_t b, std::int64_t c);
// Queries the value, sets 0, then sets the queried value back.
void reset_and_restore_device_runtime(const device_runtime_entries& entries, std::int64_t a, std::int64_t b,
                                      std::int64_t c);

}  // namespace inferium::gfx
