// The host Direct3D 11 device and its objects. Each object counts its references; children (the
// textures, the video objects and their views) hold a reference to their device, views one to their
// texture, and the immediate context lives inside the device and counts with it.

#include "platform/d3d11/host_d3d11.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/d3d11/video_blit.hpp"

namespace inferium::d3d11_host {
namespace {

// Raised and lowered by counted_object alone, so the immediate context, which is not one, adds
// nothing: a device with one texture counts as 2.
std::atomic<std::int64_t> live_objects{0};

// ---------------------------------------------------------------------------------------------
// Failure injection: per call name, a list of armed failures counting down their calls.

struct armed_failure {
  // Calls still to come up to and including the one that fails; 1 means the next call.
  std::uint32_t calls_left = 0;
  d3d11_result result = d3d11_failure;
};

// Guards armed_failures(), which must not be touched without it. Both are function-local statics,
// built on first use, so they are ready even when called during static initialisation.
std::mutex& failure_mutex() {
  static std::mutex mutex;
  return mutex;
}
// The transparent comparison std::less<> lets injected() search with a string_view without
// building a string.
std::map<std::string, std::vector<armed_failure>, std::less<>>& armed_failures() {
  static std::map<std::string, std::vector<armed_failure>, std::less<>> failures;
  return failures;
}

// The injected result of this call of `call`, or d3d11_ok.
d3d11_result injected(std::string_view call) {
  std::lock_guard lock(failure_mutex());
  auto found = armed_failures().find(call);
  if (found == armed_failures().end()) return d3d11_ok;
  d3d11_result result = d3d11_ok;
  auto& list = found->second;
  for (auto it = list.begin(); it != list.end();) {
    // One call counts down every failure armed under its name. With 2 calls left for A and 1 for
    // B, this call returns B and the next returns A.
    if (--it->calls_left == 0) {
      // When several run out on the same call, the one armed first gives the result; the others
      // are used up with it.
      if (result == d3d11_ok) result = it->result;
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

// These texts are part of the keys that failures are armed under, so changing one changes the name
// a caller must pass to inject_failure.
const char* interface_name(interface_id id) {
  switch (id) {
    case interface_id::unknown:
      return "unknown";
    case interface_id::device:
      return "device";
    case interface_id::device_context:
      return "device_context";
    case interface_id::texture_2d:
      return "texture_2d";
    case interface_id::dxgi_resource1:
      return "dxgi_resource1";
    case interface_id::video_device:
      return "video_device";
    case interface_id::video_context:
      return "video_context";
    case interface_id::video_context1:
      return "video_context1";
    case interface_id::video_processor_enumerator:
      return "video_processor_enumerator";
    case interface_id::video_processor:
      return "video_processor";
    case interface_id::video_processor_input_view:
      return "video_processor_input_view";
    case interface_id::video_processor_output_view:
      return "video_processor_output_view";
  }
  return "unknown";
}

// Gives each interface its own countdown, for example "QueryInterface:texture_2d". The object's
// class is not part of the key, so queries for the same interface on different kinds of object
// share it.
d3d11_result injected_query(interface_id id) {
  return injected(std::string("QueryInterface:") + interface_name(id));
}

// ---------------------------------------------------------------------------------------------

class counted_object {
 public:
  // A new object starts with one reference, which belongs to whoever created it. That is why the
  // Create methods store the new pointer without AddRef, while hand_out and the getters add one.
  counted_object() { ++live_objects; }
  counted_object(const counted_object&) = delete;
  counted_object& operator=(const counted_object&) = delete;
  // Must be virtual: release() deletes through a counted_object pointer, and the derived
  // destructor has to run to give back the references it holds.
  virtual ~counted_object() { --live_objects; }

  std::uint32_t add_ref() { return ++references_; }
  std::uint32_t release() {
    // The decrement is atomic and its result is kept in a local, so just one caller sees 0 and the
    // return value does not read the deleted object.
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> references_{1};
};

// The interfaces declare AddRef and Release as virtual, and counted_object supplies the count
// under other names. One override in the final class serves all its interface bases, so a
// reference taken through one may be released through another.
#define INFERIUM_D3D11_COUNTED                          \
  std::uint32_t AddRef() override { return add_ref(); } \
  std::uint32_t Release() override { return release(); }

class host_device;

// Hands out `object` as the interface asked for, with a reference added.
template <class T>
d3d11_result hand_out(T* object, void** out) {
  // The pointer is stored as void* with no further conversion, so T decides which base address the
  // caller gets. A class with several interface bases must cast to the wanted one before calling.
  object->AddRef();
  *out = object;
  return d3d11_ok;
}

class host_texture final : public ID3D11Texture2D, public IDXGIResource1, public counted_object {
 public:
  host_texture(ID3D11Device* device, const texture2d_desc& desc, std::uint8_t* external,
               std::uint64_t row_pitch)
      : device_(device), desc_(desc), row_pitch_(row_pitch) {
    // The texture keeps its device alive, so a caller may release the device first; the destructor
    // gives this reference back.
    device_->AddRef();
    // The size covers whole rows including padding. An NV12 texture of 640 x 480 with a pitch of
    // 640 has 720 rows and takes 460800 bytes.
    const std::uint64_t size = row_pitch_ * format_row_count(desc.format, desc.height);
    if (external != nullptr) {
      // The caller's memory is used in place and never freed here, so it has to stay valid for as
      // long as the texture or a view or shared handle of it is in use.
      data_ = external;
    } else {
      owned_.assign(size, 0);
      // Stays valid because owned_ is not resized after this and the object cannot be copied.
      data_ = owned_.data();
    }
    byte_size_ = size;
  }
  ~host_texture() override { device_->Release(); }

  INFERIUM_D3D11_COUNTED
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    // The result pointer is already cleared, so a failure leaves null behind. A call with a null
    // out does not advance the countdown, but a query for an unsupported interface does.
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    switch (id) {
      case interface_id::unknown:
      case interface_id::texture_2d:
        // The two interface bases lie at different addresses within the object, hence the explicit
        // cast in each case.
        return hand_out(static_cast<ID3D11Texture2D*>(this), out);
      case interface_id::dxgi_resource1:
        return hand_out(static_cast<IDXGIResource1*>(this), out);
      default:
        return d3d11_no_interface;
    }
  }
  void GetDevice(ID3D11Device** out) override {
    if (out == nullptr) return;
    device_->AddRef();
    *out = device_;
  }
  void GetDesc(texture2d_desc* out) override {
    if (out != nullptr) *out = desc_;
  }
  d3d11_result CreateSharedHandle(const void* attributes, std::uint32_t access, const wchar_t* name,
                                  shared_handle* out) override;

  // Describes the pixels without adding a reference, so the result must not outlive the texture.
  // The same holds for memory().
  blit_surface surface() const { return {desc_.format, desc_.width, desc_.height, data_, row_pitch_}; }
  texture_memory memory() const {
    return {data_, row_pitch_, byte_size_, format_row_count(desc_.format, desc_.height)};
  }
  const texture2d_desc& desc() const { return desc_; }

 private:
  ID3D11Device* device_;
  texture2d_desc desc_;
  std::vector<std::uint8_t> owned_;
  std::uint8_t* data_ = nullptr;
  std::uint64_t row_pitch_ = 0;
  std::uint64_t byte_size_ = 0;
};

// Open shared handles: each holds a reference to its texture until it is closed.
struct open_handle {
  shared_texture_record record;
  // Counted by hand: CreateSharedHandle adds the reference and close_shared_handle releases it.
  // Erasing a map entry alone would not give it back.
  host_texture* texture = nullptr;
};
std::mutex& handle_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Keyed by the address of each entry's record, which is also the handle value the caller holds.
// Access needs handle_mutex().
std::map<const void*, std::unique_ptr<open_handle>>& open_handles() {
  static std::map<const void*, std::unique_ptr<open_handle>> handles;
  return handles;
}

d3d11_result host_texture::CreateSharedHandle(const void* /*attributes*/, std::uint32_t /*access*/,
                                              const wchar_t* /*name*/, shared_handle* out) {
  if (out == nullptr) return d3d11_null_pointer;
  *out = nullptr;
  if (const d3d11_result failure = injected("CreateSharedHandle"); failure != d3d11_ok) return failure;
  const std::uint32_t both = resource_misc_shared | resource_misc_shared_nt_handle;
  // Both sharing flags must have been set when the texture was described; one alone is refused.
  if ((desc_.misc_flags & both) != both) return d3d11_invalid_argument;
  // Allocated on its own so that the record keeps its address when ownership moves into the map.
  // Each call makes a new handle, and each must be closed separately.
  auto handle = std::make_unique<open_handle>();
  handle->record.format = desc_.format;
  handle->record.width = desc_.width;
  handle->record.height = desc_.height;
  handle->record.row_pitch = row_pitch_;
  handle->record.byte_size = byte_size_;
  handle->record.data = data_;
  handle->texture = this;
  // The record points into the texture's memory, so the handle must keep the texture alive even
  // after the caller has released it.
  add_ref();
  std::lock_guard lock(handle_mutex());
  // Taken before the move below, after which handle is null.
  void* key = &handle->record;
  open_handles().emplace(key, std::move(handle));
  *out = key;
  return d3d11_ok;
}

class host_enumerator final : public ID3D11VideoProcessorEnumerator, public counted_object {
 public:
  host_enumerator(ID3D11Device* device, const video_processor_content_desc& desc)
      : device_(device), desc_(desc) {
    device_->AddRef();
  }
  ~host_enumerator() override { device_->Release(); }

  INFERIUM_D3D11_COUNTED
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    // Passing this without a cast relies on the interface being the first base, at the object's
    // own address. If another base were put before it, an explicit cast as in host_texture would
    // be needed.
    if (id == interface_id::unknown || id == interface_id::video_processor_enumerator)
      return hand_out(this, out);
    return d3d11_no_interface;
  }
  void GetDevice(ID3D11Device** out) override {
    if (out == nullptr) return;
    device_->AddRef();
    *out = device_;
  }
  d3d11_result GetVideoProcessorContentDesc(video_processor_content_desc* out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = desc_;
    return d3d11_ok;
  }
  const video_processor_content_desc& desc() const { return desc_; }

 private:
  ID3D11Device* device_;
  video_processor_content_desc desc_;
};

class host_processor final : public ID3D11VideoProcessor, public counted_object {
 public:
  // Copies the content description instead of referring to the enumerator, which may therefore be
  // released while the processor is still in use.
  host_processor(ID3D11Device* device, const video_processor_content_desc& desc)
      : device_(device), desc_(desc) {
    device_->AddRef();
  }
  ~host_processor() override { device_->Release(); }

  INFERIUM_D3D11_COUNTED
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    if (id == interface_id::unknown || id == interface_id::video_processor) return hand_out(this, out);
    return d3d11_no_interface;
  }
  void GetDevice(ID3D11Device** out) override {
    if (out == nullptr) return;
    device_->AddRef();
    *out = device_;
  }
  void GetContentDesc(video_processor_content_desc* out) override {
    if (out != nullptr) *out = desc_;
  }

  // The settings of stream 0, the only stream the host processor has.
  blit_settings stream;
  bool auto_processing = true;

 private:
  ID3D11Device* device_;
  video_processor_content_desc desc_;
};

template <class Interface>
class host_view final : public Interface, public counted_object {
 public:
  // Chosen at compile time from the interface the view is built on. Any interface other than the
  // input view gets the output view's id, so a third kind would need its own case.
  static constexpr interface_id own_id = std::is_same_v<Interface, ID3D11VideoProcessorInputView>
                                             ? interface_id::video_processor_input_view
                                             : interface_id::video_processor_output_view;
  // Holding the texture as well lets the caller release it right after creating the view.
  host_view(ID3D11Device* device, host_texture* texture) : device_(device), texture_(texture) {
    device_->AddRef();
    texture_->AddRef();
  }
  ~host_view() override {
    // Releasing the texture may destroy it, which releases its own device reference; the view's
    // reference keeps the device alive until that is done.
    texture_->Release();
    device_->Release();
  }

  INFERIUM_D3D11_COUNTED
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    if (id == interface_id::unknown || id == own_id) return hand_out(this, out);
    return d3d11_no_interface;
  }
  void GetDevice(ID3D11Device** out) override {
    if (out == nullptr) return;
    device_->AddRef();
    *out = device_;
  }
  void GetResource(ID3D11Resource** out) override {
    if (out == nullptr) return;
    texture_->AddRef();
    *out = texture_;
  }
  host_texture* texture() const { return texture_; }

 private:
  ID3D11Device* device_;
  host_texture* texture_;
};
using host_input_view = host_view<ID3D11VideoProcessorInputView>;
using host_output_view = host_view<ID3D11VideoProcessorOutputView>;

// Narrower than the set of formats a texture can have: r8g8_unorm and p016 textures can be
// created, but no view can be made of them.
bool blit_format(dxgi_format format) {
  return format == dxgi_format::b8g8r8a8_unorm || format == dxgi_format::r8g8b8a8_unorm ||
         format == dxgi_format::r8_unorm || format == dxgi_format::nv12;
}

// The immediate context lives inside its device and counts its references with it.
class host_context final : public ID3D11DeviceContext, public ID3D11VideoContext1 {
 public:
  // No reference is added here: the context is a member of the device, so a counted pointer back
  // would keep the device from ever reaching zero.
  explicit host_context(ID3D11Device* device) : device_(device) {}

  // A reference to the context is a reference to the device, so a caller holding just the context
  // still keeps both alive. The value returned is the device's count.
  std::uint32_t AddRef() override { return device_->AddRef(); }
  std::uint32_t Release() override { return device_->Release(); }
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    switch (id) {
      case interface_id::unknown:
      case interface_id::device_context:
        return hand_out(static_cast<ID3D11DeviceContext*>(this), out);
      // Both video context ids get the same pointer, to the extended interface.
      case interface_id::video_context:
      case interface_id::video_context1:
        return hand_out(static_cast<ID3D11VideoContext1*>(this), out);
      default:
        return d3d11_no_interface;
    }
  }
  void GetDevice(ID3D11Device** out) override {
    if (out == nullptr) return;
    device_->AddRef();
    *out = device_;
  }
  // Has nothing to do, since VideoProcessorBlt does its copy before returning and queues no work.
  void Flush() override {}

  void VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor, std::uint32_t stream,
                                                 bool enable) override {
    // The setters return nothing, so a null or foreign processor, or a stream other than 0, is
    // ignored without notice.
    if (auto* p = own(processor, stream)) p->auto_processing = enable;
  }
  void VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, std::uint32_t stream, bool enable,
                                         const d3d11_rect* rect) override {
    // The rectangle is copied, so the caller's need not outlive the call. Disabling it, or passing
    // null, clears the one set earlier.
    if (auto* p = own(processor, stream))
      p->stream.source = enable && rect != nullptr ? std::optional(*rect) : std::nullopt;
  }
  void VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, std::uint32_t stream, bool enable,
                                       const d3d11_rect* rect) override {
    if (auto* p = own(processor, stream))
      p->stream.dest = enable && rect != nullptr ? std::optional(*rect) : std::nullopt;
  }
  void VideoProcessorSetStreamMirror(ID3D11VideoProcessor* processor, std::uint32_t stream, bool enable,
                                     bool flip_horizontal, bool flip_vertical) override {
    if (auto* p = own(processor, stream)) {
      // Disabling clears both flips whatever the flags say: enable false with flip_horizontal true
      // stores false.
      p->stream.flip_horizontal = enable && flip_horizontal;
      p->stream.flip_vertical = enable && flip_vertical;
    }
  }
  d3d11_result VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view,
                                 std::uint32_t output_frame, std::uint32_t stream_count,
                                 const video_processor_stream* streams) override {
    // Comes before the argument checks, so a call with bad arguments also advances the countdown,
    // whereas in the Create methods the null checks come first.
    if (const d3d11_result failure = injected("VideoProcessorBlt"); failure != d3d11_ok) return failure;
    auto* p = own(processor, 0);
    auto* output = dynamic_cast<host_output_view*>(view);
    if (p == nullptr || output == nullptr || streams == nullptr || stream_count != 1 || output_frame != 0)
      return d3d11_invalid_argument;
    const video_processor_stream& s = streams[0];
    // A disabled stream is a success that leaves the output as it was; its remaining fields are
    // not looked at.
    if (!s.enable) return d3d11_ok;
    // Accepts one current frame for one output: no past or future frames and no second surface for
    // a right-hand picture.
    if (s.output_index != 0 || s.past_frames != 0 || s.future_frames != 0 || s.input_surface_right != nullptr)
      return d3d11_invalid_argument;
    auto* input = dynamic_cast<host_input_view*>(s.input_surface);
    if (input == nullptr) return d3d11_invalid_argument;
    return blit_surfaces(input->texture()->surface(), output->texture()->surface(), p->stream);
  }

 private:
  // The dynamic_cast turns both null and a processor of another implementation into null, so
  // callers have a single case to test.
  static host_processor* own(ID3D11VideoProcessor* processor, std::uint32_t stream) {
    return stream == 0 ? dynamic_cast<host_processor*>(processor) : nullptr;
  }
  ID3D11Device* device_;
};

class host_device final : public ID3D11Device, public ID3D11VideoDevice, public counted_object {
 public:
  // The context merely stores the pointer; it must not call the device in its constructor, because
  // the device is still being built at this point.
  host_device() : context_(this) {}

  INFERIUM_D3D11_COUNTED
  d3d11_result QueryInterface(interface_id id, void** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected_query(id); failure != d3d11_ok) return failure;
    switch (id) {
      case interface_id::unknown:
      case interface_id::device:
        return hand_out(static_cast<ID3D11Device*>(this), out);
      case interface_id::video_device:
        return hand_out(static_cast<ID3D11VideoDevice*>(this), out);
      default:
        return d3d11_no_interface;
    }
  }

  d3d11_result CreateTexture2D(const texture2d_desc* desc, const subresource_data* initial,
                               ID3D11Texture2D** out) override {
    if (desc == nullptr || out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected("CreateTexture2D"); failure != d3d11_ok) return failure;
    // Widened to 64 bits before multiplying so that a large width cannot wrap. An unknown format
    // gives 0 here and is then refused by valid_desc.
    const std::uint64_t row_bytes = std::uint64_t{desc->width} * format_pixel_bytes(desc->format);
    if (!valid_desc(*desc)) return d3d11_invalid_argument;
    // The source rows may be longer than the texture's but not shorter, since row_bytes are read
    // from each.
    if (initial != nullptr && (initial->data == nullptr || initial->row_pitch < row_bytes))
      return d3d11_invalid_argument;
    try {
      auto* texture = new host_texture(this, *desc, nullptr, row_bytes);
      if (initial != nullptr) {
        const auto* from = static_cast<const std::uint8_t*>(initial->data);
        std::uint8_t* to = static_cast<std::uint8_t*>(texture->memory().data);
        // Drops the source's padding: rows are read at the caller's pitch and written tightly
        // packed. For NV12 the chroma rows are included and must follow the luma rows at the same
        // pitch in the source.
        for (std::uint32_t row = 0; row < format_row_count(desc->format, desc->height); ++row)
          std::memcpy(to + row * row_bytes, from + std::uint64_t{row} * initial->row_pitch, row_bytes);
      }
      *out = texture;
      return d3d11_ok;
    } catch (const std::bad_alloc&) {
      return d3d11_out_of_memory;
    }
  }
  void GetImmediateContext(ID3D11DeviceContext** out) override {
    if (out == nullptr) return;
    // Counts on the device, as the context has no count of its own; the caller releases it through
    // the context.
    AddRef();
    *out = &context_;
  }

  d3d11_result CreateVideoProcessorEnumerator(const video_processor_content_desc* desc,
                                              ID3D11VideoProcessorEnumerator** out) override {
    if (desc == nullptr || out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected("CreateVideoProcessorEnumerator"); failure != d3d11_ok)
      return failure;
    // The host processor handles progressive frames of any size up to the blit's limit.
    const auto in_range = [](std::uint32_t v) {
      return v > 0 && v <= static_cast<std::uint32_t>(max_blit_extent);
    };
    if (desc->input_frame_format != 0 || !in_range(desc->input_width) || !in_range(desc->input_height) ||
        !in_range(desc->output_width) || !in_range(desc->output_height))
      return d3d11_invalid_argument;
    *out = new host_enumerator(this, *desc);
    return d3d11_ok;
  }
  d3d11_result CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                    std::uint32_t rate_conversion_index,
                                    ID3D11VideoProcessor** out) override {
    if (out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected("CreateVideoProcessor"); failure != d3d11_ok) return failure;
    // Only this layer's enumerator has the desc() read below, so one of another implementation is
    // refused.
    auto* own = dynamic_cast<host_enumerator*>(enumerator);
    if (own == nullptr || rate_conversion_index != 0) return d3d11_invalid_argument;
    *out = new host_processor(this, own->desc());
    return d3d11_ok;
  }
  d3d11_result CreateVideoProcessorInputView(ID3D11Resource* resource,
                                             ID3D11VideoProcessorEnumerator* enumerator,
                                             const video_processor_input_view_desc* desc,
                                             ID3D11VideoProcessorInputView** out) override {
    if (desc == nullptr || out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected("CreateVideoProcessorInputView"); failure != d3d11_ok)
      return failure;
    auto* texture = view_texture(resource, enumerator, desc->view_dimension, desc->mip_slice);
    // Textures have exactly one array slice here, so 0 is the only valid index.
    if (texture == nullptr || desc->array_slice != 0) return d3d11_invalid_argument;
    *out = new host_input_view(this, texture);
    return d3d11_ok;
  }
  d3d11_result CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                              ID3D11VideoProcessorEnumerator* enumerator,
                                              const video_processor_output_view_desc* desc,
                                              ID3D11VideoProcessorOutputView** out) override {
    if (desc == nullptr || out == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    if (const d3d11_result failure = injected("CreateVideoProcessorOutputView"); failure != d3d11_ok)
      return failure;
    auto* texture = view_texture(resource, enumerator, desc->view_dimension, desc->mip_slice);
    if (texture == nullptr) return d3d11_invalid_argument;
    *out = new host_output_view(this, texture);
    return d3d11_ok;
  }

  d3d11_result texture_over(const texture2d_desc& desc, void* data, std::uint64_t row_pitch,
                            ID3D11Texture2D** out) {
    if (out == nullptr || data == nullptr) return d3d11_null_pointer;
    *out = nullptr;
    // The pitch may exceed the row's bytes and is kept as given. A BGRA texture 100 pixels wide
    // needs at least 400.
    if (!valid_desc(desc) || row_pitch < std::uint64_t{desc.width} * format_pixel_bytes(desc.format))
      return d3d11_invalid_argument;
    *out = new host_texture(this, desc, static_cast<std::uint8_t*>(data), row_pitch);
    return d3d11_ok;
  }

 private:
  static bool valid_desc(const texture2d_desc& desc) {
    const auto in_range = [](std::uint32_t v) {
      return v > 0 && v <= static_cast<std::uint32_t>(max_blit_extent);
    };
    // A mip count of 0 is accepted like 1. The row count is 0 for unknown formats and for NV12 or
    // P016 with an odd height, so that test refuses both; the last line refuses an odd width. NV12
    // at 640 x 481 fails on the first, 641 x 480 on the second.
    return in_range(desc.width) && in_range(desc.height) && desc.mip_levels <= 1 && desc.array_size == 1 &&
           desc.sample_count == 1 && format_row_count(desc.format, desc.height) != 0 &&
           ((desc.format != dxgi_format::nv12 && desc.format != dxgi_format::p016) || desc.width % 2 == 0);
  }
  // Returns a borrowed pointer, or null if any check fails; the view's constructor adds the
  // reference.
  host_texture* view_texture(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                             std::uint32_t view_dimension, std::uint32_t mip_slice) const {
    auto* texture = dynamic_cast<host_texture*>(resource);
    if (texture == nullptr || dynamic_cast<host_enumerator*>(enumerator) == nullptr) return nullptr;
    if (view_dimension != video_view_dimension_texture_2d || mip_slice != 0) return nullptr;
    return blit_format(texture->desc().format) ? texture : nullptr;
  }

  host_context context_;
};

}  // namespace

d3d11_result create_host_device(ID3D11Device** out) {
  if (out == nullptr) return d3d11_null_pointer;
  *out = nullptr;
  if (const d3d11_result failure = injected("CreateDevice"); failure != d3d11_ok) return failure;
  *out = new host_device();
  return d3d11_ok;
}

d3d11_result create_texture_over_memory(ID3D11Device* device, const texture2d_desc& desc, void* data,
                                        std::uint64_t row_pitch, ID3D11Texture2D** out) {
  auto* own = dynamic_cast<host_device*>(device);
  if (own == nullptr) {
    // texture_over clears the result itself but is not reached on this path.
    if (out != nullptr) *out = nullptr;
    return d3d11_invalid_argument;
  }
  return own->texture_over(desc, data, row_pitch, out);
}

bool texture_host_memory(ID3D11Texture2D* texture, texture_memory* out) {
  auto* own = dynamic_cast<host_texture*>(texture);
  // When false is returned, out is left untouched. On success the memory still belongs to the
  // texture or its provider, and no reference is added.
  if (own == nullptr || out == nullptr) return false;
  *out = own->memory();
  return true;
}

// For the two-plane formats this is the bytes of a row divided by its luma pixels. A chroma row is
// just as long: at width 640, NV12 has 320 pairs of one byte each, again 640 bytes. 0 marks an
// unsupported format.
std::uint32_t format_pixel_bytes(dxgi_format format) {
  switch (format) {
    case dxgi_format::r8g8b8a8_unorm:
    case dxgi_format::b8g8r8a8_unorm:
      return 4;
    case dxgi_format::r8g8_unorm:
    case dxgi_format::p016:  // per luma pixel of a row
      return 2;
    case dxgi_format::r8_unorm:
    case dxgi_format::nv12:  // per luma pixel of a row
      return 1;
    default:
      return 0;
  }
}

std::uint32_t format_row_count(dxgi_format format, std::uint32_t height) {
  if (format_pixel_bytes(format) == 0) return 0;
  // The chroma plane adds half as many rows, so a height of 480 gives 720. An odd height cannot be
  // halved and gives 0, which callers take as invalid.
  if (format == dxgi_format::nv12 || format == dxgi_format::p016)
    return height % 2 == 0 ? height + height / 2 : 0;
  return height;
}

bool close_shared_handle(shared_handle handle) {
  std::unique_ptr<open_handle> closed;
  {
    std::lock_guard lock(handle_mutex());
    // The handle is just compared with the keys and not dereferenced, so an unknown or already
    // closed one gives false.
    auto found = open_handles().find(handle);
    if (found == open_handles().end()) return false;
    closed = std::move(found->second);
    open_handles().erase(found);
  }
  // Done after the lock is dropped, because this may be the last reference and destroy the
  // texture, and its device with it.
  closed->texture->Release();
  return true;
}

void inject_failure(std::string_view call, d3d11_result result, std::uint32_t nth) {
  // A count of 0 would wrap around at the first countdown instead of firing, so it is refused
  // here.
  if (nth == 0) return;
  std::lock_guard lock(failure_mutex());
  // Counting starts from now: with nth 3 the next two calls pass and the third returns the result,
  // after which the failure is gone. The name is not checked, so one that no call uses stays armed
  // until clear_failures.
  armed_failures()[std::string(call)].push_back({nth, result});
}

void clear_failures() {
  std::lock_guard lock(failure_mutex());
  armed_failures().clear();
}

std::int64_t live_object_count() { return live_objects.load(); }

}  // namespace inferium::d3d11_host

// The C form of close_shared_handle, found by name by host code outside this layer.
extern "C" INFERIUM_D3D11_API int inferium_d3d11_close_shared_handle(void* handle) {
  // The result follows the C habit of 0 for success; -1 means the handle was not open.
  return inferium::d3d11_host::close_shared_handle(handle) ? 0 : -1;
}
// Callers look the function up by the text in the macro, so renaming just one of the two stops the
// build here instead of failing at the lookup.
static_assert(std::string_view(INFERIUM_CLOSE_SHARED_TEXTURE_NAME) == "inferium_d3d11_close_shared_handle");
