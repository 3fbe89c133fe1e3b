#include "inferium/host/readers/shared_weights_block.hpp"

#include <utility>

namespace inferium::host {

shared_weights_block::shared_weights_block(const void* data, std::uint64_t size,
                                           std::shared_ptr<const void> keeper)
    : keeper_(std::move(keeper)) {
  show_memory(const_cast<void*>(data), size);
}

shared_weights_block::~shared_weights_block() { forget_memory(); }

}  // namespace inferium::host
