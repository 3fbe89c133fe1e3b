#pragma once
// The attributes of an operation whose class the engine does not know: the type name and version
// it was described with and its attributes as texts. An operation of that kind hands the record
// to attribute visitors as one value, and writers describe the layer by it.

#include <map>
#include <string>

#include "inferium/core/attribute_visitor.hpp"

namespace inferium::core {

struct generic_op_record {
  std::string type_name;
  // Empty when the operation names no version.
  std::string version;
  std::map<std::string, std::string> attributes;
};

using generic_op_record_adapter = typed_attribute_adapter<generic_op_record>;

}  // namespace inferium::core
