/*
 * Checks that a 16-byte device identity and a 64-bit index survive being written, read and held in
 * a core::any_value. Each test starts from a known value, passes it through a writer, a reader or
 * a holder, and compares the outcome with that value. The identities derive from
 * counting_identity, whose bytes 0 to 15 all differ, so a swapped or skipped byte shows up.
 */
#include "inferium/host/forwarding_values.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::host {
namespace {

device_identity counting_identity() {
  device_identity id;
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  return id;
}

TEST(DeviceIdentity, TextFormsBothWays) {
  std::ostringstream out;
  // The flag is set beforehand while the expected text is lowercase, so the writer has to choose
  // its own case and still leave the flag set.
  out << std::uppercase << std::dec;
  write_device_identity(out, counting_identity());
  EXPECT_EQ(out.str(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(out.flags() & std::ios::uppercase);  // the stream's settings are untouched

  struct row {
    std::string text;
    device_identity expected;
  };
  device_identity with_ff = counting_identity();
  with_ff.bytes[1] = 0xff;
  // The token zz is expected to give byte 2 the value zero and to use up its two characters, so
  // that 03 still lands in byte 3.
  device_identity with_zero = counting_identity();
  with_zero.bytes[2] = 0;
  const row rows[] = {
      {"000102030405060708090a0b0c0d0e0f", counting_identity()},
      {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", counting_identity()},
      {"00FF02030405060708090a0b0c0d0e0f", with_ff},
      {"0001zz030405060708090a0b0c0d0e0f", with_zero},  // a token that is not hexadecimal
  };
  for (const row& r : rows) {
    std::istringstream in(r.text);
    device_identity read;
    read_device_identity(in, read);
    EXPECT_EQ(read, r.expected) << r.text;
  }
  device_identity low = counting_identity(), high = counting_identity();
  high.bytes[0] = 1;
  EXPECT_LT(low, high);
}

TEST(DeviceIdentity, HeldValuesReadAndRefuseEquality) {
  const core::any_value held(make_any_holder_device_identity(counting_identity()));
  EXPECT_EQ(any_as_device_identity(held), counting_identity());
  EXPECT_EQ(core::any_as_string(held), "000102030405060708090a0b0c0d0e0f");
  const core::any_value text("000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(any_as_device_identity(text), counting_identity());
  const core::any_value other(make_any_holder_device_identity(counting_identity()));
  EXPECT_THROW((void)(held == other), core::general_error);
  EXPECT_FALSE(held == core::any_value("x"));
  EXPECT_THROW(any_as_device_identity(core::make_any_value(1.5)), core::general_error);
  EXPECT_THROW(any_as_device_identity(core::any_value()), core::check_failure_error);
}

TEST(DeviceIndex, ReadFromTextAndCompared) {
  const core::any_value seven("7");
  EXPECT_EQ(any_as_uint64(seven), 7u);
  // The second read of the same held text must give the same number as the first.
  EXPECT_EQ(any_as_uint64(seven), 7u);
  const core::any_value held(make_any_holder_uint64(7));
  EXPECT_TRUE(held == core::any_value(make_any_holder_uint64(7)));
  EXPECT_FALSE(held == core::any_value(make_any_holder_uint64(8)));
  EXPECT_EQ(core::any_as_string(held), "7");
}

}  // namespace
}  // namespace inferium::host
