/*
 * Supplies the non-template side of the typed holders: conversion from one holder to another, the
 * errors for wrong or unreadable types, and factories for text holders. Conversion goes through a
 * stream, the source printing itself and the target reading that text back, so what survives
 * depends on the print and read rules of both types. The common holder classes are instantiated
 * here once, for the extern declarations in the header.
 */
#include "inferium/core/any_holder.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <sstream>

namespace inferium::core {

const char* const holder_record_version = "value_holder";
const char* const value_type_mismatch_text_a = "Bad value cast from ";
const char* const value_type_mismatch_text_b = " to the required type ";
const char* const value_bad_cast_text_c = " to ";

namespace {
constexpr const char* unreadable_first_text = "Cannot read a value from text: ";
constexpr const char* unreadable_second_text = "no text reader for type ";
}  // namespace

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return type.name();
  std::string name(demangled);
  // __cxa_demangle allocates the name with malloc, so it is released with free.
  std::free(demangled);
  return name;
}

std::string any_impl::to_text() const {
  std::ostringstream out;
  print(out);
  return out.str();
}

void any_value_require_type(const any_impl& holder, const std::type_info& type) {
  INFERIUM_CHECK(holder.held_type() == type, value_type_mismatch_text_a,
                 type_display_name(holder.held_type()), value_type_mismatch_text_b, type_display_name(type));
}

// A text list {"a b", "c"} prints as "a b c", so a text list target gains three elements, not two.
// Vector targets append, so elements they already hold stay.
void any_impl_read_to(const any_impl& source, any_impl& target) {
  std::stringstream stream;
  source.print(stream);
  if (target.held_type() == typeid(std::string)) {
    *static_cast<std::string*>(target.value_address()) = std::move(stream).str();
    return;
  }
  if (!stream.str().empty()) target.read(stream);
}

void raise_unreadable_value(const std::type_info& type) {
  INFERIUM_THROW(unreadable_first_text, unreadable_second_text, type_display_name(type));
}

std::shared_ptr<any_impl> make_any_holder_string(std::string text) {
  return std::make_shared<any_holder<std::string>>(std::move(text));
}

std::shared_ptr<any_impl> make_any_holder_string_list(std::vector<std::string> texts) {
  return std::make_shared<any_holder<std::vector<std::string>>>(std::move(texts));
}

#define INFERIUM_DEFINE_HOLDER(T) template class any_holder<T>;
INFERIUM_HOLDER_TYPES(INFERIUM_DEFINE_HOLDER)
#undef INFERIUM_DEFINE_HOLDER

}  // namespace inferium::core
