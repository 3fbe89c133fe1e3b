#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inferium/units/framework/unit_entry_points.hpp"
#include "platform/unit_support/support_services.hpp"

namespace inferium::units {
namespace {

using unit_support::support_services_instance;

class entry_points : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& services = support_services_instance();
    services.clear_names();
    services.add_name("Alpha");
    services.add_name("Beta");
    saved_sink_ =
        services.set_log_sink([this](std::int32_t level, const std::string&, const std::string& text) {
          lines_.push_back(std::to_string(level) + " " + text);
        });
    saved_level_ = services.log_min_level.load();
    services.log_min_level.store(1);
  }
  void TearDown() override {
    auto& services = support_services_instance();
    services.set_log_sink(saved_sink_);
    services.log_min_level.store(saved_level_);
    services.clear_names();
  }
  static std::uint64_t fresh_handle() {
    static std::uint64_t next = 0x1000;
    return ++next;
  }
  std::vector<std::string> lines_;
  unit_support::log_sink saved_sink_;
  std::int32_t saved_level_ = 0;
};

inferium_units_submit_record record_of(std::uint8_t fill) {
  inferium_units_submit_record r;
  std::memset(r.bytes, fill, sizeof r.bytes);
  return r;
}

TEST_F(entry_points, records_have_their_fixed_sizes) {
  EXPECT_EQ(sizeof(inferium_units_value), 24u);
  EXPECT_EQ(sizeof(inferium_units_submit_record), 72u);
}

TEST_F(entry_points, names_resolve_case_insensitively_and_unknown_names_reach_the_state_as_id_zero) {
  const std::uint64_t h = fresh_handle();
  EXPECT_EQ(inferium_units_enable(h, "alpha"), 0);
  EXPECT_EQ(inferium_units_query(h, "ALPHA"), 1);
  EXPECT_EQ(inferium_units_query(h, "Beta"), 0);
  EXPECT_EQ(inferium_units_enable(h, "Gamma"), api_unknown_name);
  EXPECT_EQ(inferium_units_query(h, "Gamma"), api_unknown_name);
  EXPECT_EQ(inferium_units_select(h, nullptr), api_unknown_name);
  EXPECT_EQ(inferium_units_disable(h, "Beta"), api_not_enabled);
  EXPECT_EQ(inferium_units_disable(h, "Alpha"), 0);
  EXPECT_EQ(inferium_units_forget(h, "Alpha"), 0);
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 3);
  EXPECT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "4 entry point enable failed");
}

TEST_F(entry_points, six_failures_cut_a_handle_off_submissions_until_a_value_is_set) {
  const std::uint64_t h = fresh_handle();
  const auto a = record_of(1), b = record_of(2);
  // Nothing is selected yet: the submission fails and counts.
  EXPECT_EQ(inferium_units_submit(h, &a, &b), 0);
  ASSERT_EQ(inferium_units_select(h, "Alpha"), 0);
  EXPECT_EQ(inferium_units_submit(h, &a, &b), 1);
  for (int i = 0; i < 5; ++i) EXPECT_LT(inferium_units_select(h, "nobody"), 0);
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 6);
  lines_.clear();
  EXPECT_EQ(inferium_units_submit(h, &a, &b), 0);
  EXPECT_EQ(inferium_units_submission_count(h), 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "4 submission refused after 6 failures of handle " + std::to_string(h));
  // A refused value (an unknown name, no value at all) leaves the handle cut off.
  inferium_units_value value{};
  value.bytes[0] = 7;
  EXPECT_EQ(inferium_units_set_value(h, "Nobody", &value), api_unknown_name);
  EXPECT_EQ(inferium_units_set_value(h, "Alpha", nullptr), api_unknown_name);
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 6);
  EXPECT_EQ(inferium_units_submit(h, &a, &b), 0);
  EXPECT_EQ(inferium_units_submission_count(h), 1);
  // A value that is taken makes the handle callable again.
  EXPECT_EQ(inferium_units_set_value(h, "beta", &value), 0);
  EXPECT_EQ(api_state_instance().value_name(h, 2), "Beta");
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 0);
  EXPECT_EQ(inferium_units_submit(h, &a, &b), 1);
  EXPECT_EQ(inferium_units_submission_count(h), 2);
}

TEST_F(entry_points, pair_chains_are_copied_and_more_than_ten_links_are_refused) {
  const std::uint64_t h = fresh_handle();
  std::vector<inferium_units_pair_record> records(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 11; ++i) texts.push_back("t" + std::to_string(i));
  for (int i = 0; i < 11; ++i) {
    records[i] = {i + 1 < 11 ? &records[i + 1] : nullptr, "alpha", texts[i].c_str(), "beta", "x"};
  }
  struct row {
    int links;
    std::int32_t expected;
    std::size_t stored;
  };
  const row rows[] = {{1, 0, 2}, {10, 0, 20}, {11, INFERIUM_UNITS_CHAIN_TOO_LONG, 20}};
  for (const row& r : rows) {
    records[r.links - 1].next = nullptr;
    EXPECT_EQ(inferium_units_set_pairs(h, &records[0]), r.expected) << r.links;
    EXPECT_EQ(api_state_instance().pairs_of(h).size(), r.stored) << r.links;
    if (r.links < 11) records[r.links - 1].next = &records[r.links];
  }
  auto pairs = api_state_instance().pairs_of(h);
  EXPECT_EQ(pairs[0], (std::pair<std::int32_t, std::string>{1, "t0"}));
  EXPECT_EQ(pairs[19], (std::pair<std::int32_t, std::string>{2, "x"}));
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 1);
  // An unknown name in a link fails the operation.
  inferium_units_pair_record bad{nullptr, "alpha", "a", "gamma", "b"};
  EXPECT_EQ(inferium_units_add_pairs(h, &bad), api_unknown_name);
  EXPECT_EQ(inferium_units_set_pairs(h, nullptr), api_unknown_name);
}

TEST_F(entry_points, records_register_with_a_log_line_and_failures_are_not_counted) {
  const std::uint64_t h = fresh_handle();
  inferium_units_named_record record{"payload", "Beta"};
  EXPECT_EQ(inferium_units_register_record(h, &record), 0);
  EXPECT_EQ(api_state_instance().record_text(h, 2), "payload");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "1 handle " + std::to_string(h) + " registered Beta: payload");
  inferium_units_named_record unknown{"x", "zeta"};
  EXPECT_LT(inferium_units_register_record(h, &unknown), 0);
  EXPECT_EQ(inferium_units_unregister_record(h, &record), 0);
  EXPECT_LT(inferium_units_unregister_record(h, &record), 0);
  EXPECT_EQ(api_state_instance().failure_count(h).load(), 0);
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(entry_points, list_names_gives_the_whole_list_to_a_caller_that_asks_for_its_length_first) {
  support_services_instance().add_name("Gamma_Delta");
  const std::string expected = "Alpha,Beta,Gamma_Delta";
  // First call: no buffer, only the length.
  std::uint64_t length = 12345;
  ASSERT_EQ(inferium_units_list_names(nullptr, &length), 0);
  ASSERT_EQ(length, expected.size());
  // Second call: a buffer of exactly that length, the same variable passed back.
  std::vector<char> buffer(length);
  EXPECT_EQ(inferium_units_list_names(buffer.data(), &length), 0);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
}

TEST_F(entry_points, list_names_reports_the_length_and_never_writes_past_the_capacity) {
  std::uint64_t length = 0;
  EXPECT_EQ(inferium_units_list_names(nullptr, &length), 0);
  EXPECT_EQ(length, 10u);  // "Alpha,Beta"
  std::string buffer(16, '#');
  length = buffer.size();
  EXPECT_EQ(inferium_units_list_names(buffer.data(), &length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(buffer, "Alpha,Beta######");
  // The table grew after the length was asked for: only the capacity is written.
  support_services_instance().add_name("Gamma");
  std::string small(10, '#');
  std::string guarded = small + "GUARD";
  length = 10;
  EXPECT_EQ(inferium_units_list_names(guarded.data(), &length), INFERIUM_UNITS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(guarded, "Alpha,BetaGUARD");
  EXPECT_LT(inferium_units_list_names(guarded.data(), nullptr), 0);
  support_services_instance().clear_names();
  length = 5;
  EXPECT_EQ(inferium_units_list_names(guarded.data(), &length), 0);
  EXPECT_EQ(length, 0u);
}

TEST_F(entry_points, version_texts_split_at_dots_and_parse_like_strtol) {
  std::int32_t major = -1, minor = -1, patch = -1;
  inferium_units_get_version(&major, &minor, &patch);
  EXPECT_EQ(major, 2026);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(patch, 0);
  inferium_units_get_version(nullptr, &minor, nullptr);
  struct row {
    const char* text;
    std::int32_t parts[3];
  };
  const row rows[] = {{"3.4", {3, 4, 0}},   {" 7.-2.x", {7, -2, 0}},
                      {"", {0, 0, 0}},      {"1.2.3.4", {1, 2, 3}},
                      {"+5..9", {5, 0, 9}}, {"99999999999.1.1", {2147483647, 1, 1}}};
  for (const row& r : rows) {
    std::int32_t got[3] = {-1, -1, -1};
    parse_version_text(r.text, &got[0], &got[1], &got[2]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i], r.parts[i]) << r.text << " part " << i;
    }
  }
}

TEST_F(entry_points, code_texts_exist_for_zero_to_nine_only) {
  std::vector<std::string> seen;
  for (std::int32_t code = 0; code < 10; ++code) {
    const char* text = inferium_units_code_text(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end());
    seen.emplace_back(text);
  }
  for (std::int32_t code : {-1, 10, 1000}) EXPECT_EQ(inferium_units_code_text(code), nullptr) << code;
}

TEST_F(entry_points, first_sight_of_handles_on_many_threads_keeps_every_count) {
  support_services_instance().log_min_level.store(5);
  const std::uint64_t base = fresh_handle() * 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([base] {
      for (std::uint64_t h = 0; h < 200; ++h) (void)inferium_units_select(base + h, "nobody");
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint64_t h = 0; h < 200; ++h)
    ASSERT_EQ(api_state_instance().failure_count(base + h).load(), 8) << h;
}

}  // namespace
}  // namespace inferium::units
