/*
 * Checks that a cache blob header written to a stream reads back unchanged, and that the reader
 * stops exactly where the blob begins. The round trip appends a short payload to the header,
 * inspects the raw text, then parses from the same stream. The second test feeds hand-written
 * lines to the reader to pin down what it accepts and how it fails.
 */
#include "inferium/host/cache_blob_header.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::host {
namespace {

TEST(CacheBlobHeader, RoundTripWithEscapedTexts) {
  const cache_blob_header headers[] = {
      {"", "", ""},
      {"build 1.2 <dev> & \"quoted\" 'single'", "1234567890", "a<b>&c\ttab"},
      {"ünïcode", "0", "line\nbreak"},
  };
  for (const cache_blob_header& written : headers) {
    std::stringstream stream;
    write_cache_blob_header(stream, written) << "BLOB";
    // str() copies the buffer without moving the read position, so the reader below still starts
    // at the header.
    const std::string whole = stream.str();
    const std::size_t line_end = whole.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_EQ(whole.substr(0, 5), "<?xml");
    EXPECT_EQ(whole.substr(line_end + 1), "BLOB");  // the exported model follows the line feed
    EXPECT_EQ((line_end + 1) % cache_blob_header_block, 0u) << "the model starts on a block boundary";
    cache_blob_header read;
    read_cache_blob_header(stream, read);
    EXPECT_EQ(read.version_text, written.version_text);
    EXPECT_EQ(read.model_file_key, written.model_file_key);
    // Tabs and line breaks are written as character references, so the header stays one line.
    EXPECT_EQ(read.compatibility_text, written.compatibility_text);
    // The reader must consume the line feed and nothing after it; otherwise the payload would come
    // back shortened or preceded by an empty line.
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, "BLOB");
  }
}

TEST(CacheBlobHeader, AnyElementNameMissingAttributesAndBadLines) {
  std::istringstream other_name("<x build=\"1\" model_file=\"2\" compatibility=\"3\"/>\nrest");
  cache_blob_header header;
  read_cache_blob_header(other_name, header);
  EXPECT_EQ(header.version_text, "1");
  EXPECT_EQ(header.compatibility_text, "3");

  for (const char* attribute :
       {cache_blob_version_attribute, cache_blob_file_key_attribute, cache_blob_compatibility_attribute}) {
    std::ostringstream line;
    line << "<h";
    for (const char* a :
         {cache_blob_version_attribute, cache_blob_file_key_attribute, cache_blob_compatibility_attribute}) {
      // Each pass leaves out exactly one of the three attributes, so the error text can be checked
      // for that name.
      if (std::string(a) != attribute) line << ' ' << a << "=\"v\"";
    }
    line << "/>\n";
    std::istringstream in(line.str());
    try {
      read_cache_blob_header(in, header);
      ADD_FAILURE() << "missing " << attribute << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(attribute), std::string::npos) << e.what();
    }
  }
  // An empty stream, a line that is not XML and a tag that is never closed all have to raise the
  // check failure.
  for (const char* bad : {"", "not xml\n", "<open attr=\"x\"\n"}) {
    std::istringstream in(bad);
    EXPECT_THROW(read_cache_blob_header(in, header), core::check_failure_error) << bad;
  }
}

}  // namespace
}  // namespace inferium::host
