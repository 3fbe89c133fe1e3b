/*
 * Loads an XML file of custom operation descriptions into a map keyed by operation name.
 * load_description_xml resolves the file's folder, then hands each top-level element to
 * parse_description_entry, which checks its type, version and name and passes the child elements
 * to the four section parsers. They all fill one shared description and report most problems by
 * setting its error text and returning early, so a description is usable only while that text is
 * empty. The loader turns a non-empty error into an exception before the entry reaches the map.
 * The folder must be set before parsing, because source file names are joined to it.
 */
#include "inferium/gfx/custom_op_descriptions.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/xml_attributes.hpp"

namespace inferium::gfx {

namespace x = description_xml;

namespace {

constexpr char path_separator = '/';

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A null node gives an empty name, so a required section that is absent fails the name check with
// "found ''" in its message.
std::string element_name(const pugi::xml_node& node) { return node ? node.name() : std::string(); }

bool check_section_name(custom_op_description& description, const pugi::xml_node& section,
                        const char* expected) {
  if (element_name(section) == expected) return true;
  description.error =
      core::message_parts("Expected element '", expected, "', found '", element_name(section), "'");
  return false;
}

// The whole file as text; empty optional when it cannot be opened or is not a regular file.
bool read_whole_file(const std::string& path, std::string& contents) {
  // With the error code overload a path that does not exist gives false here instead of an
  // exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  // The position at the end is the file's size, used only to reserve memory once; tellg reports
  // failure as -1.
  const auto size = in.tellg();
  if (size < 0) return false;
  contents.reserve(static_cast<std::size_t>(size));
  in.seekg(0, std::ios::beg);
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A decimal signed 32-bit number with nothing after its digits.
bool parse_int32_text(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Three refusals: no digits were read, text follows the digits (as in "12x"), or the number does
  // not fit long long.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  // A number such as 3000000000 fits long long but not 32 bits, and the cast below would change
  // it.
  if (parsed < std::numeric_limits<std::int32_t>::min() ||
      parsed > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(parsed);
  return true;
}

// Splits at commas from the left; a trailing comma ends the list, an inner empty item stays.
std::vector<std::string> split_size_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // For "a,,b" the items are "a", "" and "b". For "a," the start moves to 2, the text's size, and
  // the loop ends with "a" alone; an empty text gives no items.
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      items.push_back(text.substr(start));
      break;
    }
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

}  // namespace

// Joins the listed source files in document order into one text, each after a header with its
// path, then collects the definitions. The section is required. On an error the parts already
// added stay in the description.
void parse_code_section(custom_op_description& description, const pugi::xml_node& section) {
  if (!check_section_name(description, section, x::code_section)) return;
  description.entry_name = section.attribute(x::entry_attribute).as_string();
  if (description.entry_name.empty()) {
    description.error = core::message_parts("No entry name given for the code of custom operation '",
                                            section.parent().attribute(x::name_attribute).as_string(), "'");
    return;
  }
  for (pugi::xml_node file = section.child(x::source_element); file;
       file = file.next_sibling(x::source_element)) {
    // A missing file name leaves just the folder and a separator, which is no regular file and so
    // is reported as a source that could not be opened.
    const std::string path =
        description.folder + path_separator + file.attribute(x::file_attribute).as_string();
    std::string contents;
    if (!read_whole_file(path, contents)) {
      description.error = core::message_parts("Could not open source file: ", path);
      return;
    }
    description.source.append(x::source_header_start);
    description.source.append(path);
    description.source.append(x::source_header_end);
    description.source.append(contents);
  }
  for (pugi::xml_node def = section.child(x::define_element); def;
       def = def.next_sibling(x::define_element)) {
    description_define define;
    define.name = def.attribute(x::name_attribute).as_string();
    define.param_text = def.attribute(x::param_attribute).as_string();
    define.default_text = def.attribute(x::default_attribute).as_string();
    const std::string type_word = def.attribute(x::type_attribute).as_string();
    if (define.name.empty()) {
      description.error = "A definition of the code section has no name";
      return;
    }
    // The array types get text to put around a list of values: for int[] the prefix is "(int[]) {"
    // and the suffix "}", so 1,2 becomes (int[]) {1,2}. For other types both stay empty.
    if (type_word == x::array_type_short || type_word == x::array_type_long) {
      define.prefix = std::string(x::array_prefix_open) + type_word + x::array_prefix_close;
      define.suffix = "}";
    }
    description.defines.push_back(std::move(define));
  }
}

// Collects the tensor arguments first and the value arguments after them, whatever their order in
// the file, so the place in the vector is not the argument's position; argument_index carries
// that.
void parse_arguments_section(custom_op_description& description, const pugi::xml_node& section) {
  if (!check_section_name(description, section, x::arguments_section)) return;
  for (pugi::xml_node t = section.child(x::tensor_element); t; t = t.next_sibling(x::tensor_element)) {
    description_argument argument;
    const std::string layout_name = host::xml_attribute_or_default(t, x::layout_attribute, x::default_layout);
    argument.layout = layout_by_name(layout_name);
    if (argument.layout.code == unknown_format_code) {
      description.error = core::message_parts("Unknown tensor layout: ", layout_name);
      return;
    }
    // -1 stands for an absent attribute, so a written -1 is refused in the same way. The port
    // index below follows the same rule.
    argument.argument_index = host::xml_int_attribute_or_default(t, x::argument_index_attribute, -1);
    if (argument.argument_index == -1) {
      description.error = "A tensor argument has no argument index";
      return;
    }
    argument.port_index = host::xml_int_attribute_or_default(t, x::port_index_attribute, -1);
    if (argument.port_index == -1) {
      description.error = "A tensor argument has no port index";
      return;
    }
    const std::string direction = host::xml_required_attribute(t, x::type_attribute);
    if (direction == x::input_word) {
      argument.kind = description_argument::input_tensor;
    } else if (direction == x::output_word) {
      argument.kind = description_argument::output_tensor;
    } else {
      description.error = core::message_parts("Invalid tensor direction: ", direction);
      return;
    }
    description.arguments.push_back(std::move(argument));
  }
  for (pugi::xml_node v = section.child(x::value_element); v; v = v.next_sibling(x::value_element)) {
    description_argument argument;
    argument.kind = description_argument::value_argument;
    // A value argument is tied to no port and has no tensor layout, so both fields get -1; it is
    // identified by its name and argument index instead.
    argument.port_index = -1;
    argument.layout = layout_format(-1);
    argument.argument_index = host::xml_int_attribute_or_default(v, x::argument_index_attribute, -1);
    if (argument.argument_index == -1) {
      description.error = "A value argument has no argument index";
      return;
    }
    argument.name = v.attribute(x::name_attribute).as_string();
    if (argument.name.empty()) {
      description.error = "A value argument has no name";
      return;
    }
    description.arguments.push_back(std::move(argument));
  }
}

void parse_build_options_section(custom_op_description& description, const pugi::xml_node& section) {
  // This section is optional: without it the options stay empty and no error is set.
  if (!section) return;
  if (!check_section_name(description, section, x::build_options_section)) return;
  description.build_options = section.attribute(x::options_attribute).as_string();
}

void parse_work_size_section(custom_op_description& description, const pugi::xml_node& section) {
  if (!section) return;
  if (!check_section_name(description, section, x::work_size_section)) return;
  // A section that is present defaults to the output, -1, while a description without the section
  // keeps the field's initial 0, which is input 0.
  description.dimension_source = -1;
  const std::string dimension = section.attribute(x::dimension_attribute).as_string();
  if (!dimension.empty() && dimension != x::output_word) {
    const std::size_t comma = dimension.find(',');
    // Without a comma the length is npos and the head is the whole text. "input" alone selects
    // input 0, and "input,2" gives the head "input" and the number 2.
    const std::string head = dimension.substr(0, comma);
    if (head != x::input_word) {
      description.error = core::message_parts("Invalid work-size dimension source: ", head);
      return;
    }
    if (comma == std::string::npos) {
      description.dimension_source = 0;
    } else {
      const std::string number = dimension.substr(comma + 1);
      std::int32_t index = 0;
      // Text after the comma that is not a 32-bit number, the empty text of "input," included,
      // throws at once; a negative number goes to the error field instead.
      if (!parse_int32_text(number, index)) {
        INFERIUM_THROW("Work-size dimension source has an invalid input number: '", number, "'");
      }
      if (index < 0) {
        description.error =
            core::message_parts("Negative input number in the work-size dimension source: ", index);
        return;
      }
      description.dimension_source = index;
    }
  }
  // Both size lists go through the same split and check, each into its own vector. An item is
  // added only after it passes, so an empty inner item is judged by is_valid_size_expression like
  // any other.
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {x::first_list_attribute, &description.first_sizes},
      {x::second_list_attribute, &description.second_sizes}};
  for (const auto& [attribute, target] : lists) {
    for (const std::string& item : split_size_list(section.attribute(attribute).as_string())) {
      if (!is_valid_size_expression(item)) {
        description.error = core::message_parts("Invalid size expression: '", item, "'");
        return;
      }
      target->push_back(item);
    }
  }
}

// Checks run from the element's name to its type, version and operation name, and the first
// failure ends the parse before a section is read.
void parse_description_entry(custom_op_description& description, const pugi::xml_node& element) {
  if (element_name(element) != x::description_element) {
    description.error = core::message_parts("Expected element '", x::description_element, "', found '",
                                            element_name(element), "'");
    return;
  }
  const std::string kind = element.attribute(x::type_attribute).as_string();
  if (kind != x::kind_word) {
    description.error =
        core::message_parts("Expected description type '", x::kind_word, "', found '", kind, "'");
    return;
  }
  // The default of -1 makes an absent version fail the same test as a wrong one.
  const std::int32_t version = host::xml_int_attribute_or_default(element, x::version_attribute, -1);
  if (version != 1) {
    description.error = core::message_parts("Expected description version 1, found ", version);
    return;
  }
  description.name = element.attribute(x::name_attribute).as_string();
  if (description.name.empty()) {
    description.error = "A custom operation description has no name";
    return;
  }
  // All four parsers run even when an earlier one has set the error, and a later failure replaces
  // the message. An error is not cleared by a section that succeeds, so the caller still sees that
  // something failed.
  parse_code_section(description, element.child(x::code_section));
  parse_arguments_section(description, element.child(x::arguments_section));
  parse_build_options_section(description, element.child(x::build_options_section));
  parse_work_size_section(description, element.child(x::work_size_section));
}

// The ignore flag covers only the load itself, such as a missing file or malformed XML. Once the
// document is loaded, a path or description problem throws regardless of the flag.
void load_description_xml(const std::string& path, description_map& map, bool ignore_load_failure) {
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_file(path.c_str());
  if (!result) {
    if (ignore_load_failure) return;
    INFERIUM_THROW("Could not load custom operation description file '", path, "': ", result.description(),
                   " at offset ", result.offset);
  }
  // realpath allocates a buffer of the right size, so long paths cannot overflow it.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) INFERIUM_THROW("Could not resolve the full path of '", path, "'");
  // The text is copied before the buffer is freed; realpath's result belongs to the caller and
  // must be released with free.
  const std::string full_path(resolved);
  std::free(resolved);
  // The last separator divides folder from file name: in "/opt/ops/a.xml" it is at 8, and the
  // folder becomes "/opt/ops" without a trailing separator, which parse_code_section adds.
  std::size_t last_separator = std::string::npos;
  for (std::size_t i = 0; i < full_path.size(); ++i) {
    if (is_separator(full_path[i])) last_separator = i;
  }
  const bool has_drive = full_path.find(':') != std::string::npos;
  if (last_separator == std::string::npos || (!has_drive && full_path.front() != '/')) {
    INFERIUM_THROW("Invalid custom operation description path: ", full_path);
  }
  const std::string folder = full_path.substr(0, last_separator);
  // A file may hold several descriptions side by side at the top level, so the walk goes on
  // through the siblings of the first element.
  for (pugi::xml_node element = document.document_element(); element; element = element.next_sibling()) {
    auto description = std::make_shared<custom_op_description>();
    description->folder = folder;
    parse_description_entry(*description, element);
    // Entries stored from earlier elements stay in the map when a later element throws here.
    if (!description->error.empty()) INFERIUM_THROW(description->error);
    const std::string name = description->name;
    // Replacing an entry drops only the map's share of the earlier description; other holders of
    // that pointer keep it alive.
    map[name] = std::move(description);
  }
}

}  // namespace inferium::gfx
