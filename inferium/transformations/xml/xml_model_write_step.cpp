/*
 * Writes a model as an XML description and a stream of weights. run_on_model validates the model,
 * refreshes its marks and passes either the caller's two streams or two newly opened files to
 * serialize_model_xml. That function settles the version before it builds anything, grows the XML
 * tree in memory while one weights writer serves the whole visit, and saves the tree last. The
 * path constructor relies on the extension check, because it cuts the weights path from the
 * description path by length alone.
 */
#include "inferium/transformations/xml/xml_model_write_step.hpp"

#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/files/path_utils.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/transformations/xml/xml_attribute_writer.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* path_condition = "description path ends with the description extension";
constexpr const char* short_path_open = "the description path '";
constexpr const char* wrong_extension_open =
    "the description path does not end with the description extension: '";
constexpr const char* path_close = "'";
// Two messages of 20 characters each.
constexpr const char* weights_open_failed = "weights file refused";
constexpr const char* description_open_failed = "cannot write the xml";
constexpr const char* version_conflict_text =
    "the requested description version differs from the model's own: ";
constexpr const char* bad_version_text = "descriptions are written in versions 10 and 11 only, not ";
constexpr const char* indent_text = "  ";
constexpr const char* weights_write_failed = "writing the weights file failed: ";
constexpr const char* description_write_failed = "writing the description file failed: ";
constexpr std::int64_t default_version = 11;

static_assert(std::char_traits<char>::length(weights_open_failed) == 20);
static_assert(std::char_traits<char>::length(description_open_failed) == 20);

constexpr const char* unreadable_version_text = "the model's version entry is not an integer: ";

// The version entry as a signed integer; a text that is not one whole integer is an error rather
// than a silent 0.
std::int64_t version_entry_value(const core::any_value& value) {
  if (value.is<std::int64_t>()) return value.as<std::int64_t>();
  if (value.is<std::int32_t>()) return value.as<std::int32_t>();
  // An unsigned value above the signed range turns negative, for example 18446744073709551615
  // becomes -1, and effective_version then refuses it as a conflict or as a bad version.
  if (value.is<std::uint64_t>()) return static_cast<std::int64_t>(value.as<std::uint64_t>());
  const std::string& text = core::any_as_string(value);
  std::istringstream in(text);
  std::int64_t result = 0;
  in >> result;
  // The failure test comes first because skipping blanks on a stream already at its end can set
  // the fail state too. "11" and "11 " both give 11, while "11.0" leaves ".0" behind and an empty
  // text holds no number, so those two are refused.
  if (in.fail() || !(in >> std::ws).eof()) INFERIUM_THROW(unreadable_version_text, text);
  return result;
}

// A request of 0 means no preference and cannot clash with the model's entry. Request 0 with entry
// 10 gives 10, request 10 with entry 11 is a conflict, and 0 on both sides falls through to 11.
// Entry 0 under request 10 is a conflict as well, since only the request is tested for 0.
std::int64_t effective_version(const graph::model& m, std::uint8_t requested) {
  std::int64_t version = requested;
  auto it = m.attributes().find(model_version_key);
  if (it != m.attributes().end()) {
    const std::int64_t own = version_entry_value(it->second);
    if (requested != 0 && own != requested)
      INFERIUM_THROW(version_conflict_text, own, " and ", int{requested});
    version = own;
  }
  if (version == 0) version = default_version;
  if (version != 10 && version != 11) INFERIUM_THROW(bad_version_text, version);
  return version;
}

}  // namespace

std::string check_model_path_extension(const std::string& path) {
  const std::size_t length = std::strlen(description_extension);
  // Refusing short paths first keeps the subtraction below from wrapping round. A bare ".xml" has
  // 4 characters and is refused; "a.xml" has 5 and goes on to the exact comparison, which "a.XML"
  // would fail.
  if (path.size() <= length) {
    core::throw_check_failure(__FILE__, __LINE__, path_condition, core::empty_error_context,
                              core::message_parts(short_path_open, path, path_close));
  }
  if (path.compare(path.size() - length, length, description_extension) != 0) {
    core::throw_check_failure(__FILE__, __LINE__, path_condition, core::empty_error_context,
                              core::message_parts(wrong_extension_open, path, path_close));
  }
  return path;
}

void serialize_model_xml(std::ostream& description, std::ostream& weights, graph::model& m,
                         std::uint8_t version, bool hash_mode) {
  const std::int64_t effective = effective_version(m, version);
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(xml_names::root);
  weights_writer writer(weights, true);
  data_visitor_settings settings;
  settings.weights = &writer;
  settings.version = effective;
  settings.hash_mode = hash_mode;
  data_attribute_visitor visitor(root, xml_names::root, settings);
  // shared_from_this needs a model that a shared pointer already owns; a model on the stack cannot
  // be written.
  visit_model_attribute(visitor, xml_names::root, m.shared_from_this());
  document.save(description, indent_text, pugi::format_indent, pugi::encoding_auto);
  // Flushing pushes buffered output down now, so that a failed write shows in the stream state
  // run_on_model tests after this call, not only when the files close.
  description.flush();
  weights.flush();
}

xml_model_write_step::xml_model_write_step(const std::string& description_path,
                                           const std::string& weights_path, std::uint8_t version)
    : description_path_(check_model_path_extension(description_path)), version_(version) {
  if (!weights_path.empty()) {
    weights_path_ = weights_path;
  } else {
    const std::size_t tail = std::strlen(weights_extension);
    // The dot stays because only the letters after it are cut: "net.xml" less 3 characters is
    // "net.", which gives "net.bin".
    weights_path_ = description_path_.substr(0, description_path_.size() - tail) + weights_extension;
  }
}

xml_model_write_step::xml_model_write_step(std::ostream& description_stream, std::ostream& weights_stream,
                                           std::uint8_t version)
    : description_stream_(&description_stream), weights_stream_(&weights_stream), version_(version) {}

bool xml_model_write_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  INFERIUM_CHECK(m != nullptr);
  m->validate();
  // A marked node's excluded mark is written in its own form, whatever its entry held before.
  for (const graph::node_ptr& node : m->nodes()) {
    if (node_has_runtime_attribute(*node)) node_reset_runtime_attribute(*node);
  }
  if (description_stream_ != nullptr && weights_stream_ != nullptr) {
    serialize_model_xml(*description_stream_, *weights_stream_, *m, version_, false);
    return false;
  }
  const std::string folder = host::parent_directory(description_path_);
  // When the parent comes back as the path itself, creation is skipped; otherwise a folder would
  // be made under the description's own name. Only this folder is created, so a weights path
  // elsewhere needs an existing one.
  if (folder != description_path_) host::create_directories_wide(host::utf8_to_wide(folder));
  std::ofstream weights(weights_path_, std::ios::out | std::ios::binary | std::ios::trunc);
  INFERIUM_CHECK(weights.good(), weights_open_failed);
  std::ofstream description(description_path_, std::ios::out | std::ios::trunc);
  INFERIUM_CHECK(description.good(), description_open_failed);
  serialize_model_xml(description, weights, *m, version_, false);
  // A full disk or a failing device shows only in the stream state; it must not pass for success.
  INFERIUM_CHECK(weights.good(), weights_write_failed, weights_path_);
  INFERIUM_CHECK(description.good(), description_write_failed, description_path_);
  return false;
}

}  // namespace inferium::transformations
