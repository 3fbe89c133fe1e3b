#pragma once
// An attribute visitor for tests: it logs every call in order ("begin x", "int64 x", "end x", ...),
// records the value read through each typed adapter (and through the general entry, for bools)
// under the qualified name, and stores the values placed in its `store_*` maps back through the
// adapters of those names, so that a test reads, changes and reads again an operation's
// attributes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"

namespace inferium::testing {

class recording_attribute_visitor : public core::attribute_visitor {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::int64_t> ints;
  std::map<std::string, double> doubles;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<float>> float_lists;
  std::map<std::string, std::vector<std::int64_t>> int_lists;
  std::map<std::string, std::vector<std::string>> text_lists;
  // Bool attributes reach the general entry; their values are recorded here as well.
  std::map<std::string, bool> bools;
  // Adapters handed to the general entry, by name (valid only during the visit).
  std::vector<std::string> others;

  std::map<std::string, std::int64_t> store_ints;
  std::map<std::string, double> store_doubles;
  std::map<std::string, std::string> store_texts;
  std::map<std::string, std::vector<float>> store_float_lists;
  std::map<std::string, std::vector<std::int64_t>> store_int_lists;
  std::map<std::string, bool> store_bools;
  // Stored through the general entry's set_from_any.
  std::map<std::string, core::any_value> store_any;

  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    calls.push_back("int64_list " + name);
    int_lists[name] = adapter.get();
    if (auto it = store_int_lists.find(name); it != store_int_lists.end()) adapter.set(it->second);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) override {
    calls.push_back("int64 " + name);
    ints[name] = adapter.get();
    if (auto it = store_ints.find(name); it != store_ints.end()) adapter.set(it->second);
  }
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    calls.push_back("text " + name);
    texts[name] = adapter.get();
    if (auto it = store_texts.find(name); it != store_texts.end()) adapter.set(it->second);
  }
  void on_double_adapter(const std::string& name, core::double_attribute_adapter& adapter) override {
    calls.push_back("double " + name);
    doubles[name] = adapter.get();
    if (auto it = store_doubles.find(name); it != store_doubles.end()) adapter.set(it->second);
  }
  void on_float_list_adapter(const std::string& name, core::float_list_attribute_adapter& adapter) override {
    calls.push_back("float_list " + name);
    float_lists[name] = adapter.get();
    if (auto it = store_float_lists.find(name); it != store_float_lists.end()) adapter.set(it->second);
  }
  void on_text_list_adapter(const std::string& name, core::text_list_attribute_adapter& adapter) override {
    calls.push_back("text_list " + name);
    text_lists[name] = adapter.get();
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter& adapter) override {
    calls.push_back("other " + name);
    others.push_back(name);
    if (auto* flag = dynamic_cast<core::typed_attribute_adapter<bool>*>(&adapter)) {
      bools[name] = flag->get();
      if (auto it = store_bools.find(name); it != store_bools.end()) flag->set(it->second);
    }
    if (auto it = store_any.find(name); it != store_any.end()) adapter.set_from_any(it->second);
  }
  std::string qualified_name() override {
    std::string q;
    for (const std::string& s : scopes_) q += (q.empty() ? "" : ".") + s;
    return q;
  }
  void begin_scope(const std::string& name) override {
    scopes_.push_back(name);
    calls.push_back("begin " + name);
  }
  std::string end_scope() override {
    std::string name = scopes_.empty() ? std::string() : scopes_.back();
    if (!scopes_.empty()) scopes_.pop_back();
    calls.push_back("end " + name);
    return name;
  }

 private:
  std::vector<std::string> scopes_;
};

}  // namespace inferium::testing
