#pragma once
// Pieces shared by the attribute adapters of the operation classes: one type record per adapter
// class, and handing an adapter over inside a named scope.

#include <string>
#include <typeinfo>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::ops {

inline constexpr const char* adapter_version_text = "adapter1";

// One record per adapter class, named after the class, filled and hashed once.
template <typename Adapter>
const core::type_info_record& adapter_record() {
  static const std::string name = core::type_display_name(typeid(Adapter));
  static const core::type_info_record record = [] {
    core::type_info_record r(name.c_str(), adapter_version_text, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

// Opens a scope under the name, hands the adapter over under the visitor's qualified name and
// closes the scope again.
template <typename Hand>
void visit_in_scope(core::attribute_visitor& visitor, const std::string& name, Hand hand) {
  visitor.begin_scope(name);
  hand(visitor.qualified_name());
  visitor.end_scope();
}

}  // namespace inferium::ops
