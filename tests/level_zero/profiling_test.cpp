/*
 * Checks how fixed-size layer records become profiling results and how pool and query objects use
 * the driver's profiling entry points. The conversion cases build records byte by byte and need no
 * driver. The fixture cases swap the entry table of the discovered device state for functions that
 * answer from one global, fake, which scripts the results and counts calls. SetUp resets that
 * global, so a case has to write its script in its own body, before the call it wants to
 * influence.
 */
#include "inferium/level_zero/profiling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

// Writes the least significant byte first whatever the host's byte order: 0x0102 at offset 320
// puts 0x02 at 320 and 0x01 at 321.
void put_u64(layer_record& record, std::size_t offset, uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays out one record of 368 bytes: name in bytes 0 to 255, type in 256 to 319, duration at 320
// and the three engine times at 344, 352 and 360. Bytes 328 to 343 stay zero. A name of 256 bytes
// or a type of 64 fills its field and leaves no terminator.
layer_record make_record(const std::string& name, const std::string& type, uint64_t duration, uint64_t a,
                         uint64_t b, uint64_t c) {
  layer_record record{};
  std::memcpy(record.data(), name.data(), std::min<std::size_t>(name.size(), 256));
  std::memcpy(record.data() + 256, type.data(), std::min<std::size_t>(type.size(), 64));
  put_u64(record, 320, duration);
  put_u64(record, 344, a);
  put_u64(record, 352, b);
  put_u64(record, 360, c);
  return record;
}

struct layer_case {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* title;
  uint64_t duration, a, b, c;
  int64_t real_us, cpu_us;
  std::string_view exec_type;
};

class layer_conversion : public ::testing::TestWithParam<layer_case> {};

TEST_P(layer_conversion, times_are_whole_microseconds_and_exec_type_follows_the_busy_engine) {
  const layer_case& c = GetParam();
  const auto out =
      profiling_records_from_layers({make_record("conv1", "Convolution", c.duration, c.a, c.b, c.c)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, profiling_status_executed);
  EXPECT_EQ(out[0].real_time_us, c.real_us);
  EXPECT_EQ(out[0].cpu_time_us, c.cpu_us);
  EXPECT_EQ(out[0].exec_type, c.exec_type);
  EXPECT_EQ(out[0].node_name, "conv1");
  EXPECT_EQ(out[0].node_type, "Convolution");
}

// Times are divided by 1000 and the rest is dropped: 12345 gives 12, 5000 + 1 + 3000 = 8001 gives
// 8, and 2500 gives 2. A single unit in b outranks the larger a and c, a nonzero a outranks c, and
// a record with no engine time at all is reported as kind c.
INSTANTIATE_TEST_SUITE_P(
    cases, layer_conversion,
    ::testing::Values(layer_case{"kind_a", 12345, 5000, 0, 3000, 12, 8, exec_type_kind_a},
                      layer_case{"kind_b_wins", 12345, 5000, 1, 3000, 12, 8, exec_type_kind_b},
                      layer_case{"only_c", 999, 0, 0, 2500, 0, 2, exec_type_kind_c},
                      layer_case{"idle", 0, 0, 0, 0, 0, 0, exec_type_kind_c}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(layer_conversion_texts, full_fields_without_terminator_stay_inside_their_field) {
  const std::string long_name(256, 'n');
  const std::string long_type(64, 't');
  layer_record record = make_record(long_name, long_type, 0, 0, 0, 0);
  // The byte is also the low byte of the duration, so reading past the 64 type bytes would add an
  // x to node_type.
  record[320] = 'x';  // the byte after the type field is not text
  const auto out = profiling_records_from_layers({record, make_record("b", "Add", 0, 0, 0, 0)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].node_name, long_name);
  EXPECT_EQ(out[0].node_type, long_type);
  EXPECT_EQ(out[1].node_name, "b");
}

// A scripted profiling extension: what the driver reports, and what it was asked.
struct fake_profiling_driver {
  // Size reported when no buffer is passed. It is kept apart from bytes.size() so that a case can
  // report a size that is not a whole number of records.
  uint32_t byte_count = 0;
  std::vector<uint8_t> bytes;
  // The major version is in the upper 16 bits and the minor in the lower 16, so this is 1.0 and
  // 0x00010005 is 1.5.
  uint32_t version = 0x00010000;
  ze_result_t query_create_result = ZE_RESULT_SUCCESS;
  ze_result_t pool_create_result = ZE_RESULT_SUCCESS;
  int data_calls = 0;
  int pool_destroys = 0;
  int query_destroys = 0;
};
// The entry points are plain function pointers without a user argument, so their script has to be
// reachable as a global.
fake_profiling_driver fake;
// Only the addresses are used, as non-null handles that differ between pool and query.
int pool_token = 0, query_token = 0;

ze_result_t ZE_APICALL fake_pool_create(ze_graph_handle_t, uint32_t, ze_graph_profiling_pool_handle_t* pool) {
  // A scripted failure returns before the handle is written, so the caller's handle keeps its
  // earlier value.
  if (fake.pool_create_result != ZE_RESULT_SUCCESS) return fake.pool_create_result;
  *pool = reinterpret_cast<ze_graph_profiling_pool_handle_t>(&pool_token);
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL fake_pool_destroy(ze_graph_profiling_pool_handle_t) {
  ++fake.pool_destroys;
  return ZE_RESULT_ERROR_UNKNOWN;  // ignored
}
ze_result_t ZE_APICALL fake_query_create(ze_graph_profiling_pool_handle_t, uint32_t,
                                         ze_graph_profiling_query_handle_t* query) {
  if (fake.query_create_result != ZE_RESULT_SUCCESS) return fake.query_create_result;
  *query = reinterpret_cast<ze_graph_profiling_query_handle_t>(&query_token);
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL fake_query_destroy(ze_graph_profiling_query_handle_t) {
  ++fake.query_destroys;
  return ZE_RESULT_SUCCESS;
}
// Answers both steps of a read: a null data pointer asks for the size, and a second call with a
// buffer copies the bytes.
ze_result_t ZE_APICALL fake_get_data(ze_graph_profiling_query_handle_t, ze_graph_profiling_type_t,
                                     uint32_t* size, uint8_t* data) {
  // Counted before the branch, so size requests count as well and 0 means the driver was not asked
  // at all.
  ++fake.data_calls;
  if (data == nullptr) {
    *size = fake.byte_count;
  } else {
    // Bounded by both sizes, so a script whose byte_count differs from bytes.size() neither
    // overruns the buffer nor reads past the scripted bytes.
    std::memcpy(data, fake.bytes.data(), std::min<std::size_t>(*size, fake.bytes.size()));
  }
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL fake_properties(ze_device_handle_t,
                                       ze_device_profiling_data_properties_t* properties) {
  properties->extensionVersion = fake.version;
  return ZE_RESULT_SUCCESS;
}

class profiling_objects : public testing::host_runtime_test {
 protected:
  void SetUp() override {
    testing::host_runtime_test::SetUp();
    fake = fake_profiling_driver{};
    state = discover_level_zero_devices();
    // The copy must be taken before the entries are replaced, because the state's record is
    // changed in place and TearDown writes this copy back.
    saved = *state->profiling_extension;
    state->profiling_extension->entries = ze_graph_profiling_dditable_ext_t{fake_pool_create,
                                                                            fake_pool_destroy,
                                                                            fake_query_create,
                                                                            fake_query_destroy,
                                                                            fake_get_data,
                                                                            fake_properties,
                                                                            nullptr};
  }
  void TearDown() override {
    *state->profiling_extension = saved;
    // Comes after the restore, which still goes through state, and before the base class teardown,
    // so the fixture holds no device state by then.
    state.reset();
    testing::host_runtime_test::TearDown();
  }
  profiling_query created_query() {
    profiling_pool pool{state, nullptr, 1, nullptr};
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(profiling_pool_create(pool));
    profiling_query query{state, 0, nullptr};
    profiling_query_create(query, pool.handle);
    return query;
  }
  // Joins the records without gaps and reports their total size; two records make 736 bytes.
  void report_layers(const std::vector<layer_record>& records) {
    fake.bytes.clear();
    for (const auto& r : records) fake.bytes.insert(fake.bytes.end(), r.begin(), r.end());
    fake.byte_count = static_cast<uint32_t>(fake.bytes.size());
  }
  std::shared_ptr<level_zero_device_state> state;
  profiling_extension_record saved;
};

TEST_F(profiling_objects, a_null_query_gives_empty_raw_data_and_layer_statistics_fail_before_any_call) {
  // Has a device state but a null handle: raw data treats that as empty, while layer statistics
  // throw.
  const profiling_query query{state, 0, nullptr};
  EXPECT_TRUE(profiling_query_raw_data(query).empty());
  try {
    profiling_query_layer_statistics(query);
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no profiling query"));
  }
  EXPECT_EQ(fake.data_calls, 0);
}

TEST_F(profiling_objects, layer_records_are_read_in_driver_order) {
  profiling_query query = created_query();
  report_layers(
      {make_record("first", "Relu", 4000, 1000, 0, 0), make_record("second", "Add", 2000, 0, 7000, 0)});
  // Expected values follow from the script: 4000 gives 4 real microseconds, and 7000 in b gives 7
  // engine microseconds and kind b.
  const auto out = profiling_query_layer_statistics(query);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].node_name, "first");
  EXPECT_EQ(out[0].real_time_us, 4);
  EXPECT_EQ(out[1].node_name, "second");
  EXPECT_EQ(out[1].cpu_time_us, 7);
  EXPECT_EQ(out[1].exec_type, exec_type_kind_b);
  profiling_query_release(query);
  EXPECT_EQ(fake.query_destroys, 1);
  // Release also lets go of the device state, besides destroying the handle once.
  EXPECT_EQ(query.state, nullptr);
}

TEST_F(profiling_objects, byte_counts_must_be_whole_records) {
  profiling_query query = created_query();
  // Zero bytes is a whole number of records, so it yields an empty list and no error.
  fake.byte_count = 0;
  EXPECT_TRUE(profiling_query_layer_records(query).empty());
  report_layers({layer_record{}, layer_record{}});
  EXPECT_EQ(fake.byte_count, 736u);
  EXPECT_EQ(profiling_query_layer_records(query).size(), 2u);
  // 700 lies between one record (368) and two (736); it must throw and not be rounded down to one
  // record.
  fake.byte_count = 700;
  EXPECT_THROW(profiling_query_layer_records(query), core::general_error);
}

TEST_F(profiling_objects, raw_data_has_exactly_the_reported_size) {
  profiling_query query = created_query();
  fake.bytes = {1, 2, 3, 4, 5};
  fake.byte_count = 5;
  EXPECT_EQ(profiling_query_raw_data(query), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(profiling_objects, only_major_version_one_is_read) {
  profiling_query query = created_query();
  fake.version = 0x00010005;
  EXPECT_NO_THROW(check_profiling_data_version(query));
  fake.version = 0x00020000;
  try {
    check_profiling_data_version(query);
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    // The message has to name both the supported version and the one the driver reported.
    EXPECT_THAT(e.what(), HasSubstr("1.0"));
    EXPECT_THAT(e.what(), HasSubstr("2.0"));
  }
}

TEST_F(profiling_objects, pool_failures_are_returned_and_query_failures_name_the_entry_point) {
  fake.pool_create_result = ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY;
  profiling_pool failed{state, nullptr, 1, nullptr};
  EXPECT_FALSE(profiling_pool_create(failed));
  // The failed create left the handle null, so release must not call the driver's destroy.
  profiling_pool_release(failed);
  EXPECT_EQ(fake.pool_destroys, 0);

  fake.pool_create_result = ZE_RESULT_SUCCESS;
  profiling_pool pool{state, nullptr, 1, nullptr};
  ASSERT_TRUE(profiling_pool_create(pool));
  fake.query_create_result = ZE_RESULT_ERROR_INVALID_ARGUMENT;
  profiling_query query{state, 0, nullptr};
  try {
    profiling_query_create(query, pool.handle);
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("pfnProfilingQueryCreate"));
  }
  profiling_pool_release(pool);  // the destroy failure is ignored
  EXPECT_EQ(fake.pool_destroys, 1);
  // The state is dropped even though the destroy call returned an error.
  EXPECT_EQ(pool.state, nullptr);
}

}  // namespace
}  // namespace inferium::level_zero
