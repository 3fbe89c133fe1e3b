/*
 * Lets a visitor read or replace a node list that lives elsewhere. The adapter holds just a
 * pointer, so the list must outlive it, and a type-erased value is checked for emptiness and then
 * for its held type before it is assigned through that pointer.
 */
#pragma once
// Attribute adapters over a model's parameter and result lists, through which attribute
// visitors read or replace the lists.

#include <string>
#include <typeinfo>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/ops/attribute_visitor.hpp"

namespace inferium::transformations {

template <typename List>
class node_list_attribute_adapter final : public ops::attribute_adapter {
 public:
  explicit node_list_attribute_adapter(List& list) : list_(&list) {}

  List& get() { return *list_; }
  void set(const List& list) { *list_ = list; }
  void set_from_any(const core::any_value& value) override {
    if (value.is_empty()) ops::raise_adapter_empty_value();
    if (!value.is<List>()) ops::raise_adapter_type_mismatch(typeid(List), value.held_type());
    set(value.as<List>());
  }
  const core::type_info_record& get_type_info() const override {
    static const std::string name = core::type_display_name(typeid(node_list_attribute_adapter));
    // The record is given the string's buffer, so the name is static too and declared first. The
    // initializer runs once, which completes the hash request before the record is returned to
    // anyone.
    static const core::type_info_record record = [] {
      core::type_info_record r(name.c_str(), "adapter1", nullptr);
      r.get_hash();
      return r;
    }();
    return record;
  }

 private:
  List* list_;
};

using results_attribute_adapter = node_list_attribute_adapter<graph::result_list>;
using parameters_attribute_adapter = node_list_attribute_adapter<graph::parameter_list>;

}  // namespace inferium::transformations
