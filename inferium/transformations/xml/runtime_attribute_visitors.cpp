/*
 * Converts attribute fields to XML attribute text and back. The writer joins lists into one text
 * and adds one attribute per field, refusing reserved names before it touches the element; the
 * reader looks the attribute up by name, splits and parses its text and hands the result to the
 * adapter. Both have a catch-all method that finds the field's real type by trying casts one after
 * another, so a type added to one chain needs its counterpart in the other. Number parsing is
 * strict and throws, while a missing attribute is simply passed over.
 */
#include "inferium/transformations/xml/runtime_attribute_visitors.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* reserved_field_text = "a runtime attribute cannot have a field named \"";
constexpr const char* reserved_field_tail = "\": the attribute element already carries it";
constexpr const char* model_field_text = "a runtime attribute cannot hold a model as a field";
constexpr const char* untyped_field_text = "the runtime attribute field cannot be written as text: ";
constexpr const char* bad_number_text = "the runtime attribute field does not hold a number: ";

using text_set = std::set<std::string>;

// Gives null when the adapter holds another type, which lets the catch-all methods below use it as
// the condition of an if chain.
template <typename T>
core::typed_attribute_adapter<T>* as_typed(core::attribute_adapter& adapter) {
  return dynamic_cast<core::typed_attribute_adapter<T>*>(&adapter);
}

// The separator goes in front of every item but the first, so an empty range gives an empty text
// and nothing trails the last item.
template <typename Range>
std::string join_items(const Range& items) {
  std::ostringstream out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out << xml_names::list_separator;
    first = false;
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, float>) {
      // A default-formatted stream: six significant digits, the shorter of fixed and exponent form.
      std::ostringstream number;
      // For example, 0.5f gives 0.5 and 1234567.0f gives 1.23457e+06.
      number << item;
      out << number.str();
    } else {
      out << item;
    }
  }
  return out.str();
}

// The items of a list written by join_items: split at ',' with the blanks around each item removed.
std::vector<std::string> split_items(const std::string& text) {
  std::vector<std::string> items;
  // Without this test a blank text would come out as one empty item, which parse_number refuses,
  // instead of as an empty list.
  if (text.find_first_not_of(' ') == std::string::npos) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t first = item.find_first_not_of(' ');
    const std::size_t last = item.find_last_not_of(' ');
    // An item of blanks only is kept as an empty text, so "1,,2" gives three items and the empty
    // one in the middle makes parse_number throw.
    items.push_back(first == std::string::npos ? std::string() : item.substr(first, last - first + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// Texts of a set or list are split at the separator exactly, so that blanks inside a text stay.
std::vector<std::string> split_texts(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  const std::string separator = xml_names::list_separator;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return items;
}

// Accepts a text only when from_chars consumes all of it: "12x" stops at the x, an empty text has
// no digits, and "3000000000" is out of range for a signed 32-bit integer, so each of them throws.
// Leading blanks and a plus sign are refused too, which is why split_items trims list items first.
template <typename T>
T parse_number(const std::string& text, const std::string& name) {
  T value{};
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(begin, end, value);
  if (r.ec != std::errc() || r.ptr != end) INFERIUM_THROW(bad_number_text, name, " = \"", text, "\"");
  return value;
}

template <typename T>
std::vector<T> parse_numbers(const std::string& text, const std::string& name) {
  std::vector<T> values;
  for (const std::string& item : split_items(text)) values.push_back(parse_number<T>(item, name));
  return values;
}

}  // namespace

void check_runtime_attribute_name(const std::string& name) {
  if (name == xml_names::name || name == xml_names::version)
    INFERIUM_THROW(reserved_field_text, name, reserved_field_tail);
}

pugi::xml_attribute runtime_attribute_visitor::add(const std::string& name) {
  // Checked before the append, so a refused name leaves the element as it was.
  check_runtime_attribute_name(name);
  return target_.append_attribute(name.c_str());
}

void runtime_attribute_visitor::on_int64_list_adapter(const std::string& name,
                                                      core::int64_list_attribute_adapter& adapter) {
  add(name).set_value(join_items(adapter.get()).c_str());
}

void runtime_attribute_visitor::on_int64_adapter(const std::string& name,
                                                 core::int64_attribute_adapter& adapter) {
  // std::int64_t is long on some platforms and long long on others; the cast picks the same
  // set_value overload on both.
  add(name).set_value(static_cast<long long>(adapter.get()));
}

void runtime_attribute_visitor::on_enum_adapter(const std::string& name,
                                                core::text_attribute_adapter& adapter) {
  add(name).set_value(adapter.get().c_str());
}

void runtime_attribute_visitor::on_double_adapter(const std::string& name,
                                                  core::double_attribute_adapter& adapter) {
  // The XML library's own double text (17 significant digits).
  add(name).set_value(adapter.get());
}

void runtime_attribute_visitor::on_float_list_adapter(const std::string& name,
                                                      core::float_list_attribute_adapter& adapter) {
  add(name).set_value(join_items(adapter.get()).c_str());
}

void runtime_attribute_visitor::on_text_list_adapter(const std::string& name,
                                                     core::text_list_attribute_adapter& adapter) {
  add(name).set_value(join_items(adapter.get()).c_str());
}

// Kinds that have a method of their own are passed on to it, so a field gets the same text
// whichever way it arrives. Lists of 32-bit and of unsigned 64-bit integers have none and are
// joined here.
void runtime_attribute_visitor::on_other_adapter(const std::string& name, core::attribute_adapter& adapter) {
  // Comes before the type tests, so a reserved name is reported as such even for a model or an
  // unwritable type.
  check_runtime_attribute_name(name);
  if (as_typed<std::shared_ptr<graph::model>>(adapter) != nullptr) INFERIUM_THROW(model_field_text);
  if (auto* typed = as_typed<bool>(adapter)) {
    add(name).set_value(typed->get());
  } else if (auto* typed = as_typed<std::string>(adapter)) {
    on_enum_adapter(name, *typed);
  } else if (auto* typed = as_typed<double>(adapter)) {
    on_double_adapter(name, *typed);
  } else if (auto* typed = as_typed<std::int64_t>(adapter)) {
    on_int64_adapter(name, *typed);
  } else if (auto* typed = as_typed<std::vector<std::int64_t>>(adapter)) {
    on_int64_list_adapter(name, *typed);
  } else if (auto* typed = as_typed<std::vector<std::int32_t>>(adapter)) {
    add(name).set_value(join_items(typed->get()).c_str());
  } else if (auto* typed = as_typed<std::vector<std::uint64_t>>(adapter)) {
    add(name).set_value(join_items(typed->get()).c_str());
  } else if (auto* typed = as_typed<std::vector<float>>(adapter)) {
    on_float_list_adapter(name, *typed);
  } else if (auto* typed = as_typed<std::vector<std::string>>(adapter)) {
    on_text_list_adapter(name, *typed);
  } else if (auto* typed = as_typed<text_set>(adapter)) {
    // The one untyped kind that has a text form: an ordered set of texts, in set order.
    add(name).set_value(join_items(typed->get()).c_str());
  } else {
    INFERIUM_THROW(untyped_field_text, name);
  }
}

// The test on the attribute handle is false when the element has none of that name. A blank text,
// by contrast, sets an empty list. All items are parsed before set is called, so a bad one throws
// with the field untouched.
void runtime_attribute_reader::on_int64_list_adapter(const std::string& name,
                                                     core::int64_list_attribute_adapter& adapter) {
  if (pugi::xml_attribute a = source_.attribute(name.c_str()))
    adapter.set(parse_numbers<std::int64_t>(a.value(), name));
}

void runtime_attribute_reader::on_int64_adapter(const std::string& name,
                                                core::int64_attribute_adapter& adapter) {
  if (pugi::xml_attribute a = source_.attribute(name.c_str()))
    adapter.set(parse_number<std::int64_t>(a.value(), name));
}

void runtime_attribute_reader::on_enum_adapter(const std::string& name,
                                               core::text_attribute_adapter& adapter) {
  if (pugi::xml_attribute a = source_.attribute(name.c_str())) adapter.set(a.value());
}

void runtime_attribute_reader::on_double_adapter(const std::string& name,
                                                 core::double_attribute_adapter& adapter) {
  // Seventeen significant digits are enough for from_chars to give back the very double that was
  // written.
  if (pugi::xml_attribute a = source_.attribute(name.c_str()))
    adapter.set(parse_number<double>(a.value(), name));
}

void runtime_attribute_reader::on_float_list_adapter(const std::string& name,
                                                     core::float_list_attribute_adapter& adapter) {
  if (pugi::xml_attribute a = source_.attribute(name.c_str()))
    adapter.set(parse_numbers<float>(a.value(), name));
}

void runtime_attribute_reader::on_text_list_adapter(const std::string& name,
                                                    core::text_list_attribute_adapter& adapter) {
  // Items are neither trimmed nor checked; an empty text gives an empty list.
  if (pugi::xml_attribute a = source_.attribute(name.c_str())) adapter.set(split_texts(a.value()));
}

// Tests the same types as the writer's chain except the model, and parses with the same helpers as
// the typed methods above.
void runtime_attribute_reader::on_other_adapter(const std::string& name, core::attribute_adapter& adapter) {
  pugi::xml_attribute a = source_.attribute(name.c_str());
  if (!a) return;
  const std::string text = a.value();
  if (auto* typed = as_typed<bool>(adapter)) {
    // as_bool looks only at the first character and does not throw, unlike the number branches.
    typed->set(a.as_bool());
  } else if (auto* typed = as_typed<std::string>(adapter)) {
    typed->set(text);
  } else if (auto* typed = as_typed<double>(adapter)) {
    typed->set(parse_number<double>(text, name));
  } else if (auto* typed = as_typed<std::int64_t>(adapter)) {
    typed->set(parse_number<std::int64_t>(text, name));
  } else if (auto* typed = as_typed<std::vector<std::int64_t>>(adapter)) {
    typed->set(parse_numbers<std::int64_t>(text, name));
  } else if (auto* typed = as_typed<std::vector<std::int32_t>>(adapter)) {
    typed->set(parse_numbers<std::int32_t>(text, name));
  } else if (auto* typed = as_typed<std::vector<std::uint64_t>>(adapter)) {
    typed->set(parse_numbers<std::uint64_t>(text, name));
  } else if (auto* typed = as_typed<std::vector<float>>(adapter)) {
    typed->set(parse_numbers<float>(text, name));
  } else if (auto* typed = as_typed<std::vector<std::string>>(adapter)) {
    typed->set(split_texts(text));
  } else if (auto* typed = as_typed<text_set>(adapter)) {
    const std::vector<std::string> items = split_texts(text);
    // The set drops repeated texts and restores its own order, whatever order the attribute has.
    typed->set(text_set(items.begin(), items.end()));
  }
}

}  // namespace inferium::transformations
