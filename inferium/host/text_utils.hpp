#pragma once
// Text helpers used across the library.

namespace inferium::host {

// The part of a source path after the source root folder ("inferium/"), or the whole path.
const char* trim_source_path(const char* path);

}  // namespace inferium::host
