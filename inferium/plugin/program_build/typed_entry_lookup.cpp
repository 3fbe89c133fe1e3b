/*
 * Keeps the failure paths of the typed-entry lookup template out of line: a missing entry ends the
 * process through fatal_error_at, while an empty or mistyped one throws.
 */
#include "inferium/plugin/program_build/typed_entry_lookup.hpp"

#include <cstdlib>
#include <iostream>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {

namespace typed_entry_detail {

void entry_missing(int line) {
  fatal_error_at("entry != end", line, "inferium/plugin/program_build/typed_entry_lookup.hpp",
                 "a node carries no entry of the required type");
}

void entry_mistyped() { INFERIUM_THROW("a node's typed entry is empty or holds a value of another type"); }

}  // namespace typed_entry_detail

}  // namespace inferium::plugin
