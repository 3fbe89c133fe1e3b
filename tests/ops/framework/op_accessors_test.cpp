/*
 * Checks the parts that operations use to hold body models and state variables. Bodies and
 * variables are held through shared pointers, so the tests follow reference counts and look for a
 * change made through one holder in another. Access without a body or variable to act on has to
 * end in a check failure. The tests for variable holders run over two holder types, one of which
 * also stores an identifier of its own.
 */
#include "inferium/ops/framework/op_accessors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

body_model_ptr empty_model() { return graph::model::construct_results_parameters({}, {}); }

TEST(BodyOwnerPart, ListsHaveOneEntryPerBody) {
  for (std::uint64_t n : {0u, 1u, 2u, 3u}) {
    body_owner_part part(n);
    EXPECT_EQ(part.body_count(), n);
    EXPECT_EQ(part.input_description_count(), n);
    EXPECT_EQ(part.output_description_count(), n);
    for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(part.body(i), nullptr);
  }
}

TEST(BodyOwnerPart, SetBodySharesTheModelAndReleasesThePreviousOne) {
  body_owner_part part(2);
  body_model_ptr first = empty_model();
  std::weak_ptr<graph::model> first_watch = first;
  part.set_body(0, first);
  EXPECT_EQ(part.first_body(), first);
  // One reference is the local pointer and the other the part's, so the model was shared and not
  // copied.
  EXPECT_EQ(first.use_count(), 2);
  first.reset();
  EXPECT_FALSE(first_watch.expired());

  body_model_ptr second = empty_model();
  part.set_first_body(second);
  // The part held the last reference, so replacing body 0 through the first-body setter must
  // destroy the old model.
  EXPECT_TRUE(first_watch.expired());
  EXPECT_EQ(part.body(0), second);

  part.set_body(1, second);
  EXPECT_EQ(part.body(1), second);
  // The local pointer and the two body slots make three: one model may fill several slots.
  EXPECT_EQ(second.use_count(), 3);
}

TEST(BodyOwnerPart, IndexOutsideTheBodiesIsACheckFailure) {
  body_owner_part part(1);
  const body_owner_part& read_only = part;
  EXPECT_THROW(part.body(1), core::check_failure_error);
  EXPECT_THROW(read_only.body(1), core::check_failure_error);
  EXPECT_THROW(part.set_body(1, empty_model()), core::check_failure_error);
  EXPECT_THROW(part.set_body(-1, empty_model()), core::check_failure_error);
  // With no bodies at all, even asking for the first one is an index failure.
  EXPECT_THROW(body_owner_part(0).first_body(), core::check_failure_error);
}

std::shared_ptr<graph::state_variable> make_variable(const std::string& id) {
  return std::make_shared<graph::state_variable>(graph::state_variable{{}, core::element_type{5}, id});
}

// Each test of this suite runs once per listed type, so both holders must meet the same
// expectations.
template <class Part>
class VariableHolderPart : public ::testing::Test {};
using variable_parts = ::testing::Types<variable_holder_part, variable_holder_with_id_part>;
TYPED_TEST_SUITE(VariableHolderPart, variable_parts);

TYPED_TEST(VariableHolderPart, WithoutAVariableTheIdIsACheckFailure) {
  TypeParam part;
  EXPECT_EQ(part.variable(), nullptr);
  EXPECT_EQ(part.state_access_variable(), nullptr);
  // Caught by hand because EXPECT_THROW checks the type of the exception but not its message.
  try {
    (void)part.variable_id();
    FAIL() << "no failure";
  } catch (const core::check_failure_error& error) {
    EXPECT_NE(std::string(error.what()).find("holds no state variable"), std::string::npos) << error.what();
  }
  // The identifier lives in the variable, so there is nothing to rename before one is set.
  EXPECT_THROW(part.set_variable_id("v"), core::check_failure_error);
}

TYPED_TEST(VariableHolderPart, IdIsReadFromAndWrittenToTheHeldVariable) {
  TypeParam part;
  auto variable = make_variable("state_a");
  part.set_variable(variable);
  EXPECT_EQ(part.variable(), variable);
  EXPECT_EQ(part.variable_id(), "state_a");

  // Another holder of the same variable sees the new id.
  TypeParam other;
  other.state_access_set_variable(variable);
  part.set_variable_id("state_b");
  EXPECT_EQ(variable->identifier, "state_b");
  EXPECT_EQ(other.variable_id(), "state_b");
  // Renaming changes the identifier and leaves the element type as it was.
  EXPECT_EQ(variable->type, core::element_type{5});
}

TEST(VariableHolderWithIdPart, KeepsTheStoredIdEqualToTheVariables) {
  variable_holder_with_id_part part("declared");
  EXPECT_EQ(part.stored_id(), "declared");
  EXPECT_EQ(part.state_access_identifier(), "declared");
  // The variable carries the declared identifier, so the stored and held ones agree before the
  // rename, which must then update both.
  part.set_variable(make_variable("declared"));
  part.set_variable_id("renamed");
  EXPECT_EQ(part.stored_id(), "renamed");
  EXPECT_EQ(part.variable_id(), "renamed");

  // This holder has no stored identifier, so the answer comes from the variable.
  variable_holder_part plain(make_variable("held"));
  EXPECT_EQ(plain.state_access_identifier(), "held");
}

}  // namespace
}  // namespace inferium::ops
