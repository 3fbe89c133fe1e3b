/*
 * Guards access to the bodies and the state variable of an operation: an index or a held pointer
 * is checked before use. The body list gets its length at construction, and replacing a body keeps
 * that length.
 */
#include "inferium/ops/framework/op_accessors.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {
constexpr const char* no_variable_message = "the operation holds no state variable";
constexpr const char* body_index_message = "body index out of range: ";
constexpr const char* body_count_message = ", body count ";
}  // namespace

body_owner_part::body_owner_part(std::uint64_t body_count)
    : bodies_(body_count), input_descriptions_(body_count), output_descriptions_(body_count) {}

body_model_ptr& body_owner_part::body(std::uint64_t index) {
  INFERIUM_CHECK(index < bodies_.size(), body_index_message, index, body_count_message, bodies_.size());
  return bodies_[index];
}

const body_model_ptr& body_owner_part::body(std::uint64_t index) const {
  INFERIUM_CHECK(index < bodies_.size(), body_index_message, index, body_count_message, bodies_.size());
  return bodies_[index];
}

void body_owner_part::set_body(std::int32_t index, const body_model_ptr& model) {
  // The signed index is tested before the cast and reported as given, so -1 is not shown as a huge
  // unsigned number. A null `model` passes and empties the slot.
  INFERIUM_CHECK(index >= 0 && static_cast<std::uint64_t>(index) < bodies_.size(), body_index_message, index,
                 body_count_message, bodies_.size());
  bodies_[static_cast<std::uint64_t>(index)] = model;
}

std::string variable_holder_part::variable_id() const {
  INFERIUM_CHECK(variable_ != nullptr, no_variable_message);
  return variable_->identifier;
}

void variable_holder_part::set_variable_id(const std::string& id) {
  INFERIUM_CHECK(variable_ != nullptr, no_variable_message);
  variable_->identifier = id;
}

void variable_holder_with_id_part::set_variable_id(const std::string& id) {
  // The qualified call avoids recursing into this override. It runs first so that, with no
  // variable held, the check fails before `stored_id_` changes.
  variable_holder_part::set_variable_id(id);
  stored_id_ = id;
}

}  // namespace inferium::ops
