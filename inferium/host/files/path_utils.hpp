#pragma once
// Joining and taking apart paths, and absolute paths. The separator is '/'.

#include <string>
#include <vector>

#include "inferium/host/files/utf_codec.hpp"

namespace inferium::host {

// a when b is empty; b when b is absolute or a is empty; otherwise a, '/' unless a already ends
// with one, then b.
std::string join_path(const std::string& a, const std::string& b);
// The first element joined with each further element in order; empty for an empty list.
std::string join_paths(const std::vector<std::string>& parts);
wide_string join_paths_wide(const std::vector<wide_string>& parts);

// The text before the last '/'; "/" when that is the first character; "" for an empty path;
// "." for a path without a separator.
std::string parent_directory(const std::string& path);
// The text before the last '/' (empty when it is the first character); "" for an empty path;
// "." for a path without a separator.
wide_string parent_directory_wide(const wide_string& path);

// The text after the last '/', or the whole path; empty for a path ending in '/'.
std::string file_name(const std::string& path);
// The file name's text from its last '.', the '.' included; empty when it has none.
std::string file_extension(const std::string& path);

// The path made absolute against the current directory, with "." and ".." components and
// repeated separators resolved lexically; the file need not exist.
std::string absolute_path(const std::string& path);

}  // namespace inferium::host
