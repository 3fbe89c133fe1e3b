#include "platform/unit_support/description_parser.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include "platform/unit_support/support_services.hpp"

namespace inferium::unit_support {

namespace {

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The kind of a parameter keyword or slot type word.
std::optional<declaration_kind> value_kind_of(std::string_view word) {
  if (word == "int32") return declaration_kind::int32;
  if (word == "int64") return declaration_kind::int64;
  if (word == "double") return declaration_kind::real;
  if (word == "text") return declaration_kind::text;
  if (word == "bool") return declaration_kind::boolean;
  if (word == "uint64") return declaration_kind::uint64;
  if (word == "float") return declaration_kind::real32;
  if (word == "doubles") return declaration_kind::doubles;
  return std::nullopt;
}

bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// A quoted text: returns false when the quotes are missing or a quote appears inside.
bool unquote(std::string_view text, std::string& out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.find('"') != std::string_view::npos) return false;
  out.assign(inner);
  return true;
}

}  // namespace

bool read_integer_text(std::string_view text, declaration_kind kind, std::int64_t& value) {
  if (text.empty()) return false;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const long long read = std::strtoll(copy.c_str(), &end, 10);
  if (errno != 0 || end == copy.c_str() || end != copy.c_str() + copy.size()) return false;
  if (kind == declaration_kind::int32 &&
      (read > std::numeric_limits<std::int32_t>::max() || read < std::numeric_limits<std::int32_t>::min())) {
    return false;
  }
  value = read;
  return true;
}

bool read_unsigned_text(std::string_view text, std::uint64_t& value) {
  const std::string copy(text);
  const char* first = copy.c_str();
  // strtoull skips the blanks of isspace and then takes a sign: a '-' there would wrap around.
  while (*first != '\0' && std::isspace(static_cast<unsigned char>(*first))) ++first;
  if (*first == '\0' || *first == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long read = std::strtoull(first, &end, 10);
  if (errno != 0 || end == first || end != copy.c_str() + copy.size()) return false;
  value = read;
  return true;
}

bool read_real_text(std::string_view text, declaration_kind kind, double& value) {
  if (text.empty()) return false;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double read = std::strtod(copy.c_str(), &end);
  if (errno != 0 || end == copy.c_str() || end != copy.c_str() + copy.size()) return false;
  if (kind == declaration_kind::real32 && std::isfinite(read) &&
      std::fabs(read) > std::numeric_limits<float>::max()) {
    return false;
  }
  value = read;
  return true;
}

bool read_doubles_text(std::string_view text, std::vector<double>& values) {
  const std::string copy(text);
  std::vector<double> read;
  const char* cursor = copy.c_str();
  const char* const stop = copy.c_str() + copy.size();
  for (;;) {
    while (cursor < stop && (*cursor == ' ' || *cursor == ',' || *cursor == '\t')) ++cursor;
    if (cursor == stop) break;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(cursor, &end);
    if (end == cursor || errno != 0) return false;
    read.push_back(value);
    cursor = end;
  }
  values = std::move(read);
  return true;
}

bool read_bool_text(std::string_view text, bool& value) {
  if (text == "1" || text == "true") {
    value = true;
    return true;
  }
  if (text == "0" || text == "false") {
    value = false;
    return true;
  }
  return false;
}

units::unit_run_status parse_unit_interface(std::string_view text, unit_interface& out,
                                            std::string& message) {
  out = unit_interface{};
  std::set<std::string, std::less<>> seen;
  // Statements end at ';' outside quotes.
  std::vector<std::string_view> statements;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ';' && !quoted) {
      statements.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) {
    message = "description has an unterminated quote";
    return bad_description_status;
  }
  if (!trim(text.substr(start)).empty()) {
    message = "description statement not ended by ';': " + std::string(trim(text.substr(start)));
    return bad_description_status;
  }
  for (std::string_view raw : statements) {
    std::string_view statement = trim(raw);
    if (statement.empty()) continue;
    std::size_t space = statement.find_first_of(" \t");
    std::string_view keyword = statement.substr(0, space);
    std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trim(statement.substr(space));
    auto fail = [&](std::string_view what) {
      message = std::string(what) + ": " + std::string(statement);
      return bad_description_status;
    };
    if (keyword == "unit") {
      if (!valid_name(rest)) return fail("invalid unit name");
      out.unit_name.assign(rest);
      continue;
    }
    if (keyword == "about") {
      if (!unquote(rest, out.about)) return fail("summary must be one quoted text");
      continue;
    }
    declaration_kind kind;
    if (keyword == "input")
      kind = declaration_kind::input;
    else if (keyword == "output")
      kind = declaration_kind::output;
    else if (std::optional<declaration_kind> parameter = value_kind_of(keyword))
      kind = *parameter;
    else if (keyword == "state")
      kind = declaration_kind::state;
    else
      return fail("unknown statement");

    declaration item{kind, {}, {}, false};
    item.value_kind = kind;
    if (kind == declaration_kind::input || kind == declaration_kind::output) {
      // An optional type word before the slot's name.
      item.value_kind = declaration_kind::input;
      const std::size_t blank = rest.find_first_of(" \t");
      if (blank != std::string_view::npos) {
        std::string_view type_word = rest.substr(0, blank);
        if (type_word == "frame") {
          rest = trim(rest.substr(blank));
        } else if (std::optional<declaration_kind> typed = value_kind_of(type_word)) {
          item.value_kind = *typed;
          rest = trim(rest.substr(blank));
        }
      }
    }
    std::size_t equals = rest.find('=');
    std::string_view name = trim(rest.substr(0, equals));
    if (!valid_name(name)) return fail("invalid name");
    item.name.assign(name);
    if (equals != std::string_view::npos) {
      std::string_view value = trim(rest.substr(equals + 1));
      // A default is checked by the conversion its entry takes it with: one that the entry would
      // refuse (and so hold 0 instead) is refused here.
      std::int64_t integer = 0;
      std::uint64_t unsigned_integer = 0;
      double real = 0.0;
      bool flag = false;
      std::vector<double> reals;
      switch (kind) {
        case declaration_kind::int32:
          if (!read_integer_text(value, kind, integer)) return fail("default is not a 32-bit integer");
          break;
        case declaration_kind::int64:
          if (!read_integer_text(value, kind, integer)) return fail("default is not a 64-bit integer");
          break;
        case declaration_kind::real:
          if (!read_real_text(value, kind, real)) return fail("default is not a number");
          break;
        case declaration_kind::real32:
          if (!read_real_text(value, kind, real))
            return fail("default is not a number within the float range");
          break;
        case declaration_kind::uint64:
          if (!read_unsigned_text(value, unsigned_integer)) return fail("default is not an unsigned integer");
          break;
        case declaration_kind::boolean:
          if (!read_bool_text(value, flag)) return fail("default is not a bool");
          break;
        case declaration_kind::doubles:
        case declaration_kind::text: {
          std::string unquoted;
          if (!unquote(value, unquoted)) return fail("default must be a quoted text");
          if (kind == declaration_kind::doubles && !read_doubles_text(unquoted, reals)) {
            return fail("default is not a list of numbers");
          }
          value = {};
          item.default_text = std::move(unquoted);
          break;
        }
        default:
          return fail("slot takes no default");
      }
      if (kind != declaration_kind::text && kind != declaration_kind::doubles)
        item.default_text.assign(value);
      item.has_default = true;
    }
    if (!seen.insert(item.name).second) return fail("name declared twice");
    out.declarations.push_back(std::move(item));
  }
  return 0;
}

units::unit_run_status host_description::declare_unit_interface(std::string_view text) {
  std::string message;
  units::unit_run_status status = parse_unit_interface(text, interface_, message);
  if (status < 0) return support_services_instance().make_status(status, message);
  declared_ = true;
  return 0;
}

std::vector<std::string> host_description::input_names() const {
  std::vector<std::string> names;
  for (const declaration& item : interface_.declarations) {
    if (item.kind == declaration_kind::input) names.push_back(item.name);
  }
  return names;
}

std::vector<std::string> host_description::output_names() const {
  std::vector<std::string> names;
  for (const declaration& item : interface_.declarations) {
    if (item.kind == declaration_kind::output) names.push_back(item.name);
  }
  return names;
}

}  // namespace inferium::unit_support
