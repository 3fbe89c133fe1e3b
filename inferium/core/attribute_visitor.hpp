#pragma once
// The interface through which operations hand their attributes, one by one and by name, to a
// visitor that reads them and may store new values through the adapter it is given.

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"

namespace inferium::core {

// Base of every attribute adapter: a temporary, owned by the visiting code for one call, that
// refers to one attribute of the visited object.
class INFERIUM_API attribute_adapter {
 public:
  virtual ~attribute_adapter() = default;
  virtual const core::type_info_record& get_type_info() const = 0;
  // Replaces the attribute from a type-erased value.
  virtual void set_from_any(const core::any_value& value) = 0;
};

// Check failure of setting an attribute from an empty value.
[[noreturn]] INFERIUM_API void raise_adapter_empty_value();
// General error naming the attribute's type and the type the value holds.
[[noreturn]] INFERIUM_API void raise_adapter_type_mismatch(const std::type_info& attribute_type,
                                                           const std::type_info& held);

// An adapter that reads and writes the attribute as a V.
template <typename V>
class INFERIUM_API typed_attribute_adapter : public attribute_adapter {
 public:
  virtual const V& get() = 0;
  virtual void set(const V& value) = 0;

  // A value holding V (directly or among its base types) is set; anything else is refused.
  void set_from_any(const core::any_value& value) override {
    if (value.is_empty()) raise_adapter_empty_value();
    if (!value.is<V>()) raise_adapter_type_mismatch(typeid(V), value.held_type());
    set(value.as<V>());
  }
};

using int64_attribute_adapter = typed_attribute_adapter<std::int64_t>;
using int64_list_attribute_adapter = typed_attribute_adapter<std::vector<std::int64_t>>;
// Values read and written as text: enumerations, element types, layouts and other text forms.
using text_attribute_adapter = typed_attribute_adapter<std::string>;
// 64-bit floats (also 32-bit float fields shown widened), lists of 32-bit floats and lists of texts.
using double_attribute_adapter = typed_attribute_adapter<double>;
using float_list_attribute_adapter = typed_attribute_adapter<std::vector<float>>;
using text_list_attribute_adapter = typed_attribute_adapter<std::vector<std::string>>;

class INFERIUM_API attribute_visitor {
 public:
  virtual ~attribute_visitor() = default;

  virtual void on_int64_list_adapter(const std::string& name, int64_list_attribute_adapter& adapter) = 0;
  virtual void on_int64_adapter(const std::string& name, int64_attribute_adapter& adapter) = 0;
  virtual void on_enum_adapter(const std::string& name, text_attribute_adapter& adapter) = 0;
  virtual void on_other_adapter(const std::string& name, attribute_adapter& adapter) = 0;
  // Entries for the kinds that visitors without an entry of their own receive through
  // on_other_adapter, as typed adapters of the value type.
  virtual void on_double_adapter(const std::string& name, double_attribute_adapter& adapter) {
    on_other_adapter(name, adapter);
  }
  virtual void on_float_list_adapter(const std::string& name, float_list_attribute_adapter& adapter) {
    on_other_adapter(name, adapter);
  }
  virtual void on_text_list_adapter(const std::string& name, text_list_attribute_adapter& adapter) {
    on_other_adapter(name, adapter);
  }
  // The current qualified attribute name.
  virtual std::string qualified_name() = 0;
  virtual void begin_scope(const std::string& name) = 0;
  // Closes the current scope and returns its name.
  virtual std::string end_scope() = 0;
};

// The scopes a visitor has entered, innermost last; the qualified name joins them with ".".
class INFERIUM_API attribute_scope_stack {
 public:
  std::string qualified_name() const {
    std::string name;
    for (const std::string& scope : scopes_) {
      if (!name.empty()) name += '.';
      name += scope;
    }
    return name;
  }
  void push(const std::string& name) { scopes_.push_back(name); }
  // The innermost scope's name, removed; an empty text when no scope is open.
  std::string pop() {
    if (scopes_.empty()) return std::string();
    std::string name = std::move(scopes_.back());
    scopes_.pop_back();
    return name;
  }

 private:
  std::vector<std::string> scopes_;
};

}  // namespace inferium::core
