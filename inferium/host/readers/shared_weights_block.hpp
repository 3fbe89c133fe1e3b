#pragma once
// A weights block whose bytes outlive every constant read from it. A model reader that is handed
// such a block lets the constants show the bytes in place, each keeping the block alive, instead
// of copying them; a plain block is copied, since its memory may go when the read returns.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::host {

class INFERIUM_API shared_weights_block final : public aligned_buffer {
 public:
  // Shows `size` bytes at `data`; `keeper` holds them and is released with the last user.
  // `read_only_file_map`: the bytes lie in a read-only map of a file.
  shared_weights_block(const void* data, std::uint64_t size, std::shared_ptr<const void> keeper,
                       bool read_only_file_map = false);
  // Forgets the shown bytes first, so that the base frees nothing; then the keeper goes.
  ~shared_weights_block() override;
  std::shared_ptr<const void> memory_holder() const override { return keeper_; }
  bool maps_read_only_file() const override { return read_only_file_map_; }

 private:
  std::shared_ptr<const void> keeper_;
  bool read_only_file_map_ = false;
};

}  // namespace inferium::host
