#pragma once
// Attribute adapters over a model's parameter and result lists, through which attribute
// visitors read or replace the lists.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "inferium/core/any_value.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::graph {

// Name under which a node list's entry count is visited; the entries are visited under the
// decimal text of their position.
inline constexpr const char* node_list_count_name = "size";

// What a visitor that walks node lists offers besides the attribute entries: an identifier for
// each node it has met, and the node it has registered under an identifier.
class node_registry {
 public:
  virtual ~node_registry() = default;
  virtual std::string node_identifier(const graph::node_base& node) = 0;
  // Null when nothing is registered under the identifier.
  virtual graph::node_ptr registered_node(const std::string& identifier) = 0;
};

// An unsigned 64-bit value read and written in place.
class uint64_value_adapter final : public core::typed_attribute_adapter<std::uint64_t> {
 public:
  explicit uint64_value_adapter(std::uint64_t& value) : value_(&value) {}
  const std::uint64_t& get() override { return *value_; }
  void set(const std::uint64_t& value) override { *value_ = value; }
  const core::type_info_record& get_type_info() const override {
    static const std::string name = core::type_display_name(typeid(uint64_value_adapter));
    static const core::type_info_record record(name.c_str(), "adapter1", nullptr);
    return record;
  }

 private:
  std::uint64_t* value_;
};

template <typename List>
class node_list_attribute_adapter final : public core::attribute_adapter {
 public:
  explicit node_list_attribute_adapter(List& list) : list_(&list) {}

  List& get() { return *list_; }
  // Visits the entry count (a reading visitor may change it; the list is resized to it, new
  // entries empty) and then each entry's identifier under its position. An empty entry takes the
  // node the registry holds under the visited identifier when that node is of the list's class.
  void visit_entries(core::attribute_visitor& visitor, node_registry& registry) {
    using element = typename List::value_type::element_type;
    std::uint64_t count = list_->size();
    uint64_value_adapter count_adapter(count);
    visit_one(visitor, node_list_count_name,
              [&](const std::string& name) { visitor.on_other_adapter(name, count_adapter); });
    list_->resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      auto& entry = (*list_)[i];
      std::string id;
      if (entry) id = registry.node_identifier(*entry);
      core::text_value_adapter id_adapter(id);
      visit_one(visitor, std::to_string(i),
                [&](const std::string& name) { visitor.on_enum_adapter(name, id_adapter); });
      if (entry) continue;
      graph::node_ptr node = registry.registered_node(id);
      if (node && node->node_type_info().is_castable(element::type_info())) {
        entry = std::dynamic_pointer_cast<element>(node);
      }
    }
  }
  void set(const List& list) { *list_ = list; }
  void set_from_any(const core::any_value& value) override {
    if (value.is_empty()) core::raise_adapter_empty_value();
    if (!value.is<List>()) core::raise_adapter_type_mismatch(typeid(List), value.held_type());
    set(value.as<List>());
  }
  const core::type_info_record& get_type_info() const override {
    static const std::string name = core::type_display_name(typeid(node_list_attribute_adapter));
    static const core::type_info_record record = [] {
      core::type_info_record r(name.c_str(), "adapter1", nullptr);
      r.get_hash();
      return r;
    }();
    return record;
  }

 private:
  template <typename Hand>
  static void visit_one(core::attribute_visitor& visitor, const std::string& key, Hand hand) {
    visitor.begin_scope(key);
    hand(visitor.qualified_name());
    visitor.end_scope();
  }

  List* list_;
};

using results_attribute_adapter = node_list_attribute_adapter<graph::result_list>;
using parameters_attribute_adapter = node_list_attribute_adapter<graph::parameter_list>;

}  // namespace inferium::graph
