#pragma once
// The three inputs of the driver's compiler: the serialized model (description and weights in one
// buffer), the text naming the element type and layout of every input and output, and the option
// text, rewritten for the compiler's version.

#include <array>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/level_zero/graph_extension_wrapper.hpp"

namespace inferium::level_zero {

// Characters of the option list text: name, separator, delimiter, value, delimiter; entries are
// separated by one blank. The same characters separate and delimit the lists of the IO text.
inline constexpr char option_key_value_separator = '=';
inline constexpr char option_value_delimiter = '"';
inline constexpr char option_entry_separator = ' ';
inline constexpr char io_entry_name_separator = ':';

inline constexpr std::string_view input_types_key = "--inputs_precisions";
inline constexpr std::string_view input_layouts_key = "--inputs_layouts";
inline constexpr std::string_view output_types_key = "--outputs_precisions";
inline constexpr std::string_view output_layouts_key = "--outputs_layouts";
inline constexpr std::string_view compiler_config_prefix = "--config ";
static_assert(input_types_key.size() == 19 && input_layouts_key.size() == 16);
static_assert(output_types_key.size() == 20 && output_layouts_key.size() == 17);
static_assert(compiler_config_prefix.size() == 9);

// Value fragments of the option patterns: unsigned numbers, and any value text as the option list
// writes it (with '"' and '\' escaped by '\').
inline constexpr std::string_view short_value_fragment = "\\d+";
inline constexpr std::string_view general_value_fragment = "(?:[^\"\\\\]|\\\\.)*";
static_assert(short_value_fragment.size() <= 3 && general_value_fragment.size() <= 15);

// Limits of the two parts of a serialized model.
inline constexpr uint64_t serialized_xml_limit = 0x5555555555555555ull;
inline constexpr uint64_t serialized_weights_limit = 0xaaaaaaaaaaaaaaaaull;

// Copies `count` bytes; null pointers, a count above the destination size and overlapping ranges
// are check failures.
INFERIUM_API void bounded_copy(void* destination, uint64_t destination_size, const void* source,
                               uint64_t count);

// The boundary that a serialized model's buffer and its weights section start on.
inline constexpr uint64_t serialized_weights_alignment = 64;
// A serialized model of this many bytes of weights and more is written into a temporary file and
// handed on as a map of it, its weights on a page boundary (else, or where no file can hold it, in
// memory).
inline constexpr uint64_t serialized_file_threshold = uint64_t{1} << 20;

// [version][count 2][X][description][W][weights], integers little-endian. The description ends in
// blanks so that the weights section starts on a boundary of serialized_weights_alignment.
INFERIUM_API serialized_model serialize_model_blob(const std::shared_ptr<graph::model>& m,
                                                   uint32_t compiler_version, uint32_t highest_opset_version);

INFERIUM_API std::string compiler_element_type_text(core::element_type type);
INFERIUM_API std::string compiler_layout_text(uint64_t rank);
INFERIUM_API std::string compiler_io_text(const graph::model& m, bool use_indices);
// Requests bind their tensors as bytes of device memory, which cannot hold string objects:
// strings may flow inside a model but not through its inputs and outputs. A string input or
// output is a general error naming the port (input or output, index, name) and its type.
INFERIUM_API void check_no_string_ports(const graph::model& m);

// The option keys and value texts the version rules touch. They belong to the device plugin's
// options, which fill this record from their own definitions.
struct INFERIUM_API compiler_option_keys {
  std::string compiler_parameters;                  // string, second batch (27)
  std::string model_priority;                       // three-valued enumeration, third batch (14)
  std::array<std::string, 3> model_priority_texts;  // printed texts of values 0, 1, 2
  std::string dedicated_executor;                   // bool, third batch (18)
  std::string device_value_a;                       // unsigned, second batch (12)
  std::string device_value_b;                       // unsigned, second batch (13)
  std::string element_precision;                    // enumeration, first batch (24)
  std::string compiler_number_c;                    // unsigned, second batch (9)
  std::string compiler_number_b;                    // unsigned, second batch (14)
  std::string execution_mode;                       // enumeration, first batch (14)
  std::string compiler_mode;                        // read from a stream, second batch (19)
  std::string defer_initialization;                 // bool, third batch (22), read when a request is created
  std::string queue_mode;                           // third batch (13)
  std::string queue_extension;                      // bool, third batch (9)
  std::string program_creation_flag;                // bool, third batch (22), sets graph flag 1
};

// The older compilers' texts of the three model-priority values.
inline constexpr std::array<std::string_view, 3> legacy_priority_texts = {
    "MODEL_PRIORITY_LOW", "MODEL_PRIORITY_MED", "MODEL_PRIORITY_HIGH"};

INFERIUM_API std::regex enum_value_pattern(const compiler_option_keys& keys, uint32_t value);
INFERIUM_API std::string legacy_enum_value_text(const compiler_option_keys& keys, uint32_t value);

// `option_text` is the option list text of the option set, `compiler_parameters` the value of the
// compiler-parameter option; `version` holds the major in the upper 16 bits.
INFERIUM_API std::string compiler_config_text(const std::string& option_text,
                                              const std::string& compiler_parameters,
                                              const compiler_option_keys& keys, uint32_t version);

// `text` with the characters that have a meaning in a regular expression escaped.
INFERIUM_API std::string regex_escape(std::string_view text);

}  // namespace inferium::level_zero
