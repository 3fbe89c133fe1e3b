#include "inferium/gfx/device_runtime_error.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::gfx {
namespace {

// A scripted runtime: the query returns a value and a status, the setting entry records calls.
struct scripted_runtime {
  // Plain function pointers carry no object with them, so the script and the records have to be
  // static.
  static inline std::int32_t query_status = 0;
  static inline std::uint32_t query_value = 0;
  static inline std::vector<std::int32_t> set_statuses;
  static inline std::vector<std::uint32_t> set_calls;
  static inline std::int64_t seen[3] = {0, 0, 0};

  static std::int32_t query(std::uint32_t* result, std::int64_t a, std::int64_t b, std::int64_t c) {
    seen[0] = a;
    seen[1] = b;
    seen[2] = c;
    *result = query_value;
    return query_status;
  }
  static std::int32_t set(std::uint32_t value) {
    // The index is taken before the call is recorded, so the first call reads set_statuses[0].
    // With {0, -30} the first call succeeds and the second returns -30; calls past the end of the
    // list succeed. A failing call is recorded too, which the call counts below depend on.
    const std::size_t i = set_calls.size();
    set_calls.push_back(value);
    return i < set_statuses.size() ? set_statuses[i] : 0;
  }
  static void reset(std::int32_t qs, std::uint32_t qv, std::vector<std::int32_t> ss) {
    query_status = qs;
    query_value = qv;
    set_statuses = std::move(ss);
    set_calls.clear();
  }
};

const device_runtime_entries entries{&scripted_runtime::query, &scripted_runtime::set};

TEST(GfxDeviceRuntime, QueryPassesArgumentsAndReturnsValue) {
  scripted_runtime::reset(0, 77, {});
  EXPECT_EQ(query_device_runtime_value(entries, 1, -2, 3), 77u);
  EXPECT_EQ(scripted_runtime::seen[0], 1);
  EXPECT_EQ(scripted_runtime::seen[1], -2);
  EXPECT_EQ(scripted_runtime::seen[2], 3);
}

TEST(GfxDeviceRuntime, ResetSetsZeroThenRestores) {
  scripted_runtime::reset(0, 9, {});
  reset_and_restore_device_runtime(entries, 0, 0, 0);
  // The order matters: zero first, then the 9 that the query returned.
  EXPECT_EQ(scripted_runtime::set_calls, (std::vector<std::uint32_t>{0, 9}));
}

TEST(GfxDeviceRuntime, FailuresCarryStatusAndCallName) {
  struct row {
    std::int32_t query_status;
    std::vector<std::int32_t> set_statuses;
    std::int32_t expected_status;
    const char* expected_text;
    std::size_t expected_set_calls;
  };
  // One row for each place the sequence can break. A failed query means nothing is set, a failed
  // first setting means no restore is tried, and a failed restore is reported after both calls.
  const row rows[] = {
      {-5, {}, -5, runtime_query_text, 0},
      {0, {3}, 3, runtime_setting_text, 1},
      {0, {0, -30}, -30, runtime_setting_text, 2},
  };
  for (const row& r : rows) {
    scripted_runtime::reset(r.query_status, 4, r.set_statuses);
    try {
      reset_and_restore_device_runtime(entries, 0, 0, 0);
      ADD_FAILURE() << "no error for status " << r.expected_status;
    } catch (const device_runtime_error& e) {
      EXPECT_EQ(e.status(), r.expected_status);
      EXPECT_STREQ(e.what(), r.expected_text);
      // Exceptions are copied as they travel, so a copy has to keep both the status and the text.
      const device_runtime_error copy = e;
      EXPECT_EQ(copy.status(), r.expected_status);
      EXPECT_EQ(copy.text(), r.expected_text);
    }
    EXPECT_EQ(scripted_runtime::set_calls.size(), r.expected_set_calls);
  }
}

TEST(GfxDeviceRuntime, MissingEntriesAreCheckFailures) {
  EXPECT_THROW(query_device_runtime_value(device_runtime_entries{}, 0, 0, 0), core::check_failure_error);
  scripted_runtime::reset(0, 1, {});
  // Here the query works and only the setting entry is null, so each of the two pointers has to be
  // checked.
  EXPECT_THROW(
      reset_and_restore_device_runtime(device_runtime_entries{&scripted_runtime::query, nullptr}, 0, 0, 0),
      core::check_failure_error);
}

}  // namespace
}  // namespace inferium::gfx
