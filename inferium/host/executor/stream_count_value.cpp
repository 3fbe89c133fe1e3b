/*
 * Converts stream counts to and from text, the words AUTO and NODE standing for -1 and -2, and
 * wraps them in any_value or reads them back.
 */
#include "inferium/host/executor/stream_count_value.hpp"

#include <string>

namespace inferium::core {
template class any_holder<host::stream_count_value>;
}  // namespace inferium::core

namespace inferium::host {

stream_count_value stream_count_parse(std::istream& in) {
  std::string word;
  in >> word;
  if (word == stream_count_auto_keyword) return {stream_count_auto};
  if (word == stream_count_node_keyword) return {stream_count_node};
  // A failed read leaves the word empty, so std::stoi throws; "-2" parses to the same value as
  // NODE and prints back as NODE.
  return {std::stoi(word)};
}

void stream_count_print(std::ostream& out, const stream_count_value& value) {
  if (value.value == stream_count_node) {
    out << stream_count_node_keyword;
  } else if (value.value == stream_count_auto) {
    out << stream_count_auto_keyword;
  } else {
    out << value.value;
  }
}

core::any_value stream_count_to_any(stream_count_value value) { return core::make_any_value(value); }

const stream_count_value& any_as_stream_count(const core::any_value& value) {
  return value.as<stream_count_value>();
}

}  // namespace inferium::host
