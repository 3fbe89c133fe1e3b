#pragma once
// Attribute adapter over a 64-bit attribute of an operation, keeping a cached copy of it.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "inferium/core/any_value.hpp"
#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/export.hpp"

namespace inferium::core {

// V is the type the visitor reads and sets; A is the attribute's stored type; both 64 bits wide.
// A value holding A itself is stored into the attribute directly.
template <typename V, typename A = V>
class INFERIUM_API value_adapter_64 final : public core::typed_attribute_adapter<V> {
  static_assert(sizeof(V) == 8 && sizeof(A) == 8, "64-bit adapters only");

 public:
  explicit value_adapter_64(A& attribute) : reference_(&attribute) {}

  // The cached copy, refreshed on the first call after creation or after a store.
  const V& get() override {
    if (!cache_valid_) {
      cached_ = static_cast<V>(*reference_);
      cache_valid_ = true;
    }
    return cached_;
  }

  void set(const V& value) override {
    *reference_ = static_cast<A>(value);
    cache_valid_ = false;
  }

  void set_from_any(const any_value& value) override {
    if (value.is_empty()) core::raise_adapter_empty_value();
    if (value.is<V>()) {
      set(value.as<V>());
      return;
    }
    if (value.is<A>()) {
      *reference_ = value.as<A>();
      cache_valid_ = false;
      return;
    }
    core::raise_adapter_type_mismatch(typeid(A), value.held_type());
  }

  const type_info_record& get_type_info() const override { return holder_type_info<value_adapter_64>(); }

 private:
  A* reference_;
  V cached_{};
  bool cache_valid_ = false;
};

// Signed 64-bit attributes, and unsigned 64-bit attributes that visitors see as signed.
using int64_value_adapter = value_adapter_64<std::int64_t>;
using uint64_value_adapter = value_adapter_64<std::int64_t, std::uint64_t>;

}  // namespace inferium::core
