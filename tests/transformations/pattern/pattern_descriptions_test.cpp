/*
 * Checks the text written for pattern type lists and for one op-kind pattern node, comparing lists
 * in full but nodes only by their telling parts, at depth 0 and then at depth 1.
 */
#include "inferium/transformations/pattern/pattern_descriptions.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

TEST(PatternDescriptions, TypesListsAndNodes) {
  const core::type_info_record unversioned("bare", "", nullptr);
  struct row {
    type_list types;
    const char* text;
  };
  // Braces and commas appear only from two types on, an empty list writes nothing, and a record
  // with an empty version is written without the "::" prefix.
  const row rows[] = {
      {{}, ""},
      {{testing::rewrite_plain_record()}, "test1::plain"},
      {{unversioned}, "bare"},
      {{rewrite_plain_record(), unversioned}, "{test1::plain, bare}"},
  };
  for (const row& r : rows) {
    std::ostringstream out;
    op_kind_pattern_type_list_text(r.types, out);
    EXPECT_EQ(out.str(), r.text);
  }
  auto x = testing::make_input(core::partial_shape_from_lengths({2}));
  auto pattern = make_op_kind_pattern_node({rewrite_plain_record()}, {}, {x->output_port(0)});
  pattern->set_given_name("p");
  std::ostringstream flat, deep;
  pattern_node_describe(*pattern, flat, 0);
  // With a start of 0, rfind can only find the text at the very front, so this is a prefix test.
  EXPECT_EQ(flat.str().rfind(std::string(pattern->node_type_info().version) + "::", 0), 0u) << flat.str();
  EXPECT_NE(flat.str().find(" p"), std::string::npos);
  pattern_node_describe(*pattern, deep, 1);
  EXPECT_GT(deep.str().size(), flat.str().size());
  EXPECT_NE(deep.str().find(") -> ("), std::string::npos) << deep.str();
}

}  // namespace
}  // namespace inferium::transformations
