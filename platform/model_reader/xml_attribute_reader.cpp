/*
 * Turns the XML attributes of a layer's data element, and the weights bytes they point at, into
 * the values an operation's attribute adapters take. The adapter's dynamic type picks the parser:
 * integers, integer lists and enums arrive through their own callbacks, and on_other_adapter tries
 * the remaining kinds in turn. A missing plain attribute leaves its adapter untouched, while a
 * constant's offset and size, a variable's identifier and a body element are required. For a
 * constant the shape must be visited before the data: the list callback checks the claimed size
 * first, and read_constant_block then expects a buffer of exactly that size.
 */
#include "xml_attribute_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/generic_op_record.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_visit.hpp"
#include "inferium/graph/static_shape_adapter.hpp"
#include "inferium/host/readers/reader_errors.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/ops/framework/body_attribute_adapters.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_body_descriptions.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"
#include "xml_reader_errors.hpp"

namespace inferium::model_reader {

namespace xml_names = transformations::xml_names;

namespace {

// Whether a constant of `type` may read its elements at `address` in place: the address must suit
// the element's own alignment (kernels read elements through typed pointers).
bool suits_in_place(core::element_type type, const std::uint8_t* address) {
  std::uint64_t alignment = core::element_storage_bytes(type, 1);
  // Elements wider than 8 bytes are held to 8-byte alignment, while a 4-byte element needs an
  // address that is a multiple of 4.
  if (alignment > 8) alignment = 8;
  // A storage size of zero would make the remainder below divide by zero.
  if (alignment == 0) alignment = 1;
  return reinterpret_cast<std::uintptr_t>(address) % alignment == 0;
}

// The fragments are joined around the attribute's name and text, and many open a quote that a
// later piece closes. With attribute_open first and quote_close last, name axis and text x give:
// attribute 'axis' is not an integer: 'x'.
constexpr const char* missing_attribute_text = "the data element lacks the attribute '";
constexpr const char* not_integer_text = "' is not an integer: '";
constexpr const char* not_unsigned_text = "' is not an unsigned integer: '";
constexpr const char* not_number_text = "' is not a number: '";
constexpr const char* not_bool_text = "' is not true or false: '";
constexpr const char* out_of_range_text = "' is out of range for its type: '";
constexpr const char* attribute_open = "attribute '";
constexpr const char* quote_close = "'";
constexpr const char* unknown_kind_text = "' has a kind the XML reader cannot set";
constexpr const char* no_body_text = "the layer has no body element '";
constexpr const char* bad_model_name_text = "a model-valued attribute must be a body: '";
constexpr const char* no_descriptions_text = "the layer has no body for the port descriptions '";
constexpr const char* no_weights_text = "constant data is needed but no weights were given";
constexpr const char* outside_weights_text = "constant data at offset ";
constexpr const char* outside_weights_mid = " with size ";
constexpr const char* outside_weights_tail = " lies outside the weights of size ";
constexpr const char* wrong_size_text = "the constant needs ";
constexpr const char* wrong_size_mid = " bytes but its data element gives size ";
constexpr const char* no_buffer_text = "the constant has no storage for its data";
constexpr const char* text_header_short_text =
    "the text block of a string constant is shorter than its header";
constexpr const char* text_count_text = "the text block holds ";
constexpr const char* text_count_mid = " texts but the constant has ";
constexpr const char* text_claim_text = "the shape of the string constant needs room for ";
constexpr const char* text_claim_mid = " texts but its data element gives size ";
constexpr const char* text_offsets_text =
    "the end offsets of the text block are not ascending inside the block";
constexpr const char* no_variables_text = "' names a state variable, which cannot be read here";
constexpr const char* empty_variable_text = "' names a state variable by an empty identifier";
constexpr const char* negative_dimension_text = "a shape holds the negative length ";
constexpr const char* huge_shape_text = "a shape's element count does not fit 64 bits";

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text made of blanks alone becomes empty; past this point a last non-blank character surely
  // exists, so the second search cannot fail.
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The text without the blanks around it that trimmed drops.
std::string_view trimmed_view(std::string_view text) {
  // The result points into the caller's characters, so it must not outlive them.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Whether the whole (non-empty) text is one integer of T, stored in `result`.
template <typename T>
bool whole_integer(std::string_view value, T& result) {
  const char* end = value.data() + value.size();
  // from_chars skips no blanks and takes no plus sign, so callers trim first. For an unsigned T it
  // refuses a minus sign as well, so "-1" is an error and does not wrap to a huge value.
  const auto [at, error] = std::from_chars(value.data(), end, result);
  // Comparing with the end refuses trailing characters: "12abc" converts to 12 but stops early.
  return !value.empty() && error == std::errc() && at == end;
}

// Calls `each` with every item of a list written with the list separator, blanks around items
// dropped, as split_numbers gives them, without copying them.
template <typename F>
void for_each_number(const char* text, F each) {
  const std::string_view all = trimmed_view(text);
  if (all.empty()) return;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = all.find(',', start);
    // Empty items are passed on too: "1,,2" gives "1", "" and "2", and parse_integer_item then
    // refuses the empty one.
    each(trimmed_view(
        all.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// Items of a list written with the list separator; blanks around items are dropped. An empty
// text is an empty list.
std::vector<std::string> split_numbers(const char* text) {
  // Each item is an owned string because parse_float and parse_double need null-terminated text,
  // which a view into the list could not give them.
  std::vector<std::string> items;
  const std::string all = trimmed(text);
  if (all.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = all.find(',', start);
    items.push_back(
        trimmed(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Texts of a list: split at the exact separator the writer puts between items.
std::vector<std::string> split_texts(const char* text) {
  std::vector<std::string> items;
  const std::string all = text;
  // Blanks are kept here since they may belong to a text. A list holding one empty text is written
  // the same as an empty list and reads back as empty.
  if (all.empty()) return items;
  const std::string separator = xml_names::list_separator;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = all.find(separator, start);
    items.push_back(all.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    // Skips the whole separator, whatever its length, so none of it ends up in the next item.
    start = at + separator.size();
  }
  return items;
}

// Parses at 64 bits and then narrows after a range check, so a value too large for T is refused
// instead of being cut. For a 16-bit signed T, "40000" parses but exceeds 32767 and is reported as
// out of range.
template <typename T>
T parse_integer_as(const std::string& name, const std::string& text) {
  if constexpr (std::is_signed_v<T>) {
    const std::int64_t value = parse_int64(name, text.c_str());
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      INFERIUM_READER_MALFORMED(attribute_open, name, out_of_range_text, text, quote_close);
    }
    return static_cast<T>(value);
  } else {
    const std::uint64_t value = parse_uint64(name, text.c_str());
    if (value > std::numeric_limits<T>::max()) {
      INFERIUM_READER_MALFORMED(attribute_open, name, out_of_range_text, text, quote_close);
    }
    return static_cast<T>(value);
  }
}

// One item of an integer list, as parse_integer_as reads it.
template <typename T>
T parse_integer_item(const std::string& name, std::string_view item) {
  // The item must already be trimmed, as for_each_number delivers it, because whole_integer takes
  // no blanks. Working on the view spares a string per item, which matters for long lists.
  if constexpr (std::is_signed_v<T>) {
    std::int64_t value = 0;
    if (!whole_integer(item, value))
      INFERIUM_READER_MALFORMED(attribute_open, name, not_integer_text, item, quote_close);
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      INFERIUM_READER_MALFORMED(attribute_open, name, out_of_range_text, item, quote_close);
    }
    return static_cast<T>(value);
  } else {
    std::uint64_t value = 0;
    if (!whole_integer(item, value))
      INFERIUM_READER_MALFORMED(attribute_open, name, not_unsigned_text, item, quote_close);
    if (value > std::numeric_limits<T>::max()) {
      INFERIUM_READER_MALFORMED(attribute_open, name, out_of_range_text, item, quote_close);
    }
    return static_cast<T>(value);
  }
}

// A float is parsed directly and not narrowed from a double, so it is rounded once and its
// overflow is judged against the range of float.
template <typename T>
T parse_element(const std::string& name, const std::string& text) {
  if constexpr (std::is_same_v<T, float>) {
    return parse_float(name, text.c_str());
  } else if constexpr (std::is_same_v<T, double>) {
    return parse_double(name, text.c_str());
  } else {
    return parse_integer_as<T>(name, text);
  }
}

template <typename T>
struct is_vector : std::false_type {};
template <typename E>
struct is_vector<std::vector<E>> : std::true_type {};
// True for vectors whose element is an integral type. Such a type also satisfies is_vector, so
// parse_value has to test this trait first for the list to take the path without copies.
template <typename T>
struct is_integer_vector : std::false_type {};
template <typename E>
struct is_integer_vector<std::vector<E>> : std::is_integral<E> {};

// The value of the attribute in the adapter's kind.
template <typename T>
T parse_value(const std::string& name, const char* text) {
  // The order of the branches matters: bool would otherwise be read as an integer, and the vectors
  // of texts and element types would fall into the general vector branch, whose elements are
  // parsed as numbers.
  if constexpr (std::is_same_v<T, bool>) {
    return parse_bool(name, text);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A string attribute keeps its blanks, unlike the numeric kinds.
    return std::string(text);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return split_texts(text);
  } else if constexpr (std::is_same_v<T, std::vector<core::element_type>>) {
    std::vector<core::element_type> types;
    for (const std::string& item : split_texts(text)) {
      types.push_back(core::element_type(core::element_type_from_name(item)));
    }
    return types;
  } else if constexpr (std::is_same_v<T, core::partial_shape>) {
    // Text made of dots alone goes to the parser unchanged, and other text gets its brackets back,
    // so "2,3" is parsed as "[2,3]". Empty text also holds nothing but dots as far as the search
    // can tell, hence the separate test for it; it becomes "[]".
    const std::string all = trimmed(text);
    // The writer drops the brackets of a ranked shape; a dynamic rank keeps its own text.
    if (!all.empty() && all.find_first_not_of('.') == std::string::npos)
      return core::partial_shape_from_text(all);
    return core::partial_shape_from_text("[" + all + "]");
  } else if constexpr (std::is_same_v<T, core::dimension>) {
    return core::dimension_from_text(trimmed(text));
  } else if constexpr (is_integer_vector<T>::value) {
    T values;
    for_each_number(text, [&](std::string_view item) {
      values.push_back(parse_integer_item<typename T::value_type>(name, item));
    });
    return values;
  } else if constexpr (is_vector<T>::value) {
    T values;
    for (const std::string& item : split_numbers(text)) {
      values.push_back(parse_element<typename T::value_type>(name, item));
    }
    return values;
  } else {
    return parse_element<T>(name, trimmed(text));
  }
}

// Returns false when the adapter does not hold a T, without looking at the text. Text that does
// not parse as T is an error and not a false result, so set_any_of does not go on to another type.
template <typename T>
bool set_as(const std::string& name, const char* text, core::attribute_adapter& adapter) {
  auto* typed = dynamic_cast<core::typed_attribute_adapter<T>*>(&adapter);
  if (typed == nullptr) return false;
  typed->set(parse_value<T>(name, text));
  return true;
}

template <typename... T>
bool set_any_of(const std::string& name, const char* text, core::attribute_adapter& adapter) {
  // The fold stops at the first type that matches the adapter, and gives false when none of them
  // does.
  return (set_as<T>(name, text, adapter) || ...);
}

// Multiplies the lengths, refusing negative ones and a product beyond 64 bits. An empty list gives
// 1, the count of a scalar.
std::uint64_t checked_element_count(const std::vector<std::int64_t>& lengths) {
  std::uint64_t count = 1;
  for (std::int64_t length : lengths) {
    if (length < 0) INFERIUM_READER_MALFORMED(negative_dimension_text, length);
    const auto n = static_cast<std::uint64_t>(length);
    // Dividing the limit tests for overflow before it happens: with lengths 2^32 and 2^32, the
    // second step finds 2^32 greater than 2^32 - 1 and refuses. A length of zero is let through
    // first, as it cannot be a divisor.
    if (n != 0 && count > std::numeric_limits<std::uint64_t>::max() / n)
      INFERIUM_READER_MALFORMED(huge_shape_text);
    count *= n;
  }
  return count;
}

}  // namespace

std::int64_t parse_int64(const std::string& name, const char* text) {
  std::int64_t result = 0;
  if (!whole_integer(trimmed_view(text), result)) {
    // The message quotes the text as it was written, with its blanks.
    INFERIUM_READER_MALFORMED(attribute_open, name, not_integer_text, text, quote_close);
  }
  return result;
}

std::uint64_t parse_uint64(const std::string& name, const char* text) {
  std::uint64_t result = 0;
  if (!whole_integer(trimmed_view(text), result)) {
    INFERIUM_READER_MALFORMED(attribute_open, name, not_unsigned_text, text, quote_close);
  }
  return result;
}

double parse_double(const std::string& name, const char* text) {
  const std::string value = trimmed(text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // mistaken for a new error.
  errno = 0;
  const double result = std::strtod(value.c_str(), &end);
  // ERANGE can also report underflow, so the result must be infinite as well: "1e999" is refused,
  // while "1e-999" is accepted as the tiny or zero value strtod returns. A written "inf" does not
  // set ERANGE and passes.
  const bool overflow = errno == ERANGE && std::isinf(result);
  // The end pointer must reach the last character, which refuses "1.5x"; empty text needs its own
  // test because there the end pointer matches trivially.
  if (value.empty() || end != value.c_str() + value.size() || overflow) {
    INFERIUM_READER_MALFORMED(attribute_open, name, not_number_text, text, quote_close);
  }
  return result;
}

float parse_float(const std::string& name, const char* text) {
  const std::string value = trimmed(text);
  char* end = nullptr;
  errno = 0;
  const float result = std::strtof(value.c_str(), &end);
  // The limit is that of float, so "1e39" is refused here although parse_double accepts it.
  const bool overflow = errno == ERANGE && std::isinf(result);
  if (value.empty() || end != value.c_str() + value.size() || overflow) {
    INFERIUM_READER_MALFORMED(attribute_open, name, not_number_text, text, quote_close);
  }
  return result;
}

bool parse_bool(const std::string& name, const char* text) {
  const std::string value = trimmed(text);
  // The spellings are case-sensitive: "True" is an error.
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  // No return follows, so this function depends on the macro leaving it, as do the checks
  // elsewhere that go on to use the value they tested.
  INFERIUM_READER_MALFORMED(attribute_open, name, not_bool_text, text, quote_close);
}

// Gives every layer that names the same identifier the same state variable object, creating it at
// the first request.
std::shared_ptr<graph::state_variable> state_variable_table::variable_of(const std::string& identifier) {
  // Indexing inserts an empty slot for a new identifier, and filling it through the reference is
  // what makes later calls find the variable.
  std::shared_ptr<graph::state_variable>& slot = by_identifier_[identifier];
  if (!slot) {
    // Nothing but the identifier is known at this point, so shape and element type start out
    // dynamic.
    slot = std::make_shared<graph::state_variable>(
        graph::state_variable{core::partial_shape_make_dynamic(), core::element_type_dynamic, identifier});
    // Done for new variables alone, so each appears once, in the order of first use.
    in_order_.push_back(slot);
  }
  return slot;
}

// A layer without a data child yields pugixml's null node, on which each attribute lookup comes
// back empty, so find reports the attributes as missing.
xml_attribute_reader::xml_attribute_reader(pugi::xml_node layer, const weights_view& weights,
                                           body_parser bodies, state_variable_table* variables)
    : xml_attribute_reader(layer, layer.child(xml_names::data), weights, std::move(bodies), variables) {}

// Takes the data element separately from the layer: plain attributes come from `data`, while the
// layer type, bodies and port maps come from `layer`. `variables` may be null, in which case an
// attribute that names a state variable is refused.
xml_attribute_reader::xml_attribute_reader(pugi::xml_node layer, pugi::xml_node data,
                                           const weights_view& weights, body_parser bodies,
                                           state_variable_table* variables)
    : layer_(layer), data_(data), weights_(weights), bodies_(std::move(bodies)), variables_(variables) {}

const char* xml_attribute_reader::find(const std::string& name) const {
  pugi::xml_attribute attribute = data_.attribute(name.c_str());
  // pugixml returns an empty string for the value of a missing attribute, so the handle is tested
  // to tell missing (null) from present but empty. The text belongs to the XML document.
  return attribute ? attribute.value() : nullptr;
}

const char* xml_attribute_reader::require(const std::string& name) const {
  const char* text = find(name);
  if (text == nullptr) INFERIUM_READER_MALFORMED(missing_attribute_text, name, quote_close);
  return text;
}

void xml_attribute_reader::on_int64_list_adapter(const std::string& name,
                                                 core::int64_list_attribute_adapter& adapter) {
  const char* text = find(name);
  if (text == nullptr) return;
  std::vector<std::int64_t> values = parse_value<std::vector<std::int64_t>>(name, text);
  // A constant's shape decides the size of its storage: refuse lengths no storage can have, and
  // lengths whose storage the data element's size and the weights do not hold, before the
  // constant allocates that storage.
  if (dynamic_cast<graph::shape_attribute_adapter*>(&adapter) != nullptr) {
    // The count is computed for the shape attributes of other layers too, since this is what
    // refuses negative lengths and products that overflow.
    const std::uint64_t count = checked_element_count(values);
    if (name == graph::constant_shape_key && is_constant_layer()) check_constant_claims(count);
  }
  // Reached after the checks, so a refused shape does not get to the adapter.
  adapter.set(values);
}

bool xml_attribute_reader::is_constant_layer() const {
  // A layer without a type attribute compares as an empty string here, not as a null pointer.
  return std::strcmp(layer_.attribute(xml_names::type).value(), xml_names::constant_layer_type) == 0;
}

// Compares the storage that the shape and element type call for with the size the data element
// gives, then calls weights_range purely for its bounds check. A huge shape with little data
// behind it is thus refused before memory is reserved for it.
void xml_attribute_reader::check_constant_claims(std::uint64_t count) const {
  const char* type_text = find(graph::constant_element_type_key);
  // Without an element type the needed storage cannot be computed, so the check is skipped.
  if (type_text == nullptr) return;
  const core::element_type type(core::element_type_from_name(type_text));
  // Undefined and dynamic elements have no storage yet.
  if (type.code() <= 1) return;
  const std::uint64_t offset = parse_uint64(xml_names::offset, require(xml_names::offset));
  const std::uint64_t size = parse_uint64(xml_names::size, require(xml_names::size));
  if (type == core::element_type_string) {
    // The text block starts with the count, offset 0 and one end offset per text.
    const unsigned __int128 header = (static_cast<unsigned __int128>(count) + 2) * sizeof(std::uint32_t);
    // This is a lower bound, because the texts' own bytes follow the header: 3 texts need (3 + 2)
    // * 4 = 20 bytes. The 128-bit product cannot wrap even for a count near 2^64.
    if (header > size) INFERIUM_READER_MALFORMED(text_claim_text, count, text_claim_mid, size);
  } else {
    const std::uint64_t bytes = core::element_storage_bytes(type, count);
    // Other element types must match exactly, with neither missing nor spare bytes.
    if (bytes != size) INFERIUM_READER_MALFORMED(wrong_size_text, bytes, wrong_size_mid, size);
  }
  (void)weights_range(offset, size);
}

void xml_attribute_reader::on_int64_adapter(const std::string& name, core::int64_attribute_adapter& adapter) {
  const char* text = find(name);
  if (text != nullptr) adapter.set(parse_int64(name, text));
}

void xml_attribute_reader::on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) {
  const char* text = find(name);
  // The text goes to the adapter untrimmed.
  if (text != nullptr) adapter.set(std::string(text));
}

const std::uint8_t* xml_attribute_reader::weights_range(std::uint64_t offset, std::uint64_t size) const {
  // An empty range is accepted whatever its offset, and the pointer returned may be null, so
  // callers must not read through it.
  if (size == 0) return weights_.data;
  if (weights_.data == nullptr) INFERIUM_READER_MALFORMED(no_weights_text);
  // Written as a subtraction so that no sum can wrap around.
  if (offset > weights_.size || size > weights_.size - offset) {
    // With weights of 100 bytes, offset 90 and size 20 fail because 20 exceeds the remaining 10.
    // The offset is compared first, as the subtraction would wrap for an offset beyond the end.
    INFERIUM_READER_MALFORMED(outside_weights_text, offset, outside_weights_mid, size, outside_weights_tail,
                              weights_.size, " (", weights_.source, ")");
  }
  return weights_.data + offset;
}

// Fills a constant from the weights in one of two forms: raw element bytes, which are shared in
// place or copied into the buffer, or a packed block of texts, which is unpacked into strings.
void xml_attribute_reader::read_constant_block(const std::string& name, core::attribute_adapter& adapter) {
  const std::uint64_t offset = parse_uint64(xml_names::offset, require(xml_names::offset));
  const std::uint64_t size = parse_uint64(xml_names::size, require(xml_names::size));
  (void)name;
  if (auto* block = dynamic_cast<graph::buffer_handle_adapter*>(&adapter)) {
    const std::shared_ptr<host::aligned_buffer>& buffer = block->get();
    // The buffer has to exist by now, so the constant's element type and shape must have been set
    // before its data is visited.
    if (!buffer) INFERIUM_READER_MALFORMED(no_buffer_text);
    if (buffer->size() != size)
      INFERIUM_READER_MALFORMED(wrong_size_text, buffer->size(), wrong_size_mid, size);
    const std::uint8_t* from = weights_range(offset, size);
    // Leaves before the copy because `from` may be null for an empty constant.
    if (size == 0) return;
    const char* type_text = find(graph::constant_element_type_key);
    // Sharing needs a holder that keeps the weights alive; without one the constant would point at
    // memory that may go away, so its bytes are copied.
    if (weights_.keeper && type_text != nullptr) {
      const core::element_type type(core::element_type_from_name(type_text));
      // Strings are objects and not plain bytes, and a misaligned address does not suit typed
      // reads, so both fall through to the copy.
      if (type != core::element_type_string && suits_in_place(type, from)) {
        // The constant's own (untouched) block goes; its bytes are the weights' own.
        // The constant's bytes shown in place inside weights that outlive it: the block keeps their holder.
        block->set(
            std::make_shared<host::shared_weights_block>(from, size, weights_.keeper, weights_.file_map));
        return;
      }
    }
    std::memcpy(buffer->data(), from, size);
    return;
  }
  const graph::adapter_texts found = graph::texts_of_string_adapter(adapter);
  std::string* texts = found.texts;
  const std::uint64_t count = found.count;
  // The packed text block: the count, offset 0, one end offset per text, then the texts' bytes.
  const std::uint8_t* block = weights_range(offset, size);
  // Also covers size zero, where `block` may be null, before the first word is read.
  if (size < sizeof(std::uint32_t)) INFERIUM_READER_MALFORMED(text_header_short_text);
  std::uint32_t stored = 0;
  // The block may start at any byte offset, so its words are copied out and not read through a
  // uint32_t pointer.
  std::memcpy(&stored, block, sizeof(stored));
  if (stored != count) INFERIUM_READER_MALFORMED(text_count_text, stored, text_count_mid, count);
  // Since `count` equals a 32-bit value by now, this product cannot overflow 64 bits.
  const std::uint64_t header = (count + 2) * sizeof(std::uint32_t);
  // Past this check the zero offset and all end offsets lie inside the block, so the loop can read
  // them without further tests.
  if (size < header) INFERIUM_READER_MALFORMED(text_header_short_text);
  const std::uint8_t* bytes = block + header;
  const std::uint64_t available = size - header;
  std::uint32_t begin = 0;
  std::memcpy(&begin, block + sizeof(std::uint32_t), sizeof(begin));
  if (begin != 0) INFERIUM_READER_MALFORMED(text_offsets_text);
  // Each text runs from the previous end to its own. For "ab", "" and "c" the words are 3, 0, 2,
  // 2, 3 and the bytes "abc", which gives the ranges 0 to 2, 2 to 2 and 2 to 3.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t end = 0;
    std::memcpy(&end, block + (i + 2) * sizeof(std::uint32_t), sizeof(end));
    // An end before `begin` would make the unsigned length below wrap, and one past `available`
    // would read beyond the block.
    if (end < begin || end > available) INFERIUM_READER_MALFORMED(text_offsets_text);
    texts[i].assign(reinterpret_cast<const char*>(bytes + begin), end - begin);
    begin = end;
  }
}

// Tries the adapter kinds one after another, and each branch that matches returns. The structured
// kinds come first because they read more than one attribute's text; plain values are left to
// set_any_of at the end.
void xml_attribute_reader::on_other_adapter(const std::string& name, core::attribute_adapter& adapter) {
  // A constant's data first: every constant layer has it.
  if (dynamic_cast<graph::buffer_handle_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_buffer_adapter*>(&adapter) != nullptr ||
      dynamic_cast<graph::string_view_adapter*>(&adapter) != nullptr) {
    read_constant_block(name, adapter);
    return;
  }
  auto* inputs = dynamic_cast<ops::input_description_list_adapter*>(&adapter);
  auto* outputs = dynamic_cast<ops::output_description_list_adapter*>(&adapter);
  auto* ports = dynamic_cast<ops::special_body_ports_adapter*>(&adapter);
  if (inputs != nullptr || outputs != nullptr || ports != nullptr) {
    const std::optional<transformations::selected_body> body =
        transformations::select_body_description(layer_, name);
    // Port descriptions come from the layer's own elements, so a layer without a matching body is
    // an error and not a missing optional attribute.
    if (!body) INFERIUM_READER_MALFORMED(no_descriptions_text, name, quote_close);
    if (inputs != nullptr) {
      inputs->set(transformations::read_input_port_map(layer_, *body));
    } else if (outputs != nullptr) {
      outputs->set(transformations::read_output_port_map(layer_, *body));
    } else {
      ports->set(transformations::read_special_body_ports(layer_, *body));
    }
    return;
  }
  if (auto* variable =
          dynamic_cast<core::typed_attribute_adapter<std::shared_ptr<graph::state_variable>>*>(&adapter)) {
    const char* identifier = require(name);
    if (variables_ == nullptr) INFERIUM_READER_MALFORMED(attribute_open, name, no_variables_text);
    // An empty identifier would make unrelated layers share one variable through the table.
    if (*identifier == '\0') INFERIUM_READER_MALFORMED(attribute_open, name, empty_variable_text);
    variable->set(variables_->variable_of(identifier));
    return;
  }
  if (auto* body = dynamic_cast<core::typed_attribute_adapter<std::shared_ptr<graph::model>>*>(&adapter)) {
    if (name.find(xml_names::body_word) == std::string::npos) {
      INFERIUM_READER_MALFORMED(bad_model_name_text, name, quote_close);
    }
    // The body is a child of the layer itself, named like the attribute, and not part of the data
    // element.
    pugi::xml_node element = layer_.child(name.c_str());
    if (!element) INFERIUM_READER_MALFORMED(no_body_text, name, quote_close);
    // The nested model is built by the parser callback given at construction.
    body->set(bodies_(element));
    return;
  }
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_spec>*>(&adapter)) {
    // Passes this reader on as the visitor, so the parts of the specification are not read from a
    // single text here.
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  if (auto* spec = dynamic_cast<core::broadcast_spec_adapter<core::broadcast_ext_spec>*>(&adapter)) {
    core::broadcast_spec_visit(*spec, *this);
    return;
  }
  if (auto* generic = dynamic_cast<core::generic_op_record_adapter*>(&adapter)) {
    // The layer as it was written: its type and version, and every attribute of its data.
    core::generic_op_record record;
    record.type_name = layer_.attribute(xml_names::type).value();
    record.version = layer_.attribute(xml_names::version).value();
    // Values are kept as raw text, with no parsing or trimming.
    for (pugi::xml_attribute a : data_.attributes()) record.attributes[a.name()] = a.value();
    generic->set(record);
    return;
  }
  const char* text = find(name);
  // A missing attribute is accepted before the adapter's kind is looked at, so an unsupported kind
  // is reported just when the XML has a text for it.
  if (text == nullptr) return;
  if (set_any_of<bool, double, float, std::string, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t,
                 std::int16_t, std::uint16_t, signed char, unsigned char, std::vector<std::int32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<std::uint32_t>,
                 std::vector<float>, std::vector<double>, std::vector<std::string>,
                 std::vector<core::element_type>, core::partial_shape, core::dimension>(name, text,
                                                                                        adapter)) {
    return;
  }
  INFERIUM_READER_MALFORMED(attribute_open, name, unknown_kind_text);
}

// The scope calls keep the stack behind the qualified name; find looks an attribute up by the name
// it is given, without the scopes.
std::string xml_attribute_reader::qualified_name() { return scopes_.qualified_name(); }

void xml_attribute_reader::begin_scope(const std::string& name) { scopes_.push(name); }

std::string xml_attribute_reader::end_scope() { return scopes_.pop(); }

}  // namespace inferium::model_reader
