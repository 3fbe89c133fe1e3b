/*
 * Builds the adapter's type record on first use, with its hash computed before any caller sees it.
 */
#include "inferium/core/text_value_adapter.hpp"

namespace inferium::core {

const type_info_record& text_value_adapter::get_type_info() const {
  static const type_info_record record = [] {
    type_info_record r("text_value_adapter", "adapter1", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

}  // namespace inferium::core
