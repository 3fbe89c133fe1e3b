/*
 * Attaches a byte range owned by the keeper to the buffer base, and detaches it in the destructor
 * body, before members and base are destroyed.
 */
#include "inferium/host/readers/shared_weights_block.hpp"

#include <utility>

namespace inferium::host {

shared_weights_block::shared_weights_block(const void* data, std::uint64_t size,
                                           std::shared_ptr<const void> keeper, bool read_only_file_map)
    : keeper_(std::move(keeper)), read_only_file_map_(read_only_file_map) {
  show_memory(const_cast<void*>(data), size);
}

shared_weights_block::~shared_weights_block() { forget_memory(); }

}  // namespace inferium::host
