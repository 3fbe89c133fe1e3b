#pragma once
// The two readers linked into the engine. Both take models that the caller made in code:
// "builder" reads an input whose first value holds a model, "lambda" one whose first value holds
// a function that makes the model when the input is loaded.

#include <functional>
#include <vector>

#include "inferium/host/readers/reader_library.hpp"

namespace inferium::host {

using model_maker = std::function<model_ptr()>;

inline constexpr const char* builder_reader_name = "builder";
inline constexpr const char* maker_reader_name = "lambda";

// A data getter and a version function per built-in reader, in list order.
struct builtin_reader {
  reader_data_entry data;
  reader_version_entry version;
};
const std::vector<builtin_reader>& builtin_reader_table();

}  // namespace inferium::host
