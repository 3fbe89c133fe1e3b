/*
 * Checks that a runtime element type is turned into a compile-time code for the types in a list
 * and for no others. The plain dispatch reports a miss through its result, the raising one through
 * an error.
 */
#include "inferium/core/element_type_dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::core {
namespace {

using listed =
    element_code_list<element_code::f32, element_code::i8, element_code::u64, element_code::boolean>;

TEST(ElementTypeDispatch, CallsTheListedCodeAndNothingElseForEveryCode) {
  for (std::int32_t code = 0; code < element_type_code_count; ++code) {
    const element_type type(code);
    int calls = 0;
    element_code seen = element_code::undefined;
    std::size_t width = 0;
    // The callback is a template on the code, so it can use the matching C++ type; its captures
    // record how often it ran and with what.
    const bool found = dispatch_element_type<listed>(type, [&]<element_code C>() {
      ++calls;
      seen = C;
      width = sizeof(element_type_t<C>);
    });
    // The listed codes are written out as numbers, so the expectation does not lean on the list
    // being tested.
    const bool expected = code == 5 || code == 8 || code == 20 || code == 2;
    EXPECT_EQ(found, expected) << code;
    EXPECT_EQ(calls, expected ? 1 : 0) << code;
    EXPECT_EQ(listed::contains(type), expected) << code;
    if (expected) {
      EXPECT_EQ(static_cast<std::int32_t>(seen), code);
      EXPECT_EQ(width, element_type_byte_size(type)) << code;
    }
  }
}

TEST(ElementTypeDispatch, AnUnlistedTypeIsAnErrorNamingTheOperationAndTheType) {
  try {
    // The callback has no work to do, as f16 is not in the list.
    dispatch_element_type_or_raise<listed>("probe_op", element_type_f16, []<element_code>() {});
    FAIL() << "no error";
  } catch (const general_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("probe_op"), std::string::npos) << text;
    EXPECT_NE(text.find("f16"), std::string::npos) << text;
  }
}

TEST(ElementTypeDispatch, JoinedListsHoldBothListsCodes) {
  using joined = element_code_list_join_t<listed, element_code_list<element_code::bf16>>;
  // Four listed codes plus one.
  EXPECT_EQ(joined::size, 5u);
  EXPECT_TRUE(joined::contains(element_type_bf16));
  EXPECT_TRUE(joined::contains(element_type_u64));
  EXPECT_FALSE(joined::contains(element_type_f64));
}

}  // namespace
}  // namespace inferium::core
