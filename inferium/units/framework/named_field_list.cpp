#include "inferium/units/framework/named_field_list.hpp"

namespace inferium::units {

std::vector<std::string> split_field_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = text.substr(start, end - start);
    std::size_t first = piece.find_first_not_of(' ');
    std::size_t last = piece.find_last_not_of(' ');
    names.emplace_back(first == std::string_view::npos ? std::string_view()
                                                       : piece.substr(first, last - first + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace inferium::units
