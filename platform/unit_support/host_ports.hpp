#pragma once
// Ports over host memory and the entries (slots, parameters, state) of a context.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "inferium/units/framework/d3d11_interfaces.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/export.hpp"

namespace inferium::unit_support {

// Statuses of the host ports.
inline constexpr units::unit_run_status invalid_argument_status = -4;
inline constexpr units::unit_run_status unsupported_status = -5;
inline constexpr units::unit_run_status port_busy_status = -6;
inline constexpr units::unit_run_status missing_object_status = -8;

// Ports hold at most this many bytes (a shape above it is refused instead of allocated).
inline constexpr std::int64_t max_port_bytes = std::int64_t{1} << 34;

// Allocates a port's bytes on 64-byte boundaries: a frame's rows of whole cache lines then start
// on a line, which lets kernels write them as whole lines.
template <typename T>
struct line_aligned_allocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  line_aligned_allocator() = default;
  template <typename U>
  line_aligned_allocator(const line_aligned_allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }
  friend bool operator==(const line_aligned_allocator&, const line_aligned_allocator&) { return true; }
};

// A port over host memory. Its storage exists after the set-up call with code 0 (host memory) or
// after adopt(); it follows the shape and data type while no mapping is held.
class INFERIUM_UNITS_HOST_API host_port final : public units::unit_port {
 public:
  host_port() = default;
  host_port(units::port_data_type type, std::vector<std::int64_t> shape);

  units::port_data_type data_type() const override;
  std::vector<std::int64_t> shape() const override;
  std::int64_t element_count() const override;
  std::int64_t byte_size() const override;
  units::unit_run_status set_data_type(units::port_data_type type) override;
  units::unit_run_status set_up(std::int32_t code) override;
  units::unit_run_status set_shape(const std::vector<std::int64_t>& extents) override;
  // A 4:2:0 frame (NV12, code 3, or code 2) of height H holds its luma plane and a half-height chroma plane:
  // its storage has H + H / 2 rows. Changing the code resizes the storage when the size changes.
  units::unit_run_status set_pixel_format(std::int32_t code) override;
  bool has_memory() const override;
  // The storage kind the port reports for its memory: 0 (host) unless the host marks it as device
  // storage (2, reached as a Direct3D 11 texture over the port's memory) or device memory (9).
  std::int32_t storage_kind() const override { return storage_kind_.load(std::memory_order_relaxed); }
  void set_storage_kind(std::int32_t kind) { storage_kind_.store(kind, std::memory_order_relaxed); }

  // The bytes of the port (a copy), and a way for the host to fill them.
  std::vector<std::uint8_t> bytes() const;
  units::unit_run_status write_bytes(const void* data, std::size_t size);

  // The wrapper registry of this port and its mappings.
  std::shared_ptr<units::port_wrapper> find_wrapper(std::int32_t code) const;
  units::unit_run_status register_wrapper(std::shared_ptr<units::port_wrapper> wrapper, std::int32_t code);
  units::unit_result_value<units::port_mapping> map(std::shared_ptr<units::port_wrapper> wrapper,
                                                    std::int32_t access);
  units::unit_run_status unmap(const units::port_mapping& mapping);
  std::int32_t open_mappings() const;

  // Objects held for the port's current content, such as its wrappers' resources and Level Zero
  // images over its memory, under a wrapper code, a key and the context they belong to. They are
  // dropped (their deleters run) when the memory is written through the host, mapped for writing
  // or made anew, and when the port goes.
  std::shared_ptr<void> held(std::int32_t code, std::int64_t key, const void* owner) const;
  void hold(std::int32_t code, std::int64_t key, const void* owner, std::shared_ptr<void> object);

  // Lets the port carry a Direct3D 11 texture of the host (property 9 holds its address): the
  // port keeps a reference until another texture or null replaces it, or the port goes. The frame
  // storage wrapper of such a port reaches the texture.
  void carry_texture(units::d3d11::ID3D11Texture2D* texture);
  units::d3d11::ID3D11Texture2D* carried_texture() const;
  // The address of the storage (null before set-up) and the dense byte strides of the shape.
  void* data_address();
  std::vector<std::int64_t> byte_strides() const;

 private:
  units::unit_run_status resize_locked();
  // Bytes the storage needs for the shape, data type and pixel format; -1 when it cannot exist.
  std::int64_t storage_bytes_locked() const;
  static std::int64_t count_of(const std::vector<std::int64_t>& shape);

  mutable std::mutex mutex_;
  units::port_data_type type_{17};
  std::vector<std::int64_t> shape_;
  bool set_up_ = false;
  std::vector<std::uint8_t, line_aligned_allocator<std::uint8_t>> storage_;
  std::map<std::int32_t, std::shared_ptr<units::port_wrapper>> wrappers_;
  std::int32_t mappings_ = 0;
  std::map<std::tuple<std::int32_t, std::int64_t, const void*>, std::shared_ptr<void>> held_;
  std::shared_ptr<units::d3d11::ID3D11Texture2D> carried_texture_;
  std::atomic<std::int32_t> storage_kind_{0};
};

// One entry of a context, made from a declaration.
class INFERIUM_UNITS_HOST_API host_entry final : public units::unit_entry {
 public:
  explicit host_entry(const declaration& item);

  std::int32_t as_int32() const override;
  std::int64_t as_int64() const override;
  double as_double() const override;
  std::string as_text() const override;
  std::weak_ptr<units::unit_port> port() const override;
  std::uint8_t* state_byte() override;
  std::int32_t* state_code() override { return &state_code_; }

  // Every entry keeps a value of each type in place; a slot's declared type says which one its
  // units use (settings fill all that the text fits).
  bool* value_bool() override { return &bool_; }
  std::int32_t* value_int() override { return &int_; }
  std::uint64_t* value_uint64() override { return &uint64_; }
  float* value_float() override { return &float_; }
  double* value_double() override { return &real_; }
  std::vector<double>* value_doubles() override { return &doubles_; }
  std::string* value_text() override { return &text_; }
  bool is_array() const override { return value_kind_ == declaration_kind::doubles; }
  bool is_double() const override {
    return value_kind_ == declaration_kind::real || value_kind_ == declaration_kind::real32;
  }
  units::unit_run_status forward_value_from(units::unit_entry& source) override;

  declaration_kind kind() const { return kind_; }
  declaration_kind value_kind() const { return value_kind_; }
  // Values: refused (invalid_argument_status) when the text does not fit the entry's value type.
  // A doubles entry takes numbers separated by blanks or commas.
  units::unit_run_status set_value_text(const std::string& text);
  units::unit_run_status bind_port(const std::shared_ptr<units::unit_port>& port);

 private:
  declaration_kind kind_;
  declaration_kind value_kind_;
  std::string text_;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  bool bool_ = false;
  std::int32_t int_ = 0;
  std::uint64_t uint64_ = 0;
  float float_ = 0.0f;
  std::vector<double> doubles_;
  std::weak_ptr<units::unit_port> port_;
  std::uint8_t state_ = 0;
  std::int32_t state_code_ = 0;
};

}  // namespace inferium::unit_support
