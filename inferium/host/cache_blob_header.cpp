#include "inferium/host/cache_blob_header.hpp"

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/xml_attributes.hpp"

namespace inferium::host {

namespace {
constexpr const char* not_xml_text = "the cached blob header is not XML";  // 33 characters
}  // namespace

std::ostream& write_cache_blob_header(std::ostream& out, const cache_blob_header& header) {
  pugi::xml_document document;
  pugi::xml_node element = document.append_child(cache_blob_header_element);
  element.append_attribute(cache_blob_version_attribute).set_value(header.version_text.c_str());
  element.append_attribute(cache_blob_file_key_attribute).set_value(header.model_file_key.c_str());
  element.append_attribute(cache_blob_compatibility_attribute).set_value(header.compatibility_text.c_str());
  std::ostringstream line;
  document.save(line, "", pugi::format_raw);
  std::string text = line.str();
  // Spaces after the element make the line, with its line feed, a whole number of blocks long: the
  // exported model that follows starts on a block boundary of the file, where an import that maps
  // the file finds its blocks on their boundaries too.
  text.append(
      (cache_blob_header_block - (text.size() + 1) % cache_blob_header_block) % cache_blob_header_block, ' ');
  out << text << out.widen('\n');
  out.flush();
  return out;
}

void read_cache_blob_header(std::istream& in, cache_blob_header& header) {
  std::string line;
  std::getline(in, line, in.widen('\n'));
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_string(line.c_str(), pugi::parse_default);
  INFERIUM_CHECK(parsed, not_xml_text);
  const pugi::xml_node element = document.document_element();
  header.version_text = xml_required_attribute(element, cache_blob_version_attribute);
  header.model_file_key = xml_required_attribute(element, cache_blob_file_key_attribute);
  header.compatibility_text = xml_required_attribute(element, cache_blob_compatibility_attribute);
}

}  // namespace inferium::host
