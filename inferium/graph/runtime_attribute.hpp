#pragma once
// Runtime attributes: the attribute objects that steps attach to nodes, inputs, outputs and
// models under the text of their class record, and the rules by which the attributes of replaced
// nodes or outputs reach their replacements.

#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::graph {

class node_base;

// The key that node-to-node copying never carries over; a target keeps its own value under it.
inline constexpr const char* reserved_attribute_key = "_keep";

class runtime_attribute {
 public:
  virtual ~runtime_attribute() = default;
  virtual const core::type_info_record& get_type_info() const = 0;
  // Whether the attribute may be carried to `target`.
  virtual bool attribute_is_copyable(const std::shared_ptr<node_base>& target) const;
  // One value standing for the attribute across all the source outputs; empty for none.
  virtual core::any_value attribute_merge_outputs(const output_port_list& sources) const;
  // The same across all the source nodes.
  virtual core::any_value attribute_merge_nodes(const std::vector<std::shared_ptr<node_base>>& sources) const;
  virtual std::string attribute_to_text() const;
  // Hands the attribute's own fields to the visitor, one by one and by name, so that a writer can
  // keep them and a reader set them again. An attribute without fields hands over nothing. False
  // when the attribute is not to be written at all.
  virtual bool visit_attributes(core::attribute_visitor& visitor);
};

std::ostream& runtime_attribute_print(std::ostream& out, const runtime_attribute& attribute);

// True when the value is not empty and holds an attribute object.
bool any_value_holds_runtime_attribute(const core::any_value& value);
// The held attribute: an empty value is its check failure, a value of another type a general
// error naming both types.
runtime_attribute& any_value_as_runtime_attribute(const core::any_value& value);

// Version text of the holder records of attribute classes.
inline constexpr const char* attribute_holder_version = "attribute1";

// The holder of an attribute object inside an any_value: readable as the attribute's own class
// and as the attribute base, printed through its text form, never read from text, and never
// compared with another holder of its own type.
template <typename T>
class attribute_holder final : public core::any_impl {
  static_assert(std::is_base_of_v<runtime_attribute, T>, "attribute holders hold runtime attributes");

 public:
  explicit attribute_holder(const T& value) : value_(value) {}
  explicit attribute_holder(T&& value) : value_(std::move(value)) {}

  const std::type_info& held_type() const override { return typeid(T); }
  std::vector<const std::type_info*> base_types() const override { return {&typeid(runtime_attribute)}; }
  // The attribute base is T's first and only base class, so both share this address.
  void* value_address() const override { return const_cast<T*>(&value_); }
  std::shared_ptr<any_impl> clone() const override { return std::make_shared<attribute_holder>(value_); }
  bool equals(const any_impl& other) const override {
    if (other.holds_type(typeid(T))) core::raise_value_conversion_error(this, &other);
    return false;
  }
  void print(std::ostream& out) const override { out << value_.attribute_to_text(); }
  void read(std::istream&) override { core::raise_unreadable_value(typeid(T)); }
  const core::type_info_record& get_type_info() const override {
    static const std::string name = core::type_display_name(typeid(T));
    static const core::type_info_record record = [] {
      core::type_info_record r(name.c_str(), attribute_holder_version, nullptr);
      r.get_hash();
      return r;
    }();
    return record;
  }

 private:
  T value_;
};

template <typename T>
core::any_value make_attribute_value(T attribute) {
  return core::any_value(std::make_shared<attribute_holder<T>>(std::move(attribute)));
}

using node_list_view = std::vector<std::shared_ptr<node_base>>;

// Node-to-node copying: every target receives the merge of the sources' attributes.
void copy_runtime_attributes(node_list_view sources, node_list_view targets);
void copy_runtime_attributes_node_to_node(const std::shared_ptr<node_base>& source,
                                          const std::shared_ptr<node_base>& target);
void copy_runtime_attributes_to_node_list(const std::shared_ptr<node_base>& source, node_list_view targets);
void copy_runtime_attributes_from_node_list(node_list_view sources, const std::shared_ptr<node_base>& target);
// The same for the runtime attributes of outputs.
void copy_output_runtime_attributes(output_port_list sources, output_port_list targets);

core::property_map merge_node_attributes(const node_list_view& sources,
                                         const std::shared_ptr<node_base>& target);
core::property_map merge_output_attributes(const output_port_list& sources, const output_port& target);
// Writes the merged entries into the target map; the target's own reserved entry survives.
void apply_merged_attributes(const core::property_map& merged, core::property_map& target);

}  // namespace inferium::graph
