#include "inferium/plugin/options/property_value_types.hpp"

#include <cctype>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/text_utils.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::core {
template class any_holder<plugin::id_bytes8>;
template class any_holder<plugin::number_quad>;
template class any_holder<plugin::type_to_float_map>;
template class any_holder<plugin::number_pair>;
template class any_holder<plugin::number_triple>;
template class any_holder<plugin::compiler_mode_kind>;
template class any_holder<plugin::queue_priority_level>;
template class any_holder<plugin::execution_variant_kind>;
template class any_holder<plugin::device_kind_flag>;
template class any_holder<plugin::queue_mode_kind>;
}  // namespace inferium::core

namespace inferium::plugin {

namespace {

// Labels of the four numbers of a quad: before the first, between them, and after the last.
constexpr std::string_view quad_label_a = "quad ";
constexpr std::string_view quad_label_b = " second ";
constexpr std::string_view quad_label_c = " third(hex) ";
constexpr std::string_view quad_label_d = " fourth ";
constexpr std::string_view quad_label_e = "";

constexpr const char* bad_id_bytes = "An 8-byte id needs eight pairs of hexadecimal digits";
constexpr const char* bad_quad = "A number quad could not be read";
constexpr const char* map_opening_missing = "A rate map must begin with '{', found: ";
constexpr const char* map_unterminated = "A rate map ends before its closing '}'";
constexpr const char* map_bad_key = "Unknown element type in a rate map: ";
constexpr const char* bad_compiler_mode_value = "A compiler mode value must be 1 or 2";
constexpr const char* bad_compiler_mode_word = "Unknown compiler mode: ";
constexpr const char* bad_priority_value = "A queue priority must be 0, 1 or 2";
constexpr const char* bad_priority_word = "Unknown queue priority: ";
constexpr const char* variant_unreadable_a = "This value type cannot be read from text";
constexpr const char* variant_unreadable_b = "; type: ";
constexpr const char* bad_device_kind_value = "A device kind must be 0 or 1";
constexpr const char* bad_device_kind_word = "Unknown device kind: ";
constexpr const char* bad_queue_mode_value = "A queue mode must be 0 or 1";
constexpr const char* bad_queue_mode_word = "Unknown queue mode: ";

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string read_word(std::istream& in) {
  std::string word;
  in >> word;
  return word;
}

}  // namespace

void print_id_bytes8(std::ostream& out, const id_bytes8& value) {
  std::ostringstream text;
  text << std::hex << std::setfill('0');
  for (const std::uint8_t byte : value.bytes) text << std::setw(2) << static_cast<unsigned>(byte);
  out << text.str();
}

void read_id_bytes8(std::istream& in, id_bytes8& value) {
  for (std::uint8_t& byte : value.bytes) {
    std::string token;
    if (!(in >> std::setw(2) >> token) || token.empty()) INFERIUM_THROW(bad_id_bytes);
    for (const char c : token) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) INFERIUM_THROW(bad_id_bytes);
    }
    byte = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
  }
}

void print_number_quad(std::ostream& out, const number_quad& value) {
  out << quad_label_a << std::dec << value.first << quad_label_b << value.second << quad_label_c << std::hex
      << value.third << std::dec << quad_label_d << value.fourth << quad_label_e;
}

void read_number_quad(std::istream& in, number_quad& value) {
  std::string label;
  in >> label >> std::dec >> value.first >> label >> value.second >> label >> std::hex >> value.third >>
      label >> std::dec >> value.fourth;
  if (in.fail()) INFERIUM_THROW(bad_quad);
}

void print_type_to_float_map(std::ostream& out, const type_to_float_map& value) {
  if (value.rates.empty()) return;
  out << '{';
  bool first = true;
  for (const auto& [type, rate] : value.rates) {
    if (!first) out << ',';
    first = false;
    core::element_type_print(out, type);
    out << ':' << rate;
  }
  out << '}';
}

void read_type_to_float_map(std::istream& in, type_to_float_map& value) {
  char c = 0;
  bool found = false;
  while (in.get(c)) {
    if (!is_blank(c)) {
      found = true;
      break;
    }
  }
  INFERIUM_CHECK(found && c == '{', map_opening_missing, found ? std::string(1, c) : std::string());
  while (true) {
    std::string key;
    bool key_done = false;
    while (in.get(c)) {
      if (c == ':') {
        key_done = true;
        break;
      }
      key.push_back(c);
    }
    if (!key_done) INFERIUM_THROW(map_unterminated);
    std::string text;
    int depth = 0;
    bool value_done = false;
    char ending = 0;
    while (in.get(c)) {
      if (is_blank(c)) continue;
      if (depth == 0 && (c == ',' || c == ']' || c == '}')) {
        ending = c;
        value_done = true;
        break;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      text.push_back(c);
    }
    if (!value_done) INFERIUM_THROW(map_unterminated);
    const float rate = std::stof(text);
    std::istringstream key_in(key);
    core::element_type type = core::element_type_undefined;
    core::element_type_read(key_in, type);
    std::string trimmed_key;
    std::istringstream(key) >> trimmed_key;
    if (type == core::element_type_undefined) INFERIUM_THROW(map_bad_key, trimmed_key);
    value.rates.emplace(type, rate);  // the first occurrence of a key wins
    if (ending == '}') return;
  }
}

bool type_to_float_maps_equal(const type_to_float_map& a, const type_to_float_map& b) {
  if (a.rates.size() != b.rates.size()) return false;
  auto left = a.rates.begin();
  auto right = b.rates.begin();
  for (; left != a.rates.end(); ++left, ++right) {
    if (!(left->first == right->first)) return false;
    if (!(left->second == right->second)) return false;  // NaN never equals anything
  }
  return true;
}

void print_number_pair(std::ostream& out, const number_pair& value) {
  core::print_uint32_pair(out, core::uint32_pair{value.first, value.second});
}

void read_number_pair(std::istream& in, number_pair& value) {
  core::uint32_pair pair;
  core::read_uint32_pair(in, pair);
  value = {pair.first, pair.second};
}

void print_number_triple(std::ostream& out, const number_triple& value) {
  core::print_uint32_triple(out, core::uint32_triple{value.first, value.second, value.third});
}

void read_number_triple(std::istream& in, number_triple& value) {
  core::uint32_triple triple;
  core::read_uint32_triple(in, triple);
  value = {std::get<0>(triple), std::get<1>(triple), std::get<2>(triple)};
}

void print_compiler_mode_kind(std::ostream& out, compiler_mode_kind value) {
  switch (value) {
    case compiler_mode_kind::exploration:
      out << compiler_mode_word_1;
      return;
    case compiler_mode_kind::standard:
      out << compiler_mode_word_2;
      return;
  }
  INFERIUM_THROW(bad_compiler_mode_value);
}

void read_compiler_mode_kind(std::istream& in, compiler_mode_kind& value) {
  const std::string word = read_word(in);
  if (word == compiler_mode_word_1) {
    value = compiler_mode_kind::exploration;
  } else if (word == compiler_mode_word_2) {
    value = compiler_mode_kind::standard;
  } else {
    INFERIUM_THROW(bad_compiler_mode_word, word);
  }
}

void print_queue_priority_level(std::ostream& out, queue_priority_level value) {
  switch (value) {
    case queue_priority_level::low:
      out << queue_priority_word_low;
      return;
    case queue_priority_level::medium:
      out << queue_priority_word_medium;
      return;
    case queue_priority_level::high:
      out << queue_priority_word_high;
      return;
  }
  INFERIUM_THROW(bad_priority_value);
}

void read_queue_priority_level(std::istream& in, queue_priority_level& value) {
  const std::string word = read_word(in);
  if (word == queue_priority_word_low) {
    value = queue_priority_level::low;
  } else if (word == queue_priority_word_medium || word == queue_priority_word_medium_alias) {
    value = queue_priority_level::medium;
  } else if (word == queue_priority_word_high) {
    value = queue_priority_level::high;
  } else {
    INFERIUM_THROW(bad_priority_word, word);
  }
}

void print_execution_variant_kind(std::ostream& out, execution_variant_kind value) {
  switch (value) {
    case execution_variant_kind::driver_memory:
      out << execution_variant_word_0;
      return;
    case execution_variant_kind::host_memory:
      out << execution_variant_word_1;
      return;
  }
  out << static_cast<std::int32_t>(value);
}

void read_execution_variant_kind(std::istream&, execution_variant_kind&) {
  INFERIUM_THROW(variant_unreadable_a, variant_unreadable_b, typeid(execution_variant_kind).name());
}

void print_device_kind_flag(std::ostream& out, device_kind_flag value) {
  switch (value) {
    case device_kind_flag::discrete:
      out << device_kind_word_discrete;
      return;
    case device_kind_flag::integrated:
      out << device_kind_word_integrated;
      return;
  }
  INFERIUM_THROW(bad_device_kind_value);
}

void read_device_kind_flag(std::istream& in, device_kind_flag& value) {
  const std::string word = read_word(in);
  if (word == device_kind_word_discrete) {
    value = device_kind_flag::discrete;
  } else if (word == device_kind_word_integrated) {
    value = device_kind_flag::integrated;
  } else {
    INFERIUM_THROW(bad_device_kind_word, word);
  }
}

void print_queue_mode_kind(std::ostream& out, queue_mode_kind value) {
  switch (value) {
    case queue_mode_kind::default_mode:
      out << queue_mode_word_0;
      return;
    case queue_mode_kind::throttled:
      out << queue_mode_word_1;
      return;
  }
  INFERIUM_THROW(bad_queue_mode_value);
}

void read_queue_mode_kind(std::istream& in, queue_mode_kind& value) {
  const std::string word = core::to_lower_copy(read_word(in));
  if (word == core::to_lower_copy(queue_mode_word_0)) {
    value = queue_mode_kind::default_mode;
  } else if (word == core::to_lower_copy(queue_mode_word_1)) {
    value = queue_mode_kind::throttled;
  } else {
    INFERIUM_THROW(bad_queue_mode_word, word);
  }
}

core::any_value make_execution_variant_holder(std::int32_t value) {
  return core::make_any_value(static_cast<execution_variant_kind>(value));
}

std::map<std::string, std::string> properties_to_text_map(const core::property_map& properties) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, value] : properties) {
    if (name == option_excluded_property) continue;
    texts.emplace(name, core::any_as_string(value));
  }
  return texts;
}

std::string strip_device_name_prefix(std::string_view text) {
  if (text.size() >= 3) {
    const std::string_view head = text.substr(0, 3);
    if (head == dispatcher::accelerator_device_name || head == other_device_name_prefix) {
      return std::string(text.substr(3));
    }
  }
  return std::string(text);
}

std::string unsigned_to_decimal_text(std::uint32_t value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string text_through_stream(std::string_view text) {
  std::stringstream stream;
  stream << text;
  return stream.str();
}

}  // namespace inferium::plugin
