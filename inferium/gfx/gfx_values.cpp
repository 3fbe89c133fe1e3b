/*
 * Turns the plugin's value types into text and back, reads them out of any_value and keeps the
 * options of a device configuration. The value_traits specialisations in the header forward
 * printing, reading and comparing to the functions here, so a change of text form must be made in
 * the writer and the reader together. Input that cannot be read ends in an error, not in a default
 * value.
 */
#include "inferium/gfx/gfx_values.hpp"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/core/value_text.hpp"

namespace inferium::core {
// The header declares these three holders extern, so other files that include it rely on these
// definitions at link time. A new extern line there needs its partner here.
template class any_holder<gfx::size_map>;
template class any_holder<gfx::model_pointer>;
template class any_holder<gfx::two_state_option>;
}  // namespace inferium::core

namespace inferium::gfx {

// Entries come out in key order, for example {a:1,b:2}. Keys are written unescaped, and the reader
// ends a key at its first ':'.
void write_property_map_text(std::ostream& out, const size_map& map) {
  if (map.empty()) return;
  out << '{';
  bool first = true;
  for (const auto& [key, count] : map) {
    if (!first) out << ',';
    first = false;
    out << key << ':' << count;
  }
  out << '}';
}

namespace {

// std::invalid_argument and std::out_of_range both derive from std::logic_error, so either one
// leaves here as an error that names the entry.
std::uint64_t count_from_text(const std::string& key, const std::string& text) {
  std::istringstream in(text);
  try {
    std::uint64_t count = core::read_uint64_token(in);
    return count;
  } catch (const std::logic_error&) {
    INFERIUM_THROW("Size map entry '", key, "' has a value that is not a count: '", text, "'");
  }
}

}  // namespace

// Adds to the map without clearing it. When a later entry fails, the entries read before it stay
// in the map.
void read_property_map_text(std::istream& in, size_map& map) {
  char c = 0;
  in >> std::ws;
  const int first = in.get();
  // An exhausted stream becomes a NUL character, which fails the check below like any other wrong
  // start.
  c = first == std::char_traits<char>::eof() ? '\0' : static_cast<char>(first);
  INFERIUM_CHECK(c == '{', "Size map text must start with '{', found '", c, "'");
  in >> std::ws;
  if (in.peek() == '}') {
    in.get();
    return;
  }
  while (true) {
    std::string key;
    // Reaching the end of the stream before a ':' means the key was cut short. A trailing comma
    // ends here too: in "{a:1,}" the next key would be "}".
    if (!std::getline(in, key, ':') || in.eof()) {
      INFERIUM_THROW("Size map text ends inside a key: '", key, "'");
    }
    std::string value;
    int depth = 0;
    bool closed = false;
    // Kept as an int so that the end of the stream stays distinct from every character.
    int ch = 0;
    while ((ch = in.get()) != std::char_traits<char>::eof()) {
      const char v = static_cast<char>(ch);
      if (std::isspace(static_cast<unsigned char>(v))) continue;
      // Brackets are counted but stay in the value: in "{a:[1,2],b:3}" the inner comma is at depth
      // 1, so the value text is "[1,2]" and the next key is b.
      if (v == '[' || v == '{') {
        ++depth;
      } else if (v == ']' || v == '}') {
        if (depth == 0) {
          closed = v == '}';
          break;
        }
        --depth;
      } else if (v == ',' && depth == 0) {
        break;
      }
      value.push_back(v);
    }
    // insert keeps an entry that is already there, so "{a:1,a:2}" leaves a at 1.
    map.insert({key, count_from_text(key, value)});
    // The map ends with its closing brace; a text cut short ends with its last entry.
    if (closed || ch == std::char_traits<char>::eof()) return;
  }
}

bool compare_size_maps(const size_map& a, const size_map& b) { return a == b; }

// Only the two exact spellings of each word match, so mixed case is refused. An exhausted stream
// leaves the word empty and is refused as well.
two_state_option read_two_state_option(std::istream& in) {
  std::string word;
  in >> word;
  if (word == two_state_word_0 || word == two_state_word_0_alt) return two_state_option::first;
  if (word == two_state_word_1 || word == two_state_word_1_alt) return two_state_option::second;
  INFERIUM_THROW("Unrecognised two-state option value: ", word);
}

void write_two_state_option(std::ostream& out, two_state_option value) {
  switch (value) {
    case two_state_option::first:
      out << two_state_word_0;
      return;
    case two_state_option::second:
      out << two_state_word_1;
      return;
  }
  // Reached when a cast has put another number into the enum, which its fixed underlying type
  // allows.
  INFERIUM_THROW("Two-state option holds a value that is neither 0 nor 1");
}

void throw_value_not_readable(const std::type_info& type) {
  INFERIUM_THROW("Could not read a value of type ", core::type_display_name(type), " from text");
}

std::uint32_t any_as_word32_b(const core::any_value& value) { return value.as<std::uint32_t>(); }
float any_as_word32_c(const core::any_value& value) { return value.as<float>(); }
std::uint64_t any_as_word64(const core::any_value& value) { return value.as<std::uint64_t>(); }
std::int32_t any_as_int32(const core::any_value& value) { return value.as<std::int32_t>(); }
const size_map& any_as_size_map(const core::any_value& value) { return value.as<size_map>(); }
two_state_option any_as_two_state(const core::any_value& value) { return value.as<two_state_option>(); }

// The reference points into the value's own storage, so the value must outlive it and keep its
// content. The type test has to come before the cast, because address() carries no type.
const model_pointer& any_as_model_pointer(const core::any_value& value) {
  value.check_not_empty();
  if (!value.is<model_pointer>()) {
    INFERIUM_THROW("Bad cast from ", core::type_display_name(value.held_type()), " to ",
                   core::type_display_name(typeid(model_pointer)));
  }
  return *static_cast<const model_pointer*>(value.address());
}

bool any_holds_model_pointer(const core::any_value& value) { return value.is<model_pointer>(); }

core::any_value make_size_map_value(size_map map) { return core::make_any_value(std::move(map)); }
core::any_value make_model_pointer_value(model_pointer model) {
  return core::make_any_value(std::move(model));
}
core::any_value make_two_state_value(two_state_option value) { return core::make_any_value(value); }

// Merges: options missing from the map keep their values. Keys are not checked here, so any key
// stored this way is known to has() from then on.
void device_config::set_from_map(const core::property_map& values) {
  for (const auto& [key, value] : values) options_[key] = value;
}

core::any_value device_config::get(const std::string& key) const {
  const auto found = options_.find(key);
  INFERIUM_CHECK(found != options_.end(), "Configuration has no value for key ", key);
  return found->second;
}

// Unlike device_config_set_user_properties, this accepts an unknown key and makes it an option.
void device_config_set_pair(device_config& config, const char* key, const core::any_value& value) {
  core::property_map one;
  one.emplace(std::string(key), value);
  config.set_from_map(one);
}

std::int32_t device_config_get_int32(const device_config& config, const char* key) {
  return any_as_int32(config.get(std::string(key)));
}

std::string device_config_get_string(const device_config& config, const char* key) {
  return config.get(std::string(key)).as_string();
}

two_state_option device_config_get_two_state(const device_config& config, const char* key) {
  return any_as_two_state(config.get(std::string(key)));
}

// The range is half open, and an empty one gives last at once. Compare the result with last before
// reading through it.
const core::property_name_entry* find_text_in_list(const core::property_name_entry* first,
                                                   const core::property_name_entry* last,
                                                   std::string_view text) {
  for (; first != last; ++first) {
    if (first->name.size() == text.size() && first->name == text) return first;
  }
  return last;
}

// The character pointers must not be null, as the standard stream operator requires; the same
// holds for the function below.
void stream_text_string_text(std::ostream& out, const char* a, const std::string& b, const char* c) {
  out << a << b << c;
}

void stream_message_4(std::ostream& out, const char* a, const char* b, std::int64_t c, const char* d,
                      std::int64_t e) {
  out << a << b << c << d << e;
}

}  // namespace inferium::gfx
