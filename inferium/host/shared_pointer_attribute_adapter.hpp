#pragma once
// Attribute adapter over a shared-pointer member: a visitor reads the member and replaces it,
// directly or from a type-erased value holding the same shared-pointer type.

#include <memory>
#include <string>
#include <typeinfo>

#include "inferium/core/any_holder.hpp"
#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::host {

template <typename T>
class shared_pointer_attribute_adapter final : public core::typed_attribute_adapter<std::shared_ptr<T>> {
 public:
  explicit shared_pointer_attribute_adapter(std::shared_ptr<T>& member) : member_(&member) {}

  const std::shared_ptr<T>& get() override { return *member_; }
  void set(const std::shared_ptr<T>& value) override { *member_ = value; }

  // Accepted when the value holds exactly std::shared_ptr<T> or lists it among the types it can
  // be read as; an empty value is a check failure, anything else a general error naming both types.
  void set_from_any(const core::any_value& value) override {
    if (value.is_empty()) core::raise_adapter_empty_value();
    const core::any_impl& holder = *value.implementation();
    bool matches = core::any_impl_holds_type(holder, typeid(std::shared_ptr<T>));
    if (!matches) {
      for (const std::type_info* type : holder.base_types()) {
        if (*type == typeid(std::shared_ptr<T>)) matches = true;
      }
    }
    if (!matches) core::raise_adapter_type_mismatch(typeid(std::shared_ptr<T>), holder.held_type());
    set(*static_cast<const std::shared_ptr<T>*>(value.address()));
  }

  const core::type_info_record& get_type_info() const override {
    return core::holder_type_info<shared_pointer_attribute_adapter>();
  }

 private:
  std::shared_ptr<T>* member_;
};

}  // namespace inferium::host
