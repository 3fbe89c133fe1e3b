#pragma once
// The one-line XML header in front of every stored compiled-model blob: the build version that
// stored it, the identity key of the model file, and the device's compatibility text.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace inferium::host {

struct cache_blob_header {
  std::string version_text;
  std::string model_file_key;
  std::string compatibility_text;
};

inline constexpr const char* cache_blob_header_element = "compiled_blob";
inline constexpr const char* cache_blob_version_attribute = "build";
inline constexpr const char* cache_blob_file_key_attribute = "model_file";
inline constexpr const char* cache_blob_compatibility_attribute = "compatibility";

// The block that the header's line fills a whole number of: the exported model after it starts on
// such a boundary of the file, a page, so that a plugin reads the large pieces of its export where
// they lie in the file's pages.
inline constexpr std::size_t cache_blob_header_block = 4096;

// Writes the XML declaration and one element with the three texts (escaped) on one line, spaces up
// to a whole number of cache_blob_header_block bytes with the line feed, then the line feed, and
// flushes; the exported model follows in the same stream.
std::ostream& write_cache_blob_header(std::ostream& out, const cache_blob_header& header);

// Reads one line and takes the three texts from its element (whatever its name). A line that is
// not XML is a check failure; a missing attribute raises the missing-attribute error. The stream
// is left at the start of the next line.
void read_cache_blob_header(std::istream& in, cache_blob_header& header);

}  // namespace inferium::host
