#pragma once
// The tensors the system makes itself: views over caller memory (row-major or with caller
// strides) and owning tensors that allocate their data and can grow.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::core {

// The check of a tensor's data_pointer: data of type `held` may be read as `requested` when the
// request is undefined or dynamic (no check), or of the same bit width, both real or both not, and
// both text or both not (i32 data as u32); anything else is a general error naming both types.
INFERIUM_API void check_data_access_type(const element_type& held, const element_type& requested);

// A tensor over memory it does not own.
class INFERIUM_API view_tensor : public tensor_impl {
 public:
  view_tensor(element_type type, const static_shape& shape, void* data);

  void set_shape(static_shape shape) override;
  const element_type& elem_type() const override { return type_; }
  const static_shape& shape() const override { return shape_; }
  const std::vector<std::uint64_t>& strides() const override;
  void* data_pointer(const element_type& requested) const override;

 protected:
  void compute_strides() const;

  element_type type_;
  static_shape shape_;
  // The shape the data was made for: a view never grows beyond it.
  static_shape capacity_;
  mutable std::vector<std::uint64_t> strides_;
  mutable std::once_flag strides_once_;
  void* data_;
};

// A tensor that allocates its data through an allocator handle, which it keeps.
class INFERIUM_API owning_tensor final : public view_tensor {
 public:
  owning_tensor(element_type type, const static_shape& shape, allocator_handle allocator);
  ~owning_tensor() override;

  // Grows the data when the new shape needs more elements than the capacity.
  void set_shape(static_shape shape) override;

 private:
  owning_tensor(element_type type, const static_shape& shape, allocator_handle allocator, void* data);

  allocator_handle allocator_;
};

// A view over caller memory with caller-given byte strides, checked against overlap.
class INFERIUM_API strided_view_tensor final : public view_tensor {
 public:
  strided_view_tensor(element_type type, const static_shape& shape, void* data,
                      const std::vector<std::uint64_t>& strides);

  // Any shape within the capacity, axis by axis; the strides stay.
  void set_shape(static_shape shape) override;
};

// A tensor whose data lives elsewhere (a device, a file); copies into it go through
// external_copy_from. The region copies and the synchronisation are optional.
class INFERIUM_API external_tensor_impl : public tensor_impl {
 public:
  virtual void external_copy_from(const std::shared_ptr<const tensor_impl>& source) = 0;
  virtual void copy_region_from(const std::shared_ptr<tensor_impl>& source, std::uint64_t source_offset,
                                std::uint64_t destination_offset, const static_shape& region);
  void copy_region_from(const std::shared_ptr<tensor_impl>& source) { copy_region_from(source, 0, 0, {}); }
  virtual void copy_region_to(const std::shared_ptr<tensor_impl>& destination, std::uint64_t source_offset,
                              std::uint64_t destination_offset, const static_shape& region);
  void copy_region_to(const std::shared_ptr<tensor_impl>& destination) {
    copy_region_to(destination, 0, 0, {});
  }
  virtual void synchronize();
};

INFERIUM_API std::shared_ptr<owning_tensor> make_owning_tensor(element_type type, const static_shape& shape,
                                                               const allocator_handle& allocator);
// Empty strides give a row-major view, any other list a strided view.
INFERIUM_API std::shared_ptr<tensor_impl> make_view_tensor(element_type type, const static_shape& shape,
                                                           void* data,
                                                           const std::vector<std::uint64_t>& strides);
INFERIUM_API std::shared_ptr<external_tensor_impl> cast_to_external_tensor(
    const std::shared_ptr<tensor_impl>& tensor);

// Element count of a shape; a product beyond 64 bits is a general error.
INFERIUM_API std::uint64_t shape_element_count_checked(const static_shape& shape);

}  // namespace inferium::core
