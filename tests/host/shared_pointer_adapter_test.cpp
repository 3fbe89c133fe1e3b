/*
 * Checks an adapter that is bound to a shared_ptr member and writes through to it. A value is
 * taken when it holds that pointer type or when its holder lists the type among its base types. An
 * empty value and a foreign type are refused with different error classes, and the member keeps
 * its old pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/host/shared_pointer_attribute_adapter.hpp"

namespace inferium::host {
namespace {

struct payload {
  int value = 0;
};
using payload_ptr = std::shared_ptr<payload>;

// A holder of some other type that declares itself readable as a payload pointer.
class convertible_holder final : public core::any_impl {
 public:
  explicit convertible_holder(payload_ptr p) : pointer_(std::move(p)) {}
  // Claims to hold an int, so a test of the held type alone does not find the pointer; the match
  // has to come from base_types.
  const std::type_info& held_type() const override { return typeid(int); }
  std::vector<const std::type_info*> base_types() const override {
    return {&typeid(int), &typeid(payload_ptr)};
  }
  // Must return the address of the shared_ptr itself, not of the payload, because the caller reads
  // it as the payload_ptr named in base_types.
  void* value_address() const override { return const_cast<payload_ptr*>(&pointer_); }
  std::shared_ptr<core::any_impl> clone() const override {
    return std::make_shared<convertible_holder>(pointer_);
  }
  bool equals(const core::any_impl&) const override { return false; }
  void print(std::ostream&) const override {}
  void read(std::istream&) override {}
  const core::type_info_record& get_type_info() const override { return core::holder_type_info<int>(); }

 private:
  payload_ptr pointer_;
};

TEST(SharedPointerAttributeAdapter, SetsTheMemberFromMatchingValues) {
  payload_ptr member;
  // The adapter refers to member instead of copying it, so member must outlive the adapter.
  shared_pointer_attribute_adapter<payload> adapter(member);
  auto first = std::make_shared<payload>(payload{1});
  adapter.set(first);
  EXPECT_EQ(member, first);
  EXPECT_EQ(adapter.get(), first);

  auto second = std::make_shared<payload>(payload{2});
  adapter.set_from_any(core::make_any_value(second));
  EXPECT_EQ(member, second);

  auto third = std::make_shared<payload>(payload{3});
  adapter.set_from_any(core::any_value(std::make_shared<convertible_holder>(third)));
  EXPECT_EQ(member, third);
  EXPECT_EQ(adapter.get_type_info(), adapter.get_type_info());
  EXPECT_NE(std::string(adapter.get_type_info().name).find("shared_pointer_attribute_adapter"),
            std::string::npos);
}

TEST(SharedPointerAttributeAdapter, RefusesEmptyAndForeignValues) {
  auto kept = std::make_shared<payload>(payload{9});
  payload_ptr member = kept;
  shared_pointer_attribute_adapter<payload> adapter(member);
  EXPECT_THROW(adapter.set_from_any(core::any_value()), core::check_failure_error);
  try {
    // The pointer is null, but it is refused for its type: shared_ptr<int> is not the payload
    // pointer.
    adapter.set_from_any(core::make_any_value(std::shared_ptr<int>()));
    FAIL() << "a foreign pointer type was accepted";
  } catch (const core::check_failure_error&) {
    FAIL() << "wrong error class";
  } catch (const core::general_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("payload"), std::string::npos) << text;
    EXPECT_NE(text.find("shared_ptr<int>"), std::string::npos) << text;
  }
  EXPECT_EQ(member, kept);
}

}  // namespace
}  // namespace inferium::host
