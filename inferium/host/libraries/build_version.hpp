#pragma once
// The engine's build identity, written into stored compiled-model blobs and compared on import.

namespace inferium::host {

struct build_version_record {
  // Stays the same for the whole life of one build and of the process; differs between builds.
  const char* build_text;
  // A human-readable name of the engine.
  const char* description;
};

build_version_record get_build_version();

}  // namespace inferium::host
