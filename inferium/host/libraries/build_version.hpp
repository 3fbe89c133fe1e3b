#pragma once
// The engine's build identity, written into stored compiled-model blobs and compared on import.

#include "inferium/core/export.hpp"

namespace inferium::host {

struct INFERIUM_API build_version_record {
  // Stays the same for the whole life of one build and of the process; differs between builds.
  const char* build_text;
  // A human-readable name of the engine.
  const char* description;
};

INFERIUM_API build_version_record get_build_version();

}  // namespace inferium::host
