/*
 * Presents a borrowed static shape to visitors as a signed list, converted on the first read and
 * cached until a write through the adapter.
 */
#include "inferium/graph/static_shape_adapter.hpp"

namespace inferium::graph {

// The returned reference is to the cached member, so its contents change at the first read after a
// write.
const std::vector<std::int64_t>& shape_attribute_adapter::get() {
  if (!cache_valid_) {
    cached_.assign(shape_->begin(), shape_->end());
    cache_valid_ = true;
  }
  return cached_;
}

void shape_attribute_adapter::set(const std::vector<std::int64_t>& values) {
  shape_->assign(values.begin(), values.end());
  cache_valid_ = false;
}

void shape_attribute_adapter::set_from_any(const core::any_value& value) {
  if (value.is_empty()) core::raise_adapter_empty_value();
  if (value.is<std::vector<std::int64_t>>()) {
    set(value.as<std::vector<std::int64_t>>());
  } else if (value.is<core::static_shape>()) {
    *shape_ = value.as<core::static_shape>();
    // This branch writes the shape without going through set, so it has to drop the cached list
    // itself, or get would return the old lengths.
    cache_valid_ = false;
  } else {
    core::raise_adapter_type_mismatch(typeid(std::vector<std::int64_t>), value.held_type());
  }
}

const core::type_info_record& shape_attribute_adapter::get_type_info() const {
  static const core::type_info_record record = [] {
    core::type_info_record r("shape_adapter", "adapter1", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

}  // namespace inferium::graph
