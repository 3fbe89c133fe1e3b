#pragma once
// The name under which the XML model reader registers; its library file is named after it.

namespace inferium::model_reader {

inline constexpr const char* xml_reader_name = "mx";

}  // namespace inferium::model_reader
