// The model reader library for the XML model format: the reader record that the engine's reader
// registry loads, and the reader, which accepts a description path ending in ".xml" (with an
// optional weights path and the memory-mapping flag), a description stream (with an optional
// weights block) or a description block (with an optional weights block).

#include "xml_format_reader.hpp"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "inferium/core/memory_errors.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/files/mapped_file.hpp"
#include "inferium/host/files/utf_codec.hpp"
#include "inferium/host/readers/model_input_values.hpp"
#include "inferium/host/readers/reader_library.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/ops/framework/op_type_addon.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "xml_model_parser.hpp"
#include "xml_reader_errors.hpp"

namespace inferium::model_reader {

namespace {

constexpr const char* foreign_source_text = "the source model was not loaded by the XML reader";
constexpr const char* not_accepted_text = "the XML reader does not read this input";
constexpr const char* no_model_file_text = "the model file cannot be read: ";
constexpr const char* no_weights_file_text = "the weights file cannot be read: ";
constexpr const char* stream_failed_text = "reading the model description stream failed";
constexpr const char* memory_source_text = "the model description in memory";
constexpr const char* memory_weights_text = "the weights in memory";

// The i-th value as a path text (UTF-8), or empty when it holds no text.
std::string path_text(const std::vector<core::any_value>& input, std::size_t i) {
  if (i >= input.size()) return std::string();
  if (core::any_value_holds_text(input[i])) return core::any_as_string(input[i]);
  if (input[i].is<std::u16string>()) return host::wide_to_utf8(core::any_as_wide_text(input[i]));
  return std::string();
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

host::shared_buffer buffer_at(const std::vector<core::any_value>& input, std::size_t i) {
  if (i >= input.size() || !host::any_value_holds_buffer(input[i])) return nullptr;
  return input[i].as<host::shared_buffer>();
}

class xml_source final : public host::source_model {
 public:
  pugi::xml_document document;
  parse_settings settings;
  // What holds the weights bytes that settings.weights points into.
  std::vector<std::uint8_t> weights_bytes;
  std::shared_ptr<void> weights_keeper;
};

void take_weights_block(xml_source& source, const host::shared_buffer& weights) {
  if (!weights) return;
  source.settings.weights.data = static_cast<const std::uint8_t*>(weights->data());
  source.settings.weights.size = weights->size();
  source.settings.weights.source = memory_weights_text;
  source.weights_keeper = weights;
  // A shared weights block outlives the constants: they show its bytes in place.
  // A block in a read-only map of a file says so: its constants' pages may go back once packed.
  if (dynamic_cast<const host::shared_weights_block*>(weights.get()) != nullptr) {
    source.settings.weights.keeper = weights;
    source.settings.weights.file_map = weights->maps_read_only_file();
  }
}

class xml_format_reader final : public host::model_reader {
 public:
  std::string name() const override { return xml_reader_name; }

  bool accepts(const std::vector<core::any_value>& input) const override {
    if (input.empty()) return false;
    if (ends_with(path_text(input, 0), transformations::description_extension)) return true;
    if (host::any_value_holds_stream(input[0]))
      return input[0].as<host::input_stream_reference>().stream != nullptr;
    return buffer_at(input, 0) != nullptr;
  }

  host::source_model_ptr load(const std::vector<core::any_value>& input) const override {
    return with_malformed_errors(__FILE__, __LINE__, [&] { return load_input(input); });
  }

  host::model_ptr convert(const host::source_model_ptr& source) const override {
    return with_malformed_errors(__FILE__, __LINE__, [&] { return convert_source(source); });
  }

  void add_addon(const host::reader_addon_ptr& addon) override {
    if (auto type = std::dynamic_pointer_cast<ops::op_type_addon>(addon)) {
      extra_types_.push_back({type->name(), type->version(), type->factory()});
    }
  }

 private:
  host::source_model_ptr load_input(const std::vector<core::any_value>& input) const {
    if (!accepts(input)) INFERIUM_READER_MALFORMED(not_accepted_text);
    auto source = std::make_shared<xml_source>();
    source->settings.extra_types = extra_types_;
    const std::string path = path_text(input, 0);
    if (!path.empty()) {
      load_files(*source, input, path);
    } else if (host::any_value_holds_stream(input[0])) {
      std::istream& stream = *input[0].as<host::input_stream_reference>().stream;
      const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      if (stream.bad()) INFERIUM_READER_MALFORMED(stream_failed_text);
      source->settings.source = memory_source_text;
      load_description(source->document, text.data(), text.size(), source->settings.source);
      take_weights_block(*source, buffer_at(input, 1));
    } else {
      const host::shared_buffer text = buffer_at(input, 0);
      source->settings.source = memory_source_text;
      load_description(source->document, text->data(), text->size(), source->settings.source);
      take_weights_block(*source, buffer_at(input, 1));
    }
    return source;
  }

  host::model_ptr convert_source(const host::source_model_ptr& source) const {
    auto xml = std::dynamic_pointer_cast<xml_source>(source);
    if (!xml) INFERIUM_READER_MALFORMED(foreign_source_text);
    return parse_model_document(xml->document, xml->settings);
  }

  static void load_files(xml_source& source, const std::vector<core::any_value>& input,
                         const std::string& path) {
    source.settings.source = path;
    if (!host::regular_file_size(path)) INFERIUM_READER_MALFORMED(no_model_file_text, path);
    const std::vector<std::uint8_t> text = host::read_file_bytes(path);
    load_description(source.document, text.data(), text.size(), path);

    // An explicit weights path must name a readable file; the derived one may be missing when
    // the model has no constant data.
    std::string weights = path_text(input, 1);
    const bool explicit_weights = !weights.empty();
    if (!explicit_weights) {
      const std::size_t tail = std::char_traits<char>::length(transformations::weights_extension);
      weights = path.substr(0, path.size() - tail) + transformations::weights_extension;
    }
    bool map = false;
    if (!input.empty() && input.back().is<bool>()) map = input.back().as<bool>();
    const std::optional<std::uint64_t> size = host::regular_file_size(weights);
    if (!size) {
      if (explicit_weights) INFERIUM_READER_MALFORMED(no_weights_file_text, weights);
      return;
    }
    source.settings.weights.source = weights;
    if (map && *size != 0) {
      std::shared_ptr<host::mapped_file> mapped;
      try {
        errno = 0;
        mapped = host::map_file_read_only_narrow(weights);
      } catch (const core::general_error&) {
        // No room in the address space for the view is the machine's limit, not a bad file.
        if (errno == ENOMEM) INFERIUM_OUT_OF_MEMORY(*size, " for the view of the weights file ", weights);
        throw;
      }
      source.settings.weights.data = static_cast<const std::uint8_t*>(mapped->data());
      source.settings.weights.size = mapped->size();
      source.weights_keeper = mapped;
      // The mapping lives while a constant shows its bytes.
      source.settings.weights.keeper = mapped;
      source.settings.weights.file_map = true;
      return;
    }
    source.weights_bytes = host::read_file_bytes(weights);
    source.settings.weights.data = source.weights_bytes.data();
    source.settings.weights.size = source.weights_bytes.size();
  }

  std::vector<extra_op_type> extra_types_;
};

std::uint64_t reader_version() { return host::reader_api_version; }

host::reader_data_record* reader_data() {
  return new host::reader_data_record{xml_reader_name, [] { return std::make_shared<xml_format_reader>(); }};
}

}  // namespace

}  // namespace inferium::model_reader

extern "C" {

__attribute__((visibility("default"))) std::uint64_t inferium_reader_api_version() {
  return inferium::model_reader::reader_version();
}

__attribute__((visibility("default"))) inferium::host::reader_data_record* inferium_reader_data() {
  return inferium::model_reader::reader_data();
}
}
