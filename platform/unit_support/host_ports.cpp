/*
 * Keeps port contents in host memory and the typed values of context entries. A port derives its
 * byte count from shape, data type and pixel format; the setters change one of these, resize the
 * zero-filled storage through resize_locked and put the old value back when the new size is
 * refused. Open mappings block changes that would move the storage, and objects held for the
 * content are dropped when it is remade or opened for writing. Methods ending in _locked expect
 * the caller to hold the port's mutex. Entries parse a text into their typed fields and refer to
 * ports weakly.
 */
#include "platform/unit_support/host_ports.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace inferium::unit_support {

namespace {

// Bytes of one element of a port data code; 0 for codes without an element type.
std::int64_t element_size(units::port_data_type type) {
  switch (static_cast<std::int32_t>(type)) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
      return 1;
    case 1:
    case 15:
      return 2;
    case 13:
    case 17:
      return 4;
    case 14:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

host_port::host_port(units::port_data_type type, std::vector<std::int64_t> shape)
    : type_(type), shape_(std::move(shape)), set_up_(true) {
  // No lock is needed, because no other thread can reach the port during construction.
  if (resize_locked() < 0) {
    shape_.clear();
    storage_.clear();
  }
}

// Multiplies the extents, giving 1 for an empty shape and -1 for a negative extent or a product
// above max_port_bytes.
std::int64_t host_port::count_of(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (std::int64_t extent : shape) {
    if (extent < 0) return -1;
    // Dividing the limit first keeps the product from overflowing. With the limit 2^34, extents
    // 65536 and 262144 pass exactly at the limit, while 65536 and 262145 fail, since 2^34 / 262145
    // is 65535. The zero test avoids a division by zero.
    if (extent != 0 && count > max_port_bytes / extent) return -1;
    count *= extent;
  }
  return count;
}

units::port_data_type host_port::data_type() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

std::vector<std::int64_t> host_port::shape() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shape_;
}

std::int64_t host_port::element_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_of(shape_);
}

std::int64_t host_port::byte_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t bytes = storage_bytes_locked();
  // Callers of byte_size see 0 for a size that cannot exist; the -1 stays inside the class.
  return bytes < 0 ? 0 : bytes;
}

std::int64_t host_port::storage_bytes_locked() const {
  std::int64_t count = count_of(shape_);
  const std::int64_t size = element_size(type_);
  if (count < 0 || size == 0) return -1;
  // The chroma of a 4:2:0 frame (NV12, and I420 or 16-bit two-plane frames: code 2): H / 2 more
  // rows of the same width.
  const std::int32_t format = pixel_format();
  // The first extent is taken as the height. For shape 1080 by 1920 with one-byte elements, count
  // is 2073600 and per_row 1920; 540 chroma rows add 1036800, giving 3110400 bytes. An odd height
  // rounds the chroma rows down.
  if ((format == 3 || format == 2) && shape_.size() >= 2 && shape_[0] > 0) {
    const std::int64_t per_row = count / shape_[0];
    // Tests the sum before computing it; a height of 1 has no chroma rows and must not reach the
    // division.
    if (shape_[0] / 2 > 0 && per_row > (max_port_bytes - count) / (shape_[0] / 2)) return -1;
    count += (shape_[0] / 2) * per_row;
  }
  if (count > max_port_bytes / size) return -1;
  return count * size;
}

units::unit_run_status host_port::resize_locked() {
  // Before set-up a change is only noted; set_up allocates later from the values then in place.
  if (!set_up_) return 0;
  const std::int64_t bytes = storage_bytes_locked();
  if (bytes < 0) return invalid_argument_status;
  // Held objects may point into the old storage, so they go before it is replaced. Their deleters
  // run under the mutex and must not call back into this port.
  held_.clear();
  storage_.assign(static_cast<std::size_t>(bytes), 0);
  return 0;
}

units::unit_run_status host_port::set_pixel_format(std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int32_t before = pixel_format();
  if (code == before) return 0;
  // Set first because storage_bytes_locked reads the format from the base class; the failure paths
  // below put the old code back.
  units::unit_port::set_pixel_format(code);
  const std::int64_t bytes = storage_bytes_locked();
  // An equal size keeps the content, even with open mappings: switching between codes 2 and 3
  // changes no byte count.
  if (!set_up_ || (bytes >= 0 && static_cast<std::size_t>(bytes) == storage_.size())) return 0;
  // A mapping holds the storage address, which a resize could make invalid.
  if (mappings_ > 0) {
    units::unit_port::set_pixel_format(before);
    return port_busy_status;
  }
  if (units::unit_run_status status = resize_locked(); status < 0) {
    units::unit_port::set_pixel_format(before);
    return status;
  }
  return 0;
}

units::unit_run_status host_port::set_data_type(units::port_data_type type) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (element_size(type) == 0) return invalid_argument_status;
  // Tested before the comparison below, so even the current type is refused while a mapping is
  // open.
  if (mappings_ > 0) return port_busy_status;
  if (type == type_) return 0;
  const units::port_data_type before = type_;
  type_ = type;
  if (units::unit_run_status status = resize_locked(); status < 0) {
    type_ = before;
    return status;
  }
  return 0;
}

units::unit_run_status host_port::set_up(std::int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Code 0 selects dense host memory; no other placement exists on the host.
  if (code != 0) return unsupported_status;
  if (mappings_ > 0) return port_busy_status;
  set_up_ = true;
  // Calling set_up again on a port that has memory clears it to zero.
  return resize_locked();
}

units::unit_run_status host_port::set_shape(const std::vector<std::int64_t>& extents) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_of(extents) < 0) return invalid_argument_status;
  if (mappings_ > 0) return port_busy_status;
  // The same shape again keeps the memory and what it holds (units set their output's shape on
  // every run, and some write only part of it).
  if (set_up_ && extents == shape_) return 0;
  std::vector<std::int64_t> before = shape_;
  shape_ = extents;
  if (units::unit_run_status status = resize_locked(); status < 0) {
    // resize_locked refuses a size before it touches the storage, so restoring the shape is enough
    // to undo the change.
    shape_ = std::move(before);
    return status;
  }
  return 0;
}

std::vector<std::uint8_t> host_port::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::uint8_t>(storage_.begin(), storage_.end());
}

units::unit_run_status host_port::write_bytes(const void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole content is replaced at once; a shorter or longer buffer is refused rather than
  // written in part.
  if (size != storage_.size()) return invalid_argument_status;
  held_.clear();
  // An empty vector may return a null address, which memcpy must not be given even for zero bytes.
  if (size > 0) std::memcpy(storage_.data(), data, size);
  return 0;
}

std::shared_ptr<units::port_wrapper> host_port::find_wrapper(std::int32_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = wrappers_.find(code);
  return it == wrappers_.end() ? nullptr : it->second;
}

units::unit_run_status host_port::register_wrapper(std::shared_ptr<units::port_wrapper> wrapper,
                                                   std::int32_t code) {
  // The wrapper must report the code it is registered under, so that find_wrapper returns the kind
  // asked for.
  if (!wrapper || wrapper->wrapper_code() != code) return invalid_argument_status;
  std::lock_guard<std::mutex> lock(mutex_);
  // A wrapper registered first by another unit stays; the later one is refused.
  if (!wrappers_.emplace(code, std::move(wrapper)).second) return invalid_argument_status;
  return 0;
}

units::unit_result_value<units::port_mapping> host_port::map(std::shared_ptr<units::port_wrapper> wrapper,
                                                             std::int32_t access) {
  if (access != 0 && access != 1) return {invalid_argument_status, std::nullopt};
  // Every wrapper kind of a host port maps the same host memory.
  const std::int32_t code = wrapper->wrapper_code();
  if (code != units::host_port_wrapper::code && code != units::frame_storage_wrapper::code &&
      code != units::host_frame_wrapper::code && code != units::device_frame_wrapper::code) {
    return {unsupported_status, std::nullopt};
  }
  // byte_strides locks the mutex itself, so it has to run before the lock below.
  std::vector<std::int64_t> strides = byte_strides();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!set_up_) return {missing_object_status, std::nullopt};
  // Access 1 is for writing, which makes objects built from the present content stale; access 0
  // keeps them.
  if (access == 1) held_.clear();
  // Until unmap lowers this count, calls that would resize the storage return port_busy_status,
  // which keeps mapping.data valid.
  ++mappings_;
  units::port_mapping mapping;
  mapping.wrapper = std::move(wrapper);
  mapping.data = storage_.data();
  mapping.byte_size = storage_.size();
  mapping.access = access;
  // Strides beyond the fixed capacity of the mapping are left out, and stride_count tells how many
  // were stored.
  for (std::size_t i = 0; i < strides.size() && i < units::mapped_buffer_max_strides; ++i) {
    mapping.strides[i] = strides[i];
    mapping.stride_count = static_cast<std::uint32_t>(i + 1);
  }
  return {0, std::move(mapping)};
}

// Mappings are counted, not identified: each successful map needs exactly one unmap, or the port
// stays busy.
units::unit_run_status host_port::unmap(const units::port_mapping&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mappings_ == 0) return invalid_argument_status;
  --mappings_;
  return 0;
}

bool host_port::has_memory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_up_;
}

void* host_port::data_address() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_up_ ? storage_.data() : nullptr;
}

std::vector<std::int64_t> host_port::byte_strides() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::int64_t> strides(shape_.size(), 0);
  std::int64_t step = element_size(type_);
  // Works from the last extent to the first, each stride being the byte size of everything inside
  // it. Shape 2, 3, 4 with four-byte elements gives strides 48, 16, 4.
  for (std::size_t i = shape_.size(); i-- > 0;) {
    strides[i] = step;
    step *= shape_[i];
  }
  return strides;
}

std::shared_ptr<void> host_port::held(std::int32_t code, std::int64_t key, const void* owner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The owner is part of the key, so two contexts can hold different objects under the same code
  // and key.
  auto found = held_.find({code, key, owner});
  return found == held_.end() ? nullptr : found->second;
}

void host_port::hold(std::int32_t code, std::int64_t key, const void* owner, std::shared_ptr<void> object) {
  // Declared before the lock so that it is destroyed after the unlock: the deleter of the replaced
  // object then runs without the mutex.
  std::shared_ptr<void> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& place = held_[{code, key, owner}];
  replaced = std::move(place);
  place = std::move(object);
  // Holding null removes the place, so the map keeps no empty entries.
  if (!place) held_.erase({code, key, owner});
}

void host_port::carry_texture(units::d3d11::ID3D11Texture2D* texture) {
  std::shared_ptr<units::d3d11::ID3D11Texture2D> kept;
  if (texture != nullptr) {
    // The port takes its own reference, which the deleter below gives back.
    texture->AddRef();
    kept.reset(texture, [](units::d3d11::ID3D11Texture2D* t) { t->Release(); });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the swap kept owns the former texture, which is released when the function returns,
    // outside the lock.
    carried_texture_.swap(kept);
    held_.clear();
  }
  if (texture != nullptr) {
    // The property holds a bare address; the reference in carried_texture_ is what keeps it valid.
    set_property(units::port_property_texture, reinterpret_cast<std::uintptr_t>(texture));
  } else {
    clear_property(units::port_property_texture);
  }
}

units::d3d11::ID3D11Texture2D* host_port::carried_texture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // No reference is added for the caller, so the pointer is good only while the port still carries
  // this texture.
  return carried_texture_.get();
}

std::int32_t host_port::open_mappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_;
}

host_entry::host_entry(const declaration& item) : kind_(item.kind), value_kind_(item.value_kind) {
  // A default that does not fit the value type is dropped, and the entry starts with its zero
  // values.
  if (item.has_default) (void)set_value_text(item.default_text);
}

std::int32_t host_entry::as_int32() const {
  switch (value_kind_) {
    case declaration_kind::int32:
    case declaration_kind::int64:
      // Keeps the low 32 bits of a wider value: 4294967297 gives 1.
      return static_cast<std::int32_t>(integer_);
    case declaration_kind::real:
      // Converting a real outside the integer's range is undefined in C++, so such values and NaN
      // give 0. Values in range lose their fraction: -2.7 gives -2.
      if (!std::isfinite(real_) || real_ >= 2147483648.0 || real_ < -2147483648.0) return 0;
      return static_cast<std::int32_t>(real_);
    default:
      return 0;
  }
}

std::int64_t host_entry::as_int64() const {
  switch (value_kind_) {
    case declaration_kind::int32:
    case declaration_kind::int64:
      return integer_;
    case declaration_kind::real:
      // The bound is 2^63, the first double above the int64 range, so it is itself excluded.
      if (!std::isfinite(real_) || real_ >= 9.2233720368547758e18 || real_ < -9.2233720368547758e18) return 0;
      return static_cast<std::int64_t>(real_);
    default:
      return 0;
  }
}

double host_entry::as_double() const {
  switch (value_kind_) {
    case declaration_kind::int32:
    case declaration_kind::int64:
      return static_cast<double>(integer_);
    case declaration_kind::real:
      return real_;
    default:
      return 0.0;
  }
}

std::string host_entry::as_text() const { return text_; }

std::weak_ptr<units::unit_port> host_entry::port() const { return port_; }

std::uint8_t* host_entry::state_byte() { return kind_ == declaration_kind::state ? &state_ : nullptr; }

// Copies every typed value and the port reference, so both entries then name the same port. The
// kinds, the state byte and the state code stay the target's own.
units::unit_run_status host_entry::forward_value_from(units::unit_entry& source) {
  auto* other = dynamic_cast<host_entry*>(&source);
  if (!other) return unsupported_status;
  text_ = other->text_;
  integer_ = other->integer_;
  real_ = other->real_;
  bool_ = other->bool_;
  int_ = other->int_;
  uint64_ = other->uint64_;
  float_ = other->float_;
  doubles_ = other->doubles_;
  port_ = other->port_;
  return 0;
}

// Each case parses into a local first, so a refused text leaves the entry unchanged.
units::unit_run_status host_entry::set_value_text(const std::string& text) {
  switch (value_kind_) {
    case declaration_kind::boolean: {
      bool value = false;
      if (!read_bool_text(text, value)) return invalid_argument_status;
      bool_ = value;
      int_ = bool_ ? 1 : 0;
      break;
    }
    case declaration_kind::uint64: {
      std::uint64_t value = 0;
      if (!read_unsigned_text(text, value)) return invalid_argument_status;
      uint64_ = value;
      break;
    }
    case declaration_kind::real32: {
      double value = 0.0;
      if (!read_real_text(text, value_kind_, value)) return invalid_argument_status;
      float_ = static_cast<float>(value);
      real_ = value;
      break;
    }
    case declaration_kind::doubles: {
      std::vector<double> values;
      if (!read_doubles_text(text, values)) return invalid_argument_status;
      doubles_ = std::move(values);
      break;
    }
    case declaration_kind::int32:
    case declaration_kind::int64: {
      std::int64_t value = 0;
      if (!read_integer_text(text, value_kind_, value)) return invalid_argument_status;
      integer_ = value;
      int_ = static_cast<std::int32_t>(value);
      real_ = static_cast<double>(value);
      // A negative number has no unsigned form, so uint64_ keeps its former value. The text 7 sets
      // integer_, int_, real_ and uint64_ to 7.
      if (value >= 0) uint64_ = static_cast<std::uint64_t>(value);
      break;
    }
    case declaration_kind::real: {
      double value = 0.0;
      if (!read_real_text(text, value_kind_, value)) return invalid_argument_status;
      real_ = value;
      // Lets a unit that reads a list see a single real as a list of one.
      doubles_.assign(1, value);
      break;
    }
    case declaration_kind::text:
      break;
    default:
      return invalid_argument_status;
  }
  // Reached only when the text was accepted, so text_ and the typed fields agree.
  text_ = text;
  return 0;
}

units::unit_run_status host_entry::bind_port(const std::shared_ptr<units::unit_port>& port) {
  if (kind_ != declaration_kind::input && kind_ != declaration_kind::output) return invalid_argument_status;
  // Only a weak reference is kept: the caller must keep the port alive for as long as units use
  // the entry.
  port_ = port;
  return 0;
}

}  // namespace inferium::unit_support
