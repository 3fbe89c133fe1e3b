/*
 * Reports the two ways an adapter can refuse a type-erased value: an empty one fails a check, and
 * one of the wrong type throws a message naming both types.
 */
#include "inferium/core/attribute_visitor.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {
constexpr const char* empty_value_message = "An attribute cannot be set from an empty value";
constexpr const char* mismatch_first_text = "Cannot set an attribute of type ";
constexpr const char* mismatch_second_text = " from a value of type ";
}  // namespace

void raise_adapter_empty_value() {
  const bool value_present = false;
  // The constant is false, so this check fails on every call and control must not get past it.
  INFERIUM_CHECK(value_present, empty_value_message);
  __builtin_unreachable();
}

void raise_adapter_type_mismatch(const std::type_info& attribute_type, const std::type_info& held) {
  INFERIUM_THROW(mismatch_first_text, core::type_display_name(attribute_type), mismatch_second_text,
                 core::type_display_name(held));
}

}  // namespace inferium::core
