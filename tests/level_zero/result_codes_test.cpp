/*
 * Checks the lookups that turn a driver result code into a name and a description, and the message
 * that joins both with the name of a call. The lookups are tried with sampled codes, with the
 * whole published list and with values outside it, for which both give the same fixed text.
 */
#include "inferium/level_zero/result_codes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

TEST(result_codes, names_of_published_codes) {
  // Samples the separate number ranges the codes fall into, from 0x0 and 0x1 through 0x7000,
  // 0x7002, 0x7800 and 0x7ff0 in the upper half to the two values at the top. The table pairs
  // numbers with names, so it also catches a name attached to the wrong number, which the list of
  // enumerators further down could not show.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x0, "ZE_RESULT_SUCCESS"},
      {0x1, "ZE_RESULT_NOT_READY"},
      {0x70000007, "ZE_RESULT_ERROR_DEVICE_IN_LOW_POWER_STATE"},
      {0x70020001, "ZE_RESULT_WARNING_DROPPED_DATA"},
      {0x78000004, "ZE_RESULT_ERROR_INVALID_ARGUMENT"},
      {0x7800001b, "ZE_RESULT_WARNING_ACTION_REQUIRED"},
      {0x7ff00003, "ZE_RESULT_EXP_ERROR_REMOTE_DEVICE"},
      {0x7ffffffe, "ZE_RESULT_ERROR_UNKNOWN"},
      {0x7fffffff, "ZE_RESULT_FORCE_UINT32"},
  };
  for (const auto& [code, name] : cases) {
    // The largest code is 0x7fffffff, so each one fits in int32_t and the cast keeps its value.
    // std::hex makes a failure print the code the way the table writes it.
    EXPECT_EQ(ze_result_name(static_cast<int32_t>(code)), name) << std::hex << code;
  }
}

TEST(result_codes, every_published_code_has_its_own_description) {
  // Every code of the published enumeration, from the installed header's values.
  const std::vector<ze_result_t> codes = {ZE_RESULT_SUCCESS,
                                          ZE_RESULT_NOT_READY,
                                          ZE_RESULT_ERROR_DEVICE_LOST,
                                          ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY,
                                          ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY,
                                          ZE_RESULT_ERROR_MODULE_BUILD_FAILURE,
                                          ZE_RESULT_ERROR_MODULE_LINK_FAILURE,
                                          ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET,
                                          ZE_RESULT_ERROR_DEVICE_IN_LOW_POWER_STATE,
                                          ZE_RESULT_ERROR_INSUFFICIENT_PERMISSIONS,
                                          ZE_RESULT_ERROR_NOT_AVAILABLE,
                                          ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE,
                                          ZE_RESULT_WARNING_DROPPED_DATA,
                                          ZE_RESULT_ERROR_UNINITIALIZED,
                                          ZE_RESULT_ERROR_UNSUPPORTED_VERSION,
                                          ZE_RESULT_ERROR_UNSUPPORTED_FEATURE,
                                          ZE_RESULT_ERROR_INVALID_ARGUMENT,
                                          ZE_RESULT_ERROR_INVALID_NULL_HANDLE,
                                          ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE,
                                          ZE_RESULT_ERROR_INVALID_NULL_POINTER,
                                          ZE_RESULT_ERROR_INVALID_SIZE,
                                          ZE_RESULT_ERROR_UNSUPPORTED_SIZE,
                                          ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT,
                                          ZE_RESULT_ERROR_INVALID_SYNCHRONIZATION_OBJECT,
                                          ZE_RESULT_ERROR_INVALID_ENUMERATION,
                                          ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION,
                                          ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT,
                                          ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                                          ZE_RESULT_ERROR_INVALID_GLOBAL_NAME,
                                          ZE_RESULT_ERROR_INVALID_KERNEL_NAME,
                                          ZE_RESULT_ERROR_INVALID_FUNCTION_NAME,
                                          ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION,
                                          ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION,
                                          ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX,
                                          ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE,
                                          ZE_RESULT_ERROR_INVALID_KERNEL_ATTRIBUTE_VALUE,
                                          ZE_RESULT_ERROR_INVALID_MODULE_UNLINKED,
                                          ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE,
                                          ZE_RESULT_ERROR_OVERLAPPING_REGIONS,
                                          ZE_RESULT_WARNING_ACTION_REQUIRED,
                                          ZE_RESULT_EXP_ERROR_DEVICE_IS_NOT_VERTEX,
                                          ZE_RESULT_EXP_ERROR_VERTEX_IS_NOT_DEVICE,
                                          ZE_RESULT_EXP_ERROR_REMOTE_DEVICE,
                                          ZE_RESULT_ERROR_UNKNOWN,
                                          ZE_RESULT_FORCE_UINT32};
  // Guards the list itself: an entry dropped or added by mistake stops the test here, before the
  // set sizes are compared with it.
  ASSERT_EQ(codes.size(), 45u);
  // Sets drop duplicates, so if two codes shared a name or a description, the set would end up
  // smaller than the list.
  std::set<std::string> names;
  std::set<std::string> descriptions;
  for (const ze_result_t code : codes) {
    names.insert(ze_result_name(code));
    descriptions.insert(ze_result_description(code));
    // Needed besides the set sizes: if just one code fell through to the fixed text, that text
    // would still be unique and the sizes would agree.
    EXPECT_NE(ze_result_name(code), unrecognised_result_text) << std::hex << code;
  }
  EXPECT_EQ(names.size(), codes.size());
  EXPECT_EQ(descriptions.size(), codes.size());
  // Pins the length of this description only; the two expectations that follow pin whole texts.
  EXPECT_EQ(ze_result_description(ZE_RESULT_FORCE_UINT32).size(), 46u);
  EXPECT_EQ(ze_result_description(ZE_RESULT_ERROR_UNKNOWN), "unknown or internal error");
  EXPECT_EQ(ze_result_description(ZE_RESULT_WARNING_ACTION_REQUIRED),
            "an action is required to complete the desired operation");
}

TEST(result_codes, unrecognised_codes_get_the_fixed_text) {
  // The values sit where a lookup by range or offset would go wrong: 0x7800001c is one past the
  // action-required code 0x7800001b, and 0x70000000 is one before the device-lost code 0x70000001.
  // The value -1 covers negative input, and 0x12345 lies far from any published code.
  for (const int32_t code : {0x12345, -1, 0x7800001c, 0x70000000}) {
    EXPECT_EQ(ze_result_name(code), unrecognised_result_text) << code;
    EXPECT_EQ(ze_result_description(code), unrecognised_result_text) << code;
  }
}

TEST(result_codes, checked_call_message_names_call_result_code_and_description) {
  // As an int32_t this code is positive, so widening it adds no f digits and its hexadecimal form
  // is still 78000004. The message is checked piece by piece, which leaves its wording and
  // punctuation free to change.
  const std::string message = checked_call_message("zeFenceReset", 0x78000004);
  EXPECT_THAT(message, HasSubstr("zeFenceReset"));
  EXPECT_THAT(message, HasSubstr("ZE_RESULT_ERROR_INVALID_ARGUMENT"));
  EXPECT_THAT(message, HasSubstr("78000004"));
  EXPECT_THAT(message, HasSubstr("generic error code for invalid arguments"));
  // Negative codes are sign-extended to 64 bits before they are written.
  EXPECT_THAT(checked_call_message("zeInit", -2), HasSubstr("fffffffffffffffe"));
}

}  // namespace
}  // namespace inferium::level_zero
