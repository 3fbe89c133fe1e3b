#include "inferium/host/libraries/build_version.hpp"

namespace inferium::host {

namespace {

// The version with the time this file was compiled, so that blobs stored by another build of the
// engine are told apart even when the version number is the same.
constexpr const char* build_text = "inferium 0.1.0 (" __DATE__ " " __TIME__ ")";
constexpr const char* description = "inferium inference engine";

}  // namespace

build_version_record get_build_version() { return build_version_record{build_text, description}; }

}  // namespace inferium::host
