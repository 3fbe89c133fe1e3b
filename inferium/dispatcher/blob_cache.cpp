#include "inferium/dispatcher/blob_cache.hpp"

#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::dispatcher {

cache_config blob_cache_config_from_directory(const std::string& directory) {
  cache_config config;
  config.directory = directory;
  if (!directory.empty()) {
    host::create_directories_wide(host::utf8_to_wide(directory));
    config.manager = std::make_shared<file_blob_cache_manager>(directory);
  }
  return config;
}

}  // namespace inferium::dispatcher
