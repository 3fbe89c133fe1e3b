#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "inferium/units/framework/named_field_list.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"

namespace inferium::units {
namespace {

using unit_support::support_services_instance;

struct log_line {
  std::int32_t level;
  std::string tag;
  std::string text;
};

// Captures the support library's log lines at a given minimum level for one test.
class captured_log {
 public:
  explicit captured_log(std::int32_t min_level) {
    auto& services = support_services_instance();
    saved_level_ = services.log_min_level.load();
    services.log_min_level.store(min_level);
    saved_sink_ =
        services.set_log_sink([this](std::int32_t level, const std::string& tag, const std::string& text) {
          lines.push_back({level, tag, text});
        });
  }
  ~captured_log() {
    auto& services = support_services_instance();
    services.set_log_sink(saved_sink_);
    services.log_min_level.store(saved_level_);
  }
  std::vector<log_line> lines;

 private:
  std::int32_t saved_level_;
  unit_support::log_sink saved_sink_;
};

TEST(unit_support_installation, services_are_installed_when_the_library_is_loaded) {
  EXPECT_EQ(installed_unit_support_services(), &support_services_instance());
}

TEST(source_base_name, takes_the_name_after_the_last_slash_without_its_last_extension) {
  struct row {
    const char* path;
    const char* expected;
  };
  const row rows[] = {{"a/b.c.d", "b.c"}, {"x.y", "x"}, {"dir/name", "name"}, {"a.b/c", "c"},
                      {"", ""},           {"/", ""},    {"plain", "plain"},   {"a/.hidden", ""}};
  for (const row& r : rows) EXPECT_EQ(source_base_name(r.path), r.expected) << r.path;
}

TEST(make_error_status, returns_the_code_and_keeps_the_formatted_message) {
  struct row {
    std::int32_t code;
    std::string message;
  };
  const row rows[] = {{-9, "nine"}, {-8, "eight"}, {-7, "bad name x"}, {-4, "four"}, {-2, "two"}, {-99, "z"}};
  for (const row& r : rows) {
    EXPECT_EQ(make_error_status(r.code, "{}", r.message), r.code);
    EXPECT_EQ(support_services_instance().status_message(r.code), r.message);
  }
  EXPECT_EQ(make_error_status(-7, "literal {{braces}} and {}", 3), -7);
  EXPECT_EQ(support_services_instance().status_message(-7), "literal {braces} and 3");
}

TEST(log_at, empty_tag_selects_the_untagged_write_and_a_tag_the_tagged_one) {
  captured_log log(1);
  log_at(2, "", "value {}", 5);
  log_at(3, "t", "{} and {}", "a", std::string("b"));
  log_text(4, "", "braces {{}} stay single");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].tag, "");
  EXPECT_EQ(log.lines[0].text, "value 5");
  EXPECT_EQ(log.lines[1].tag, "t");
  EXPECT_EQ(log.lines[1].text, "a and b");
  EXPECT_EQ(log.lines[2].text, "braces {} stay single");
  EXPECT_EQ(log.lines[2].level, 4);
}

TEST(log_status_at, writes_the_status_and_the_location_through_their_formatters) {
  captured_log log(4);
  make_error_status(-8, "{}", "gone");
  log_status_at(4, {}, "failed: {} at [{:>30}]", -8, source_location_record{"p/q.cpp", 12, "f"});
  ASSERT_EQ(log.lines.size(), 1u);
  std::string location = "p/q.cpp line 12: f";
  EXPECT_EQ(log.lines[0].text,
            "failed: status -8 (gone) at [" + std::string(30 - location.size(), ' ') + location + "]");
}

TEST(unit_result, unwrap_returns_the_value_and_raises_for_every_negative_status) {
  auto good = unit_result<int>::success(7);
  EXPECT_EQ(unwrap_result_or_throw(good), 7);
  for (std::int32_t status : {-1, -2, -99}) {
    auto bad = unit_result<int>::failure(status);
    EXPECT_THROW(unwrap_result_or_throw(bad), unit_error) << status;
    EXPECT_THROW(throw_if_status_failed(status), unit_error) << status;
  }
  EXPECT_NO_THROW(throw_if_status_failed(0));
  // A failed result must carry a failure.
  EXPECT_THROW(unit_result<int>::failure(0), unit_error);
  EXPECT_THROW(unit_result<int>::failure(3), unit_error);
  try {
    auto bad = unit_result<int>::failure(-5);
    unwrap_result_or_throw(bad);
  } catch (const unit_error& error) {
    ASSERT_NE(error.info(), nullptr);
    EXPECT_NE(error.info()->describe().find("-5"), std::string::npos);
    EXPECT_EQ(error.location().function, "unwrap_result_or_throw");
  }
}

TEST(named_field_list, splits_at_commas_and_trims_spaces_only) {
  struct row {
    const char* text;
    std::vector<std::string> names;
  };
  const std::vector<row> rows = {{"a, b ,c", {"a", "b", "c"}},
                                 {"a,,b", {"a", "", "b"}},
                                 {"a,", {"a"}},
                                 {"", {}},
                                 {",a", {"", "a"}},
                                 {"solo", {"solo"}},
                                 {" \ta\t , b", {"\ta\t", "b"}},
                                 {"   ", {""}}};
  for (const row& r : rows) EXPECT_EQ(split_field_names(r.text), r.names) << r.text;
}

TEST(named_field_list, pairs_names_with_member_addresses_in_order) {
  struct record {
    named_field_list fields;
    int first = 0;
    double second = 0;
    std::string third;
  } r;
  named_field_list_init(r.fields, "first, second,third", &r.first, &r.second, &r.third);
  ASSERT_EQ(r.fields.addresses.size(), 3u);
  EXPECT_EQ(r.fields.find("second"), static_cast<void*>(&r.second));
  EXPECT_EQ(r.fields.find("third"), static_cast<void*>(&r.third));
  EXPECT_EQ(r.fields.find("fourth"), nullptr);
  // A second init clears both lists.
  named_field_list_init(r.fields, "first", &r.first);
  EXPECT_EQ(r.fields.names.size(), 1u);
  EXPECT_EQ(r.fields.addresses.size(), 1u);
}

TEST(port_data_types, element_types_map_to_port_codes) {
  struct row {
    core::element_type type;
    std::int32_t code;
  };
  const row rows[] = {
      {core::element_type_u8, 0},   {core::element_type_u16, 1},        {core::element_type_i32, 13},
      {core::element_type_i64, 14}, {core::element_type_f16, 15},       {core::element_type_f32, 17},
      {core::element_type_f64, 17}, {core::element_type_undefined, 17}, {core::element_type_i8, 17}};
  for (const row& r : rows) {
    EXPECT_EQ(static_cast<std::int32_t>(element_type_to_port_data_type(r.type)), r.code) << r.type.code();
  }
}

TEST(port_data_types, port_codes_map_to_element_types) {
  for (std::int32_t code = -3; code <= 40; ++code) {
    core::element_type expected = core::element_type_undefined;
    if (code == 0 || (code >= 3 && code <= 8) || code == 11) expected = core::element_type_u8;
    if (code == 1) expected = core::element_type_u16;
    if (code == 13) expected = core::element_type_i32;
    if (code == 14) expected = core::element_type_i64;
    if (code == 15) expected = core::element_type_f16;
    if (code == 17) expected = core::element_type_f32;
    EXPECT_EQ(port_data_type_to_element_type(port_data_type{code}), expected) << code;
  }
}

TEST(port_data_types, names_have_their_lengths_and_unnamed_codes_share_the_fallback) {
  const std::size_t lengths[] = {1, 6, 4, 4, 3, 3, 3, 4, 4, 0, 0, 4, 4, 5, 5, 7, 0, 7, 0};
  const std::string fallback(port_data_type_name(port_data_type{99}));
  EXPECT_EQ(fallback.size(), 7u);
  std::vector<std::string> seen;
  for (std::int32_t code = 0; code < 19; ++code) {
    std::string name(port_data_type_name(port_data_type{code}));
    if (lengths[code] == 0) {
      EXPECT_EQ(name, fallback) << code;
    } else {
      EXPECT_EQ(name.size(), lengths[code]) << code;
      EXPECT_NE(name, fallback) << code;
      EXPECT_EQ(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
      seen.push_back(name);
    }
  }
  EXPECT_EQ(port_data_type_name(port_data_type{-1}), fallback);
  EXPECT_EQ(fmt::format("{}", port_data_type{16}), fmt::format("{}", port_data_type{99}));
  EXPECT_EQ(fmt::format("[{:>9}]", port_data_type{17}),
            "[  " + std::string(port_data_type_name(port_data_type{17})) + "]");
  EXPECT_EQ(fmt::format("[{:<8}]", port_data_type{13}),
            "[" + std::string(port_data_type_name(port_data_type{13})) + "   ]");
}

// A port that the support library does not hold: it cannot register wrappers for it.
class foreign_port final : public unit_port {
 public:
  port_data_type data_type() const override { return port_data_f32; }
  std::vector<std::int64_t> shape() const override { return {1, 1, 1, 1, 4096}; }
  std::int64_t element_count() const override { return 4096; }
  std::int64_t byte_size() const override { return 4096 * 4; }
  unit_run_status set_data_type(port_data_type) override { return 0; }
  unit_run_status set_up(std::int32_t) override { return 0; }
  unit_run_status set_shape(const std::vector<std::int64_t>&) override { return 0; }
};

struct other_wrapper final : public port_wrapper {
  static constexpr std::int32_t code = 2;
  other_wrapper(unit_device* device, std::weak_ptr<unit_port> port)
      : port_wrapper(std::move(port)), device(device) {}
  std::int32_t wrapper_code() const override { return code; }
  unit_device* device;
};

TEST(wrap_unit_port, returns_one_wrapper_per_port_and_code) {
  auto port = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{4});
  auto first = wrap_unit_port<host_port_wrapper>(nullptr, port);
  auto second = wrap_unit_port<host_port_wrapper>(nullptr, port);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  auto other = wrap_unit_port<other_wrapper>(nullptr, port);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(static_cast<port_wrapper*>(other.get()), static_cast<port_wrapper*>(first.get()));
  auto port_b = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{4});
  EXPECT_NE(wrap_unit_port<host_port_wrapper>(nullptr, port_b), first);
}

TEST(wrap_unit_port, failed_registration_gives_an_empty_wrapper) {
  auto foreign = std::make_shared<foreign_port>();
  EXPECT_EQ(wrap_unit_port<host_port_wrapper>(nullptr, foreign), nullptr);
  std::shared_ptr<unit_port> gone = std::make_shared<unit_support::host_port>();
  std::weak_ptr<unit_port> weak = gone;
  gone.reset();
  EXPECT_EQ(wrap_unit_port<host_port_wrapper>(nullptr, weak), nullptr);
  // Mapping nothing is a status, not a dereference.
  EXPECT_LT(map_port_wrapper(nullptr, 0).status, 0);
}

TEST(port_mapping, maps_host_memory_and_refuses_bad_access_and_resizes_while_mapped) {
  auto port = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{2, 3});
  auto wrapper = wrap_unit_port<host_port_wrapper>(nullptr, port);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_LT(map_port_wrapper(wrapper, 2).status, 0);
  auto mapped = map_port_wrapper(wrapper, 1);
  ASSERT_EQ(mapped.status, 0);
  EXPECT_EQ(mapped.value->byte_size, 24u);
  EXPECT_LT(port->set_shape({100}), 0);
  EXPECT_EQ(unmap_port_wrapper(*mapped.value), 0);
  EXPECT_LT(unmap_port_wrapper(*mapped.value), 0);
  EXPECT_EQ(port->set_shape({100}), 0);
  EXPECT_EQ(port->byte_size(), 400);
}

TEST(host_port, refuses_shapes_and_types_it_cannot_hold) {
  struct row {
    std::vector<std::int64_t> shape;
    bool accepted;
  };
  const std::vector<row> rows = {{{}, true},
                                 {{0}, true},
                                 {{16, 256}, true},
                                 {{-1}, false},
                                 {{1LL << 40, 1LL << 40}, false},
                                 {{INT64_MAX}, false},
                                 {{1LL << 33}, false}};
  for (const row& r : rows) {
    unit_support::host_port port(port_data_f32, {1});
    EXPECT_EQ(port.set_shape(r.shape) == 0, r.accepted) << r.shape.size();
    if (!r.accepted) {
      EXPECT_EQ(port.shape(), std::vector<std::int64_t>{1});
    }
  }
  unit_support::host_port port(port_data_f32, {4});
  EXPECT_LT(port.set_data_type(port_data_type{16}), 0);
  EXPECT_EQ(port.data_type(), port_data_f32);
  EXPECT_LT(port.set_up(3), 0);
  EXPECT_EQ(port.set_data_type(port_data_i64), 0);
  EXPECT_EQ(port.byte_size(), 32);
  EXPECT_EQ(port.bytes().size(), 32u);
}

}  // namespace
}  // namespace inferium::units
