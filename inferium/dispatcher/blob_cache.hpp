#pragma once
// The compiled-blob cache configuration a plugin is given: a directory and the manager that
// stores blobs there (none when the directory is empty).

#include <memory>
#include <string>

namespace inferium::dispatcher {

class blob_cache_manager {
 public:
  virtual ~blob_cache_manager() = default;
};

// Stores one blob file per cache key in its directory.
class file_blob_cache_manager : public blob_cache_manager {
 public:
  explicit file_blob_cache_manager(std::string directory) : directory_(std::move(directory)) {}
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

struct cache_config {
  std::string directory;
  std::shared_ptr<blob_cache_manager> manager;
};

// An empty directory gives no manager; otherwise the directory is created and a file manager made.
cache_config blob_cache_config_from_directory(const std::string& directory);

}  // namespace inferium::dispatcher
