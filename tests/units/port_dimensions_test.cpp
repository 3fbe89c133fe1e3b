#include "inferium/units/framework/port_dimensions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using dims = std::vector<std::int64_t>;

TEST(PortDimensions, AreReadOnlyInTheCountAsked) {
  const unit_support::host_port port(port_data_f32, {1, 5, 3, 4});
  EXPECT_EQ(port_shape(port), (dims{1, 5, 3, 4}));
  EXPECT_EQ(port_dims(port, 4), (dims{1, 5, 3, 4}));
  EXPECT_EQ(port_dims(port, 3), std::nullopt);
  EXPECT_EQ(port_dims(port, 5), std::nullopt);
}

TEST(PortDimensions, ElementCountsRefuseNegativeAndOverflowingExtents) {
  struct count_case {
    dims extents;
    std::optional<std::uint64_t> count;
  };
  const std::int64_t big = std::int64_t{1} << 32;
  const count_case cases[] = {
      {{}, 1},
      {{2, 3, 4}, 24},
      {{7, 0, 9}, 0},
      {{2, -1}, std::nullopt},
      {{big, big}, std::nullopt},
      {{big, big / 2}, std::uint64_t{1} << 63},
  };
  for (const count_case& c : cases) EXPECT_EQ(dims_element_count(c.extents), c.count);
  dims d{1};
  dims_push_back(d, 6);
  EXPECT_EQ(d, (dims{1, 6}));
}

TEST(PortDimensions, UnsignedSlotValuesWrapNegativeIntegers) {
  unit_support::unit_interface parsed;
  std::string message;
  ASSERT_EQ(unit_support::parse_unit_interface("int32 limit = -1; int32 seven = 7;", parsed, message), 0);
  unit_support::host_context context(parsed);
  EXPECT_EQ(slot_value_uint(context.entry("limit")), 4294967295u);
  EXPECT_EQ(slot_value_uint(context.entry("seven")), 7u);
  EXPECT_EQ(slot_value_uint(nullptr), 0u);
}

}  // namespace
}  // namespace inferium::units
