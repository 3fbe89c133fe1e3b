/*
 * Blits one frame into another on the video processor of a Direct3D 11 device, driven by slots
 * that are read by name from the unit's context. Preparation obtains the video interfaces, parses
 * the two rectangle forms and builds a processor for the frames' current sizes. Each run gives the
 * output frame its shape and format, rebuilds the processor if the sizes moved, takes the textures
 * behind both frames and hands a blit request to the session. The session owns the interfaces,
 * while the two shape members remember which sizes its processor was built for. The rectangle
 * forms parsed by initialise are used by the runs that follow.
 */
#include "inferium/units/host/video_processor/video_processor_unit.hpp"

#include <cmath>
#include <new>
#include <optional>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/host/video_processor/blit_rectangles.hpp"

namespace inferium::units {

namespace {

using namespace d3d11;

// These checks pin the length of each string taken from the header, so an edit to a literal there
// stops the build here until its count is changed as well. The key, for example, is 8 + 1 + 4 + 1
// + 10 = 24 characters.
static_assert(video_processor_key.size() == 24);
static_assert(video_processor_source_path.size() == 78);
static_assert(video_processor_description.size() == 394);
static_assert(video_source_form_slot.size() == 15 && video_dest_form_slot.size() == 16);
static_assert(video_input_frame_slot.size() == 8 && video_output_frame_slot.size() == 9);
static_assert(video_output_format_slot.size() == 13 && video_mirror_slot.size() == 6);
static_assert(video_source_rect_slot.size() == 10 && video_dest_rect_slot.size() == 11);
static_assert(video_output_shape_slot.size() == 11 && video_keep_aspect_slot.size() == 10);
static_assert(missing_frame_pattern.size() == 17 && bad_rect_form_pattern.size() == 20);
static_assert(empty_output_shape_message.size() == 21 && input_not_two_dimensional_pattern.size() == 23);
static_assert(no_video_device_pattern.size() == 28 && no_video_context_pattern.size() == 29);
static_assert(enumerator_failed_pattern.size() == 40 && processor_failed_pattern.size() == 30);

constexpr std::string_view initialise_function = "video_blit::initialise(status)";
constexpr std::string_view pre_initialise_function = "video_blit::pre_initialise(unit)";
constexpr std::string_view run_function = "video_blit::run(status, context&)";
static_assert(initialise_function.size() == 30 && pre_initialise_function.size() == 32 &&
              run_function.size() == 33);

// Logs a failure with its place at the error level and gives its status back.
unit_run_status logged(unit_run_status status, std::int32_t line, std::string_view function) {
  // The status comes back unchanged, so a caller can wrap the expression it returns. Zero and
  // positive values are not logged. The line is a literal given by the caller and does not follow
  // the position of the call.
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "video blit failed with {} at {}", status,
                  source_location_record{video_processor_source_path, line, function});
  }
  return status;
}

// Locking the slot's object gives shared ownership, so the frame stays alive for as long as the
// caller holds the result. The pointer is empty when there is no object to lock, and callers test
// for that.
std::shared_ptr<unit_frame> frame_of(unit_context& context, std::string_view name) {
  return slot_value_object(read_slot_by_name(context, name)).lock();
}

// A slot without text reads as the empty string, which run takes to mean that no output format was
// asked for.
std::string text_of(unit_context& context, std::string_view name) {
  const std::string* text = slot_value_text(read_slot_by_name(context, name));
  return text ? *text : std::string();
}

// A slot without a value counts as false.
bool bool_of(unit_context& context, std::string_view name) {
  const bool* value = slot_value_bool(read_slot_by_name(context, name));
  return value != nullptr && *value;
}

// A slot without a list reads as an empty one. For a rectangle that means no rectangle, for the
// output size it makes run fail.
std::vector<double> doubles_of(unit_context& context, std::string_view name) {
  const std::vector<double>* values = slot_value_doubles(read_slot_by_name(context, name));
  return values ? *values : std::vector<double>();
}

// An extent list given as doubles, as unsigned 64-bit values: values of 2^63 or more keep their
// distance from 2^63 with the top bit set, smaller ones are truncated toward zero (negative values
// and NaN give 0).
std::vector<std::int64_t> shape_from_doubles(const std::vector<double>& values) {
  std::vector<std::int64_t> shape;
  shape.reserve(values.size());
  constexpr double top = 9223372036854775808.0;
  for (const double v : values) {
    std::uint64_t u = 0;
    // The test is negated on purpose: a comparison with NaN is false, so NaN lands in this branch
    // together with zero and negative values.
    if (!(v > 0.0)) {
      u = 0;
    } else if (v >= 2.0 * top) {
      // From 2^64 upward the value no longer fits and a cast would be undefined, so it saturates.
      u = UINT64_MAX;
    } else if (v >= top) {
      // Subtracting 2^63 first brings the value into the range of the lower 63 bits; the top bit
      // is then put back. For 2^63 + 2048 the cast gives 2048 and the result is again 2^63 + 2048.
      u = static_cast<std::uint64_t>(v - top) | (std::uint64_t{1} << 63);
    } else {
      // The fraction is dropped: 719.9 becomes 719 and 0.5 becomes 0.
      u = static_cast<std::uint64_t>(v);
    }
    // The bit pattern is kept and only the type changes, so the saturated value is stored as -1.
    shape.push_back(static_cast<std::int64_t>(u));
  }
  return shape;
}

// Gives one extent in the 16-bit width the session is called with. An index past the end gives 0,
// and larger extents keep their low 16 bits: 66616 gives 1080.
std::uint16_t extent16(const std::vector<std::int64_t>& shape, std::size_t i) {
  return i < shape.size() ? static_cast<std::uint16_t>(static_cast<std::uint64_t>(shape[i]) & 0xFFFFu) : 0;
}

// The texture behind a frame's storage wrapper; -7 when the frame cannot be wrapped or has none.
unit_run_status frame_texture(unit_context& context, const std::shared_ptr<unit_frame>& frame,
                              std::string_view name, std::shared_ptr<frame_storage_wrapper>& wrapper,
                              ID3D11Texture2D*& texture) {
  // The wrapper goes out through a parameter so that the caller keeps it alive while it uses the
  // raw texture pointer taken from it.
  wrapper = wrap_unit_port<frame_storage_wrapper>(context_device(context), frame);
  if (!wrapper) return make_error_status_7(no_texture_pattern.data(), name);
  unit_result_value<void*> pointer = port_device_pointer(wrapper);
  // A failed lookup passes its own status on; a lookup that succeeds without a pointer gets the
  // no-texture error below.
  if (pointer.status < 0) return pointer.status;
  if (!pointer.value || *pointer.value == nullptr)
    return make_error_status_7(no_texture_pattern.data(), name);
  texture = static_cast<ID3D11Texture2D*>(*pointer.value);
  return 0;
}

// Reads a rectangle parameter and its form into the platform's rectangle; none with fewer than
// four values.
std::optional<d3d11_rect> rectangle_of(const std::vector<double>& values, std::int32_t form, bool keep_aspect,
                                       double ratio) {
  // The form tells how the four numbers are to be read, and the ratio is used together with
  // keep_aspect.
  const std::optional<blit_rect_values> r = blit_rect_from_values(values, form, keep_aspect, ratio);
  if (!r) return std::nullopt;
  if (unit_log_min_level() <= 0) {
    log_with_values(0, source_base_name(video_processor_source_path), "blit rectangle {}, {}, {}, {}",
                    r->left, r->top, r->right, r->bottom);
  }
  // Truncation comes after the log entry, so the log shows the rectangle as computed, before it is
  // cut to whole units.
  return truncate_blit_rect(*r);
}

}  // namespace

// The description text declares the slots by name, and the slot constants look up the same names
// later. Renaming a slot means changing both.
unit_run_status video_processor_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, video_processor_description);
}

// When memory for the instance cannot be had, the result is an empty pointer and no exception.
std::unique_ptr<unit_instance> video_processor_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) video_processor_unit());
}

// Releases the session even if teardown was not called. After a teardown this is a second release
// of the same session, so release has to accept repeated calls.
video_processor_unit::~video_processor_unit() {
  input_shape.clear();
  output_shape.clear();
  session.release();
}

// Called by both pre_initialise and initialise, so one session may be asked for its interfaces
// more than once.
unit_run_status video_processor_unit::obtain_video_interfaces(unit_context& context) {
  // A support library without Direct3D 11 storage leaves the unit without its interfaces: that is
  // reported as a set-up failure instead of being raised.
  unit_result_value<gpu_device_handle_set> handles = gpu_device_handles(context_device(context), 2);
  // A failed call, a result without a value and a null first handle are all reported the same way,
  // with the status of the call in the message.
  if (handles.status < 0 || !handles.value || handles.value->handles[0] == nullptr) {
    return make_error_status_8(no_storage_device_pattern.data(), handles.status);
  }
  auto* device = static_cast<ID3D11Device*>(handles.value->handles[0]);
  const video_call_result result = session.obtain_interfaces(device);
  // The session names the step that failed. The video device has its own message; any other
  // failure is reported as a lacking context.
  if (result.failed == video_call::video_device)
    return make_error_status_8(no_video_device_pattern.data(), d3d11_result_code{result.result});
  if (!result.ok())
    return make_error_status_8(no_video_context_pattern.data(), d3d11_result_code{result.result});
  return 0;
}

// Parses the rectangle forms once, so that runs work with integer codes instead of names. The
// interfaces come first, so a device failure is reported before a bad form name.
unit_run_status video_processor_unit::initialise(unit_context& context) {
  if (const unit_run_status status = obtain_video_interfaces(context); status < 0) return status;
  const std::string source_name = text_of(context, video_source_form_slot);
  const std::string dest_name = text_of(context, video_dest_form_slot);
  const std::optional<std::int32_t> source = rect_form_from_name(source_name);
  if (!source)
    return logged(make_error_status_3(bad_rect_form_pattern.data(), source_name), 163, initialise_function);
  // Stored before the destination name is checked: if that one is rejected, the source form
  // already has its new value.
  source_rect_form = *source;
  const std::optional<std::int32_t> dest = rect_form_from_name(dest_name);
  if (!dest)
    return logged(make_error_status_3(bad_rect_form_pattern.data(), dest_name), 164, initialise_function);
  dest_rect_form = *dest;
  return 0;
}

// Builds the processor ahead of the first run from the shapes the frames have now. A run with the
// same shapes reuses it.
unit_run_status video_processor_unit::pre_initialise(unit_context& context) {
  if (unit_log_min_level() <= 1)
    log_text(1, source_base_name(video_processor_source_path), "obtaining the video interfaces");
  if (const unit_run_status status = obtain_video_interfaces(context); status < 0) return status;
  const std::shared_ptr<unit_frame> input = frame_of(context, video_input_frame_slot);
  const std::shared_ptr<unit_frame> output = frame_of(context, video_output_frame_slot);
  // Both frames must be there before their shapes are read.
  if (!input) return make_error_status_8(missing_frame_pattern.data(), video_input_frame_slot);
  if (!output) return make_error_status_8(missing_frame_pattern.data(), video_output_frame_slot);
  std::vector<std::int64_t> in_shape = input->shape();
  std::vector<std::int64_t> out_shape = output->shape();
  if (const unit_run_status status = create_video_processor(in_shape, out_shape); status < 0)
    return logged(status, 133, pre_initialise_function);
  // The shapes are recorded only after creation succeeded, because run compares against them to
  // decide whether the processor still fits.
  input_shape = std::move(in_shape);
  output_shape = std::move(out_shape);
  return 0;
}

// Leaves the remembered shapes alone; each caller records them after a success.
unit_run_status video_processor_unit::create_video_processor(const std::vector<std::int64_t>& in_shape,
                                                             const std::vector<std::int64_t>& out_shape) {
  if (unit_log_min_level() <= 1)
    log_text(1, source_base_name(video_processor_source_path), "making the video processor");
  // Shapes hold the height first, but the session takes the width first: an input shape of {720,
  // 1280} is passed as 1280, 720.
  const video_call_result result = session.create_video_processor(
      extent16(in_shape, 1), extent16(in_shape, 0), extent16(out_shape, 1), extent16(out_shape, 0));
  if (result.failed == video_call::processor)
    return make_error_status_8(processor_failed_pattern.data(), d3d11_result_code{result.result});
  if (!result.ok())
    return make_error_status_8(enumerator_failed_pattern.data(), d3d11_result_code{result.result});
  return 0;
}

// Reads all slots first, then checks them, and only after that changes the output frame, so a
// lacking frame or size leaves the output as it was.
unit_run_status video_processor_unit::run(unit_context& context) {
  const std::shared_ptr<unit_frame> input = frame_of(context, video_input_frame_slot);
  const std::shared_ptr<unit_frame> output = frame_of(context, video_output_frame_slot);
  const std::string format_name = text_of(context, video_output_format_slot);
  const bool mirror = bool_of(context, video_mirror_slot);
  const std::vector<double> source_values = doubles_of(context, video_source_rect_slot);
  const std::vector<double> dest_values = doubles_of(context, video_dest_rect_slot);
  const std::vector<std::int64_t> requested_shape =
      shape_from_doubles(doubles_of(context, video_output_shape_slot));
  const bool keep_aspect = bool_of(context, video_keep_aspect_slot);

  if (!input) return make_error_status_8(missing_frame_pattern.data(), video_input_frame_slot);
  if (!output) return make_error_status_8(missing_frame_pattern.data(), video_output_frame_slot);
  if (requested_shape.empty()) return make_error_status_3("{}", empty_output_shape_message);
  const std::vector<std::int64_t> in_shape = input->shape();
  // The extents are used as height and width, so exactly two are required. The message joins them,
  // as in 3x720x1280.
  if (in_shape.size() != 2)
    return make_error_status_3(input_not_two_dimensional_pattern.data(), join_values(in_shape, "x"));
  // The processor needs its interfaces (a failed initialise leaves none).
  if (!session.has_interfaces())
    return make_error_status_8(no_video_device_pattern.data(), d3d11_result_code{0});

  std::vector<std::int64_t> out_shape = requested_shape;
  if (unit_log_min_level() <= 0) {
    log_with_joined_integers(0, source_base_name(video_processor_source_path), "output shape {}",
                             join_values(out_shape, ","));
  }
  // Shape and format are set before the output is wrapped further down, so the texture is taken
  // from the frame in the form it is to be written.
  if (const unit_run_status status = frame_set_shape(*output, out_shape); status < 0)
    return logged(status, 188, run_function);
  // A named format takes precedence. Without one the output takes the input's format code.
  if (!format_name.empty()) {
    if (const unit_run_status status = frame_set_format_by_name(*output, format_name); status < 0)
      return logged(status, 192, run_function);
  } else if (const unit_run_status status = frame_set_format_code(*output, input->pixel_format());
             status < 0) {
    return logged(status, 190, run_function);
  }
  // Equal shapes alone do not prove that a processor exists: teardown releases the session but
  // keeps the remembered shapes, hence the third test. Two runs from {1080, 1920} to {720, 1280}
  // build it at most once.
  if (out_shape != output_shape || in_shape != input_shape || !session.has_processor()) {
    if (const unit_run_status status = create_video_processor(in_shape, out_shape); status < 0)
      return logged(status, 194, run_function);
    input_shape = in_shape;
    output_shape = out_shape;
  }

  // Both wrappers live until the function returns, which covers the blit that works on their raw
  // textures.
  std::shared_ptr<frame_storage_wrapper> input_wrapper, output_wrapper;
  ID3D11Texture2D* input_texture = nullptr;
  ID3D11Texture2D* output_texture = nullptr;
  if (const unit_run_status status =
          frame_texture(context, input, video_input_frame_slot, input_wrapper, input_texture);
      status < 0)
    return status;
  if (const unit_run_status status =
          frame_texture(context, output, video_output_frame_slot, output_wrapper, output_texture);
      status < 0)
    return status;

  // The input's ratio, width passed first, serves both rectangles, including the one in the
  // output.
  const double ratio = input_aspect_ratio(extent16(in_shape, 1), extent16(in_shape, 0));
  video_blit_request request;
  request.input = input_texture;
  request.output = output_texture;
  // With fewer than four values the request carries no rectangle on that side.
  request.source = rectangle_of(source_values, source_rect_form, keep_aspect, ratio);
  request.dest = rectangle_of(dest_values, dest_rect_form, keep_aspect, ratio);
  request.mirror = mirror;
  const video_call_result result = session.blit(request);
  // View failures name the side concerned; every other failing step shares the general blit
  // message.
  switch (result.failed) {
    case video_call::none:
      break;
    case video_call::input_view:
      return make_error_status_9(input_view_failed_pattern.data(), d3d11_result_code{result.result});
    case video_call::output_view:
      return make_error_status_9(output_view_failed_pattern.data(), d3d11_result_code{result.result});
    default:
      return make_error_status_9(blit_failed_pattern.data(), d3d11_result_code{result.result});
  }

  // The output is wrapped anew after the blit, and it is this wrapper that gets completed, not the
  // one that supplied the texture.
  const std::shared_ptr<frame_storage_wrapper> completed =
      wrap_unit_port<frame_storage_wrapper>(context_device(context), output);
  if (const unit_run_status status = port_wrapper_complete(completed); status < 0)
    return logged(status, 273, run_function);
  // The status of this call becomes the result of the run.
  return context_execute(context, make_default_work_object());
}

// The remembered shapes and rectangle forms stay; only the session is let go.
unit_run_status video_processor_unit::teardown(unit_context&) {
  session.release();
  return 0;
}

namespace {
// Initialising this namespace-scope variable performs the registration, so no explicit call is
// needed. The factory gives an empty pointer when allocation fails.
unit_registration video_processor_registration = register_unit_factory(
    video_processor_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) video_processor_unit_kind()); },
    video_processor_source_path);
}  // namespace

}  // namespace inferium::units
