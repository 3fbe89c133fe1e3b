/*
 * Turns a model and the plugin's options into what the driver's compiler reads: a binary blob, a
 * text describing the ports, and an option text. serialize_model_blob measures the description and
 * weights first, then writes the blob either to a mapped temporary file, when the weights are
 * large, or to aligned memory; both ways give the same section order. The file path shares
 * descriptors with the buffer it returns, whose deleter closes them. compiler_config_text edits
 * the option text by regular expressions, one version rule after another, each working on the
 * result of the one before. The small helpers for patterns, escaping and checked copies serve
 * these main functions.
 */
#include "inferium/level_zero/compiler_inputs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/mapped_file.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/level_zero/model_serializer.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view config_logger_name = "compiler_config";
static_assert(config_logger_name.size() == 15);

// Compiler parameters the compilers before 5.7 do not know.
constexpr std::string_view first_parameter_name = "optimization-level";
constexpr std::string_view second_parameter_name = "performance-hint-override";
static_assert(first_parameter_name.size() == 18 && second_parameter_name.size() == 25);
// Blanks at either end, so that a parameter text of which nothing but blanks remains becomes empty
// and can be tested as such.
constexpr std::string_view trimming_pattern = "^\\s+|\\s+$";
static_assert(trimming_pattern.size() == 9);
// A parameter's value inside the compiler-parameter text runs to the next blank.
constexpr std::string_view parameter_value_fragment = "\\S*";

// These replace one another in a chain: a becomes b for majors below 5, then b becomes c for
// majors below 4.
constexpr std::string_view platform_text_a = "4000";
constexpr std::string_view platform_text_b = "3720";
constexpr std::string_view platform_text_c = "3720_LEGACY";
static_assert(platform_text_a.size() == 4 && platform_text_b.size() == 4 && platform_text_c.size() <= 11);

// Major and minor are compared as numbers, not as decimals: 4.9 is below 5.7, while 5.10 is not.
bool below(uint32_t version, uint32_t major, uint32_t minor) {
  return version_major(version) < major ||
         (version_major(version) == major && version_minor(version) < minor);
}

// Matches one whole option, key to closing delimiter. The key is escaped and so stands for itself,
// but `fragment` goes in as a regular expression; the separator '=' and the delimiter '"' have no
// special meaning there and need no escaping. With the fragment \d+ a key K gives K="\d+".
std::string option_pattern(std::string_view key, std::string_view fragment) {
  std::string pattern = regex_escape(key);
  pattern += option_key_value_separator;
  pattern += option_value_delimiter;
  pattern += fragment;
  pattern += option_value_delimiter;
  return pattern;
}

// Every match replaced by `replacement` taken as it is: no '$' sequence in it is expanded.
std::string replace_matches_literally(const std::string& text, const std::regex& pattern,
                                      const std::string& replacement) {
  std::string out;
  auto last = text.cbegin();
  // The iterator walks the original text, so a replacement is never searched again, even if it
  // contains a match itself. `last` marks the end of the previous match, and the text between
  // matches is copied unchanged.
  for (std::sregex_iterator it(text.cbegin(), text.cend(), pattern), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += replacement;
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string replace_literal(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
  return replace_matches_literally(text, std::regex(pattern, std::regex::ECMAScript), replacement);
}

std::string remove_option(const std::string& text, std::string_view key, std::string_view fragment) {
  // An empty key would leave a pattern that starts at the separator and so cuts the value off
  // other options; such a key therefore means that there is nothing to remove.
  if (key.empty()) return text;
  // Only the option itself goes, not the blank beside it: removing A from A="1" B="2" leaves a
  // leading blank before B.
  return replace_literal(text, option_pattern(key, fragment), "");
}

// The value as the option list writes it: '"' and '\' escaped by '\'.
std::string escape_value(std::string_view value) {
  // a"b becomes a\"b, which general_value_fragment reads as one value; unescaped, the inner quote
  // would end the value early.
  std::string out;
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Writes the lowest `width` bytes of the value, lowest first: 0x0102 with width 2 gives 02 01. The
// width must not exceed 8, the size of the local array; higher bits of the value are dropped.
// `destination_size` is the room left from `destination` on, which bounded_copy checks.
void put_le(uint8_t* destination, uint64_t destination_size, uint64_t value, uint64_t width) {
  uint8_t bytes[8];
  for (uint64_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  bounded_copy(destination, destination_size, bytes, width);
}

// The pages of a serialized model whose weights start at `head` (a page boundary) that show the
// weights from the files of the model's constants instead of a copy of them: the whole pages of
// each run of weights that lie one after another in a mapped file (a model's weights file), at the
// same place in a page there as among the serialized weights, a megabyte of them at least. The
// descriptors are duplicates of the files' own, which the caller closes.
std::vector<file_piece> pages_of_weights_files(const model_serializer& serializer, uint64_t head,
                                               uint64_t page) {
  std::vector<file_piece> shown;
  // Pieces of the same file share one duplicate, so a model with many runs in one weights file
  // costs a single descriptor.
  std::vector<std::pair<int, int>> duplicates;  // a mapped file's descriptor and its duplicate
  const auto blocks = serializer.held_weights();
  for (std::size_t i = 0; i < blocks.size();) {
    // A run: blocks that follow each other both among the weights and in memory.
    const auto* first = static_cast<const uint8_t*>(blocks[i].data);
    const uint64_t at = blocks[i].at;
    uint64_t size = blocks[i].size;
    // The loop moves `i` past the whole run, so the `continue` statements below skip a run, not a
    // block, and its weights are then copied like others.
    for (++i; i < blocks.size() && blocks[i].at == at + size && blocks[i].data == first + size; ++i)
      size += blocks[i].size;
    uint64_t offset = 0;
    const int fd = host::file_of_mapped_file(first, size, offset);
    // A map can only start at a page boundary of the file, so both places must have the same
    // remainder. With a page of 4096, head 4096, at 100 and offset 8292, both remainders are 100
    // and the run qualifies.
    if (fd < 0 || (head + at) % page != offset % page) continue;
    // The start is rounded up and the end down, so that a mapped page holds nothing but this run;
    // the partial pages at both ends are copied. In the example above `begin` is 8192.
    const uint64_t begin = (head + at + page - 1) / page * page;
    const uint64_t end = (head + at + size) / page * page;
    // Written as a sum because a short run can have `end` below `begin`, where an unsigned
    // difference would wrap to a huge size.
    if (end < begin + serialized_file_threshold) continue;
    int duplicate = -1;
    for (const auto& [original, copy] : duplicates) {
      if (original == fd) duplicate = copy;
    }
    if (duplicate < 0) {
      // An own descriptor keeps the file usable even if its first owner closes it. If none can be
      // had, the run is merely copied.
      duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (duplicate < 0) continue;
      duplicates.emplace_back(fd, duplicate);
    }
    // The file offset moves on by as much as `begin` was rounded up: 8292 + (8192 - 4096 - 100) =
    // 12288, again a multiple of the page.
    shown.push_back({begin, end - begin, duplicate, offset + (begin - head - at)});
  }
  return shown;
}

void close_shown_files(const std::vector<file_piece>& shown) {
  // Several pieces can carry the same descriptor. Closing it twice could close an unrelated file
  // that was given the same number in between.
  std::vector<int> closed;
  for (const file_piece& p : shown) {
    if (std::find(closed.begin(), closed.end(), p.fd) != closed.end()) continue;
    ::close(p.fd);
    closed.push_back(p.fd);
  }
}

// The serialized model in a read-only shared map of an unnamed temporary file, its weights on a
// page boundary of the file (the description ends in blanks up to it), so that the graph
// extension's compile maps the same pages as its blob's weights; a null buffer where no such file
// can hold it. Weights that lie in a mapped file at the same place in a page are not copied: the
// map shows that file's pages there, and the graph extension's compile maps them again.
serialized_model serialize_into_file(model_serializer& serializer, uint32_t compiler_version) {
  const uint64_t x = serializer.xml_size();
  const uint64_t w = serializer.weights_size();
  const uint64_t page = file_map_page_size();
  // The 24 bytes are the 16 before the description and the 8 of the weights' size after it. With x
  // = 1000 and a page of 4096, 3072 blanks give a description of 4072 and a head of 4096. The
  // outer remainder turns a full page of padding into none when the end already fits.
  const uint64_t description = x + (page - (24 + x) % page) % page;
  const uint64_t head = 24 + description;
  const uint64_t total = head + w;
  const int fd = open_reserved_temporary_file(total);
  // Nothing has been acquired yet; the empty result sends the caller to the in-memory path.
  if (fd < 0) return {};
  const std::vector<file_piece> shown = pages_of_weights_files(serializer, head, page);
  void* map = MAP_FAILED;
  try {
    // Only the head is built in memory. Filling it with blanks supplies the padding after the
    // description, as the fields and the description overwrite just their own bytes.
    std::vector<uint8_t> start(head, ' ');
    uint8_t* base = start.data();
    put_le(base, head, version_major(compiler_version), 2);
    put_le(base + 2, head - 2, version_minor(compiler_version), 2);
    put_le(base + 4, head - 4, 2, 4);
    put_le(base + 8, head - 8, description, 8);
    put_le(base + 16 + description, 8, w, 8);
    file_stream_buffer weights(fd, head, w);
    // The ranges count from the start of the weights, while the pieces count from the start of the
    // file, hence the subtraction of `head`. Each is a begin and an end that is not included.
    std::vector<std::pair<uint64_t, uint64_t>> left_out;
    for (const file_piece& p : shown) left_out.emplace_back(p.at - head, p.at - head + p.size);
    weights.leave_out(std::move(left_out));
    serializer.serialize_into(base + 16, weights);
    // The map is read-only, so the contents go in through the descriptor. If the head cannot be
    // written, `map` keeps MAP_FAILED and the common failure path below cleans up.
    if (write_file_bytes(fd, base, head, 0)) map = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, 0);
    for (const file_piece& p : shown) {
      if (map == MAP_FAILED) break;
      // MAP_FIXED replaces these pages of the first map in place, so the reader sees one
      // continuous blob. The bytes below them were left out of the temporary file, so a piece that
      // cannot be mapped makes the whole map unusable.
      if (::mmap(static_cast<uint8_t*>(map) + p.at, p.size, PROT_READ, MAP_SHARED | MAP_FIXED, p.fd,
                 static_cast<off_t>(p.offset)) == MAP_FAILED) {
        ::munmap(map, total);
        // Marks the map as gone, which ends the loop and leads to the failure path, so that the
        // range is not unmapped twice.
        map = MAP_FAILED;
      }
    }
  } catch (...) {
    ::close(fd);
    // The duplicates belong to this function until the buffer's deleter takes them over, so each
    // way out before that must close them.
    close_shown_files(shown);
    throw;
  }
  if (map == MAP_FAILED) {
    ::close(fd);
    close_shown_files(shown);
    return {};
  }
  remember_file_map(map, total, fd, 0, shown);
  // The deleter holds copies of the descriptors and pieces, so the files stay open as long as any
  // owner of the buffer lives and can be mapped again until then.
  std::shared_ptr<uint8_t[]> buffer(static_cast<uint8_t*>(map), [total, fd, shown](uint8_t* p) {
    // The record goes before the unmapping: once the address range is free, another map may get
    // the same address and would be taken for this one.
    forget_file_map(p);
    ::munmap(p, total);
    ::close(fd);
    close_shown_files(shown);
  });
  return {total, std::move(buffer)};
}

}  // namespace

// Puts a backslash before each special character, so that optimization-level becomes
// optimization\-level and matches itself alone.
std::string regex_escape(std::string_view text) {
  static constexpr std::string_view special = "\\^$.|?*+()[]{}/-";
  std::string out;
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

void bounded_copy(void* destination, uint64_t destination_size, const void* source, uint64_t count) {
  // Tested first, so a copy of no bytes is accepted even with null pointers.
  if (count == 0) return;
  INFERIUM_CHECK(destination != nullptr, "bounded_copy: no destination");
  INFERIUM_CHECK(source != nullptr, "bounded_copy: no source");
  INFERIUM_CHECK(count <= destination_size, "bounded_copy: ", count, " bytes do not fit a destination of ",
                 destination_size);
  const auto d = reinterpret_cast<uintptr_t>(destination);
  const auto s = reinterpret_cast<uintptr_t>(source);
  // Two ranges of `count` bytes are apart exactly when their starts differ by at least `count`:
  // starts 100 and 108 allow 8 bytes but not 9. The addresses are compared as integers because the
  // order of pointers into different objects is not specified.
  INFERIUM_CHECK((d > s ? d - s : s - d) >= count, "bounded_copy: the ranges overlap");
  std::memcpy(destination, source, static_cast<std::size_t>(count));
}

serialized_model serialize_model_blob(const std::shared_ptr<graph::model>& m, uint32_t compiler_version,
                                      uint32_t highest_opset_version) {
  model_serializer serializer(m, highest_opset_version);
  const uint64_t x = serializer.xml_size();
  const uint64_t w = serializer.weights_size();
  if (x >= serialized_xml_limit) {
    core::throw_general_error(__FILE__, __LINE__,
                              "The model description has " + std::to_string(x) + " bytes; the limit is " +
                                  std::to_string(serialized_xml_limit));
  }
  if (w >= serialized_weights_limit) {
    core::throw_general_error(__FILE__, __LINE__,
                              "The model weights have " + std::to_string(w) + " bytes; the limit is " +
                                  std::to_string(serialized_weights_limit));
  }
  // A null buffer from the file path is no error; the model is then built in memory below, as a
  // small one is from the outset.
  if (w >= serialized_file_threshold) {
    serialized_model in_file = serialize_into_file(serializer, compiler_version);
    if (in_file.buffer != nullptr) return in_file;
  }
  // The buffer starts on a boundary of serialized_weights_alignment and the description ends in
  // blanks up to the next one, so that the weights section starts on one too and a reader shows
  // the constants' bytes in place instead of copying each one.
  const uint64_t padding =
      (serialized_weights_alignment - (24 + x) % serialized_weights_alignment) % serialized_weights_alignment;
  // The recorded length includes the blanks, since a reader finds the weights' size by it. With x
  // = 1010, 24 + x leaves 10 over 64, so 54 blanks make 1064 and the weights start at 1088, which
  // is 17 times 64.
  const uint64_t description = x + padding;
  const uint64_t total = description + w + 24;
  // aligned_alloc wants a size that is a multiple of the alignment, so 1100 bytes become 1152. The
  // result still reports `total`, without this tail.
  const uint64_t allocated = (total + serialized_weights_alignment - 1) / serialized_weights_alignment *
                             serialized_weights_alignment;
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(serialized_weights_alignment, allocated));
  if (memory == nullptr) throw std::bad_alloc();
  // Ownership is taken before anything is written, so the memory is released if the serializer
  // throws. Memory from aligned_alloc goes back through free, not delete.
  std::shared_ptr<uint8_t[]> buffer(memory, [](uint8_t* p) { std::free(p); });
  uint8_t* base = buffer.get();
  // Written whole at once: huge pages make its page faults few.
  host::advise_huge_pages(base, total);
  // Fields by offset: major at 0, minor at 2, section count at 4, description length at 8,
  // description at 16, then the weights' size and the weights. The room passed along shrinks with
  // each offset, so bounded_copy can notice a field that would pass the end.
  put_le(base, total, version_major(compiler_version), 2);
  put_le(base + 2, total - 2, version_minor(compiler_version), 2);
  put_le(base + 4, total - 4, 2, 4);
  put_le(base + 8, total - 8, description, 8);
  put_le(base + 16 + description, total - 16 - description, w, 8);
  serializer.serialize_into(base + 16, base + 24 + description);
  // The allocated memory is not initialized, so the gap between the description's end and the
  // weights' size must be filled here.
  std::memset(base + 16 + x, ' ', padding);
  return {total, std::move(buffer)};
}

// The texts do not follow one scheme: f16 is FP16 but bf16 is BF16, and u1 is BIN. A type without
// a case, such as a string, ends in a general error instead of a substitute text.
std::string compiler_element_type_text(core::element_type type) {
  using core::element_code;
  switch (static_cast<element_code>(type.code())) {
    case element_code::undefined:
      return "UNSPECIFIED";
    case element_code::dynamic:
      return "DYNAMIC";
    case element_code::boolean:
      return "BOOL";
    case element_code::bf16:
      return "BF16";
    case element_code::f16:
      return "FP16";
    case element_code::f32:
      return "FP32";
    case element_code::f64:
      return "FP64";
    case element_code::i4:
      return "I4";
    case element_code::i8:
      return "I8";
    case element_code::i16:
      return "I16";
    case element_code::i32:
      return "I32";
    case element_code::i64:
      return "I64";
    case element_code::u1:
      return "BIN";
    case element_code::u4:
      return "U4";
    case element_code::u8:
      return "U8";
    case element_code::u16:
      return "U16";
    case element_code::u32:
      return "U32";
    case element_code::u64:
      return "U64";
    default:
      break;
  }
  core::throw_general_error(__FILE__, 111,
                            "The compiler has no text for the element type " + core::element_type_name(type));
}

// Only the number of dimensions decides, not any layout the model may carry. From rank 6 on the
// text is the same.
std::string compiler_layout_text(uint64_t rank) {
  switch (rank) {
    case 0:
      return "SCALAR_LYT";
    case 1:
      return "C";
    case 2:
      return "NC";
    case 3:
      return "CHW";
    case 4:
      return "NCHW";
    case 5:
      return "NCDHW";
    default:
      return "BLOCKED";
  }
}

// Inputs are checked before outputs and the first string port throws, so the message names one
// port even if there are several.
void check_no_string_ports(const graph::model& m) {
  auto check = [](const char* kind, uint64_t i, const std::string& name, core::element_type type) {
    if (type != core::element_type_string) return;
    core::throw_general_error(
        __FILE__, __LINE__,
        "The device takes no string tensors at its inputs and outputs: " + std::string(kind) + " " +
            std::to_string(i) + " '" + name + "' has the element type " + core::element_type_name(type));
  };
  uint64_t i = 0;
  for (const auto& parameter : m.parameters()) {
    check("input", i++, parameter->given_name(), parameter->output_element_type(0));
  }
  // Outputs are counted from 0 again, so an index in the message is to be read together with its
  // kind.
  i = 0;
  for (const auto& result : m.results()) {
    // A result is named after the node that feeds it, the same name compiler_io_text gives the
    // compiler.
    check("output", i++, result->input_source_node(0)->given_name(), result->output_element_type(0));
  }
}

// Builds four lists side by side. One f32 input of rank 4 with `use_indices` yields
// --inputs_precisions="0:FP32" --inputs_layouts="0:NCHW", followed by the two output lists. A
// model without inputs still gets both input keys, with empty values.
std::string compiler_io_text(const graph::model& m, bool use_indices) {
  auto open = [](std::string_view key) {
    std::string text(key);
    text += option_key_value_separator;
    text += option_value_delimiter;
    return text;
  };
  std::string input_types = open(input_types_key);
  std::string input_layouts = open(input_layouts_key);
  std::string output_types = open(output_types_key);
  std::string output_layouts = open(output_layouts_key);
  auto add = [&](std::string& types, std::string& layouts, uint64_t i, const std::string& name,
                 core::element_type type, const core::partial_shape& shape) {
    // The layout text follows from the rank, so the rank must be known; single dimensions may
    // remain dynamic.
    if (!core::partial_shape_rank_is_static(shape)) {
      core::throw_general_error(__FILE__, 333, "The compiler needs inputs and outputs of a static rank");
    }
    // The separator goes before every entry but the first, which leaves no blank before the
    // closing delimiter.
    if (i > 0) {
      types += option_entry_separator;
      layouts += option_entry_separator;
    }
    // The types and layouts lists must use the same entry for a port, so it is formed once for
    // both.
    const std::string entry = use_indices ? std::to_string(i) : name;
    types += entry;
    layouts += entry;
    types += io_entry_name_separator;
    types += compiler_element_type_text(type);
    layouts += io_entry_name_separator;
    layouts += compiler_layout_text(core::partial_shape_dimensions(shape).size());
  };
  uint64_t i = 0;
  for (const auto& parameter : m.parameters()) {
    add(input_types, input_layouts, i++, parameter->given_name(), parameter->output_element_type(0),
        parameter->output_partial_shape(0));
  }
  i = 0;
  for (const auto& result : m.results()) {
    const auto producer = result->input_source_node(0);
    add(output_types, output_layouts, i++, producer->given_name(), result->output_element_type(0),
        result->output_partial_shape(0));
  }
  // The lists stay open until all ports are added; only now is the closing delimiter due.
  for (std::string* text : {&input_types, &input_layouts, &output_types, &output_layouts}) {
    *text += option_value_delimiter;
  }
  return input_types + option_entry_separator + input_layouts + option_entry_separator + output_types +
         option_entry_separator + output_layouts;
}

std::regex enum_value_pattern(const compiler_option_keys& keys, uint32_t value) {
  // The value indexes an array of three texts, so anything above 2 must stop here.
  if (value > 2)
    core::throw_general_error(__FILE__, 271, "The model priority value is outside its enumeration");
  // Covers key and value together, so an option that holds another of the three values does not
  // match.
  return std::regex(option_pattern(keys.model_priority, regex_escape(keys.model_priority_texts[value])),
                    std::regex::ECMAScript);
}

std::string legacy_enum_value_text(const compiler_option_keys& keys, uint32_t value) {
  if (value > 2)
    core::throw_general_error(__FILE__, 201, "The model priority value is outside its enumeration");
  // Has the same form as the text it replaces, only with the older value: for value 1, the key
  // followed by ="MODEL_PRIORITY_MED".
  std::string text = keys.model_priority;
  text += option_key_value_separator;
  text += option_value_delimiter;
  text += legacy_priority_texts[value];
  text += option_value_delimiter;
  return text;
}

// The rules add up: version 5.6 meets those for below 5.7 and below 6.2, while 5.1 meets every
// minor-version rule. Options are removed from the text only; the caller's option set is not
// changed.
std::string compiler_config_text(const std::string& option_text, const std::string& compiler_parameters,
                                 const compiler_option_keys& keys, uint32_t version) {
  const logger log = logger_init(config_logger_name, default_logger().level);
  std::string content = option_text;
  if (logger_enabled(log, 3))
    log_line(log, 3, format_printf("Options for the compiler: %s", content.c_str()));
  auto note = [&](std::string_view text) {
    if (logger_enabled(log, 1)) log_line(log, 1, text);
  };

  // If neither parameter is mentioned, the option stays in the text exactly as it was written.
  if (below(version, 5, 7) && !compiler_parameters.empty() &&
      (compiler_parameters.find(first_parameter_name) != std::string::npos ||
       compiler_parameters.find(second_parameter_name) != std::string::npos)) {
    // Works on the plain value, not on its escaped form in `content`. From optimization-level=2
    // performance-hint-override=latency foo=1 the two removals leave two blanks and foo=1, and the
    // trimming then leaves foo=1.
    std::string p = compiler_parameters;
    note(format_printf("Removing the compiler parameter %s, which this compiler does not know",
                       std::string(first_parameter_name).c_str()));
    p = replace_literal(
        p,
        regex_escape(first_parameter_name) + option_key_value_separator + std::string(short_value_fragment),
        "");
    note(format_printf("Removing the compiler parameter %s, which this compiler does not know",
                       std::string(second_parameter_name).c_str()));
    p = replace_literal(p,
                        regex_escape(second_parameter_name) + option_key_value_separator +
                            std::string(parameter_value_fragment),
                        "");
    p = replace_literal(p, std::string(trimming_pattern), "");
    const std::string q = option_pattern(keys.compiler_parameters, general_value_fragment);
    // Without this case the compiler would receive the option with an empty value.
    if (p.empty()) {
      note("No compiler parameter is left; the compiler-parameter option is not passed on");
      content = replace_literal(content, q, "");
    } else {
      std::string replacement = keys.compiler_parameters;
      replacement += option_key_value_separator;
      replacement += option_value_delimiter;
      // The value came in unescaped, so it must be escaped again before it returns to the option
      // list.
      replacement += escape_value(p);
      replacement += option_value_delimiter;
      note(format_printf("Compiler parameters passed on: %s", replacement.c_str()));
      content = replace_literal(content, q, replacement);
    }
  }
  if (below(version, 5, 2)) {
    // The text is not parsed for its value; each of the three possible options is tried, and one
    // that is absent changes nothing.
    for (uint32_t v = 0; v < 3; ++v) {
      content =
          replace_matches_literally(content, enum_value_pattern(keys, v), legacy_enum_value_text(keys, v));
    }
    note("This compiler does not know the dedicated-executor option; it is not passed on to it");
    content = remove_option(content, keys.dedicated_executor, general_value_fragment);
  }
  if (below(version, 5, 3)) {
    note("This compiler does not know the first device value option; it is not passed on to it");
    // These values are unsigned numbers, so the digits fragment is enough; the options with other
    // values need the general one.
    content = remove_option(content, keys.device_value_a, short_value_fragment);
    note("This compiler does not know the second device value option; it is not passed on to it");
    content = remove_option(content, keys.device_value_b, short_value_fragment);
  }
  if (below(version, 5, 4)) {
    note("This compiler does not know the element-precision option; it is not passed on to it");
    content = remove_option(content, keys.element_precision, general_value_fragment);
  }
  // This rule holds for every version. An empty key is skipped because an empty pattern matches at
  // each position and would insert the new key everywhere.
  if (!keys.compiler_number_c.empty()) {
    const std::regex key_pattern(regex_escape(keys.compiler_number_c), std::regex::ECMAScript);
    if (std::regex_search(content, key_pattern)) {
      note("The compiler takes this number under the name of its successor option; the key is renamed");
      // Only the key is exchanged and its value stays: with keys C and B, C="4" becomes B="4".
      content = replace_matches_literally(content, key_pattern, keys.compiler_number_b);
    }
  }
  if (below(version, 5, 5)) {
    note("This compiler does not know the execution-mode option; it is not passed on to it");
    content = remove_option(content, keys.execution_mode, general_value_fragment);
  }
  if (below(version, 5, 6)) {
    note("This compiler does not know the compilation-profile option; it is not passed on to it");
    content = remove_option(content, keys.compiler_mode, general_value_fragment);
  }
  if (below(version, 6, 2)) {
    note("This compiler does not know the deferred-initialization option; it is not passed on to it");
    content = remove_option(content, keys.defer_initialization, general_value_fragment);
  }
  // These three are removed whatever the version is, and without a log line.
  content = remove_option(content, keys.queue_mode, general_value_fragment);
  content = remove_option(content, keys.queue_extension, general_value_fragment);
  content = remove_option(content, keys.program_creation_flag, general_value_fragment);
  if (version_major(version) < 5) {
    // The order matters: for major 3, 4000 first becomes 3720 and then 3720_LEGACY, as a 3720
    // given from the start does. For major 4 the first step is the only one.
    content = replace_literal(content, std::string(platform_text_a), std::string(platform_text_b));
    if (version_major(version) < 4) {
      content = replace_literal(content, std::string(platform_text_b), std::string(platform_text_c));
    }
  }
  // The prefix comes last, so no rule can touch it; an empty option list gives the prefix alone.
  return std::string(compiler_config_prefix) + content;
}

}  // namespace inferium::level_zero
