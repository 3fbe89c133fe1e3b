/*
 * Cuts boxes out of a frame's grey image and stacks them as square tiles in the output frame. The
 * constructor ties the port names to the slot members, prepare settles the tile side and the first
 * output shape, and run hands over to cut_boxes, turning image library exceptions into a status.
 * cut_boxes maps the input, makes the grey image, narrows it to the region, enlarges the output if
 * needed and only then maps it. Each box is then resized by crop_box_to_tile straight into its
 * place in the output memory.
 */
#include "inferium/units/host/box_crop_resize/box_crop_resize_unit.hpp"

#include <new>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/box_crop_resize/box_tiles.hpp"
#include "inferium/units/host/frame_log_routines.hpp"
#include "inferium/units/host/host_frame_mapping.hpp"
#include "inferium/units/host/object_tracking/grey_images.hpp"

namespace inferium::units {

namespace {

static_assert(box_crop_resize_key.size() == 39);
static_assert(box_crop_resize_source_path.size() == 109);

// Boxes, tile side, input frame, region, class identifiers (bound, not read), output tiles.
constexpr std::string_view crop_port_list = "boxes, tile_side, in_frame, region, box_class_ids, tiles_out";
static_assert(crop_port_list.size() == 60);

constexpr std::string_view crop_description =
    "unit box_crop_resize; about \"Crops normalised boxes of the frame's grey image into square tiles of one "
    "side.\"; input doubles "
    "boxes; int32 tile_side = 16; input in_frame; input doubles region; input doubles box_class_ids; output "
    "tiles_out;";
static_assert(crop_description.size() == 238);

constexpr std::string_view run_function = "box_crop_resize_unit::run(context) cutting tiles";
static_assert(run_function.size() == 48);

constexpr std::string_view no_output_text = "no frame for the tiles";
static_assert(no_output_text.size() == 22);
constexpr std::string_view empty_frame_text = "a frame is empty";
static_assert(empty_frame_text.size() == 16);
// This pattern is passed on through data(), so the view must cover a whole string literal with its
// terminating zero; the same holds for image_error_pattern.
constexpr std::string_view no_grey_pattern = "no tiles out of {}!";
static_assert(no_grey_pattern.size() == 19);
constexpr std::string_view bad_region_text = "the region lies outside the image";
constexpr std::string_view too_many_rows_text = "the tiles need more than 65535 rows";
constexpr std::string_view small_output_text = "the output frame cannot hold the tiles";
constexpr std::string_view image_error_pattern = "the image library refused the boxes: {}";

constexpr std::int32_t default_tile_side = 16;
constexpr std::int64_t first_tile_capacity = 32;

const std::string_view tag = unit_source_base_name(box_crop_resize_source_path);

unit_run_status failed_call(unit_run_status status, std::int32_t line) {
  return failed_support_call(status, {box_crop_resize_source_path, line, run_function});
}

}  // namespace

unit_run_status box_crop_resize_kind::describe(unit_description& description) {
  return declare_unit_interface(description, crop_description);
}

std::unique_ptr<unit_instance> box_crop_resize_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) box_crop_resize_unit());
}

box_crop_resize_unit::box_crop_resize_unit() {
  // The pointers stand in the same order as the names in crop_port_list, so a change to one needs
  // the same change in the other.
  declare_ports(crop_port_list,
                {&box_slot_, &tile_side_slot_, &input_slot_, &region_slot_, &class_slot_, &output_slot_});
}

unit_run_status box_crop_resize_unit::prepare(unit_context&) {
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot_).lock();
  if (!output) return make_error_status_7("{}", no_output_text);
  const std::int32_t* side = slot_value_int(tile_side_slot_);
  // A missing side or one below 1 falls back to 16.
  tile_side_ = side && *side >= 1 ? *side : default_tile_side;
  std::vector<std::int64_t> shape(3);
  shape_fill(shape, tile_side_);
  // Set after the fill, which would otherwise overwrite it. With a side of 16 the output starts as
  // {32, 16, 16}.
  shape[0] = first_tile_capacity;
  return frame_set_shape(*output, shape);
}

unit_run_status box_crop_resize_unit::run(unit_context& context) {
  try {
    return cut_boxes(context);
  } catch (const cv::Exception& error) {
    // Only cv::Exception becomes a status here; other exceptions pass on to the caller.
    return make_error_status_9(image_error_pattern.data(), std::string_view(error.what()));
  }
}

unit_run_status box_crop_resize_unit::cut_boxes(unit_context& context) {
  std::shared_ptr<unit_frame> input = slot_value_object(input_slot_).lock();
  const std::vector<double>* region = slot_value_doubles(region_slot_);
  const std::vector<double>* boxes = slot_value_doubles(box_slot_);
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot_).lock();
  if (!input || !output) return make_error_status_9("{}", empty_frame_text);
  // Having no boxes counts as success and leaves the output as it was, before anything is mapped.
  if (!boxes || boxes->empty()) return 0;
  if (tile_side_ < 1) tile_side_ = default_tile_side;  // a run without prepare

  host_frame_mapping in;
  in.map(context, input, 0);
  const std::int32_t code = input->pixel_format();
  const std::vector<std::int64_t> input_shape = input->shape();
  cv::Mat image;
  if (grey_source_type(code) < 0)
    return make_error_status_6(no_grey_pattern.data(), pixel_format_name(*input));
  if (unit_run_status status = wrap_frame_as_image(image, code, input_shape, in.buffer()); status < 0) {
    return status;
  }
  cv::Mat grey;
  grey_from_image(image, code, static_cast<std::uint16_t>(input_shape[0]), grey);
  if (region && !region->empty()) {
    cv::Rect rectangle;
    if (!region_rectangle(*region, grey.cols, grey.rows, rectangle))
      return make_error_status_9("{}", bad_region_text);
    // This is a view onto the same pixels, not a copy. From here on the box fractions refer to the
    // region: with a region 100 wide starting at column 50, an x of 0.5 means column 100 of the
    // full image.
    grey = grey(rectangle);
  }

  // Each box takes four doubles, and the division drops an incomplete one at the end: 10 values
  // make 2 boxes.
  const std::int64_t box_count = static_cast<std::int64_t>(boxes->size() / 4);
  std::vector<std::int64_t> shape = output->shape();
  if (shape.empty()) shape = {0, tile_side_, tile_side_};
  if (static_cast<std::uint64_t>(shape[0]) < static_cast<std::uint64_t>(box_count)) {
    // Doubling leaves room, so that slowly rising counts do not reshape the frame each time: 40
    // boxes against 32 tiles give 80. It has to happen before the output is mapped, as the mapping
    // must cover the final size.
    shape[0] = 2 * box_count;
    if (unit_run_status status = frame_set_shape(*output, shape); status < 0)
      return failed_call(status, __LINE__);
  }
  // The tiles are one image of N x P rows; a row count beyond 16 bits would wrap round into a
  // smaller view than the tiles need.
  const std::vector<std::int64_t> folded = shape_fold(shape, 2);
  // With a side of 16, {80, 16, 16} folds to 1280 rows of 16. Growth at that side works up to 2047
  // boxes, whose 4094 tiles need 65504 rows; 2048 boxes would need 65536.
  if (folded[0] > 65535 || folded[1] > 65535 || folded[0] < 0 || folded[1] < 0) {
    return make_error_status_9("{}", too_many_rows_text);
  }
  const int rows = static_cast<int>(static_cast<std::uint16_t>(folded[0]));
  const int columns = static_cast<int>(static_cast<std::uint16_t>(folded[1]));
  // The output's shape may not match the current tile side, so the stack must be shown to fit
  // before any tile rectangle is formed.
  if (columns < tile_side_ || static_cast<std::int64_t>(rows) < box_count * tile_side_) {
    return make_error_status_9("{}", small_output_text);
  }

  host_frame_mapping out;
  out.map(context, output, 1);
  if (static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) > out.buffer().byte_size) {
    return make_error_status_9("{}", small_output_text);
  }
  // The matrix is only a header over the mapped memory, with rows packed at one byte per pixel. It
  // owns nothing and must not be used once the mapping is released.
  cv::Mat tiles(rows, columns, CV_8UC1, out.buffer().data);

  const double cols_g = grey.cols;
  const double rows_g = grey.rows;
  for (std::int64_t i = 0; i < box_count; ++i) {
    // Boxes hold two corners as fractions of the grey image: on 200 columns, 0.25 and 0.75 become
    // 50 and 150, and the call below receives a width of 100.
    const double x1 = (*boxes)[4 * i] * cols_g + box_offset_x;
    const double y1 = (*boxes)[4 * i + 1] * rows_g + box_offset_y;
    const double x2 = (*boxes)[4 * i + 2] * cols_g + box_offset_x;
    const double y2 = (*boxes)[4 * i + 3] * rows_g + box_offset_y;
    // The level is tested first so that the corner list and its text are not built for each box
    // when the message would be dropped.
    if (unit_log_min_level() <= 0) {
      const std::vector<double> corners{x1, y1, x2, y2};
      log_with_int_and_doubles(0, tag, "box {}: {}", static_cast<std::int32_t>(i), join_values(corners, " "));
    }
    // Tile i starts at row i x side, so with a side of 16 the third box begins at row 32. As the
    // view already has the wanted size, the resize writes into the output memory, provided the
    // grey image is 8-bit with one channel like the tiles.
    cv::Mat tile = tiles(cv::Rect(0, static_cast<int>(i) * tile_side_, tile_side_, tile_side_));
    // The crop must stay on the left of the && so that the log level silences just the warning,
    // not the cutting. A box left out still uses up its index, so later tiles keep matching their
    // boxes and the skipped tile keeps its earlier content.
    if (!crop_box_to_tile(grey, tile, x1, y1, x2 - x1, y2 - y1) && unit_log_min_level() <= 3) {
      log_text(3, tag, "a box without area is left out");
    }
  }
  if (unit_log_min_level() <= 0)
    log_with_uint64(0, tag, "{} boxes cut", static_cast<std::uint64_t>(box_count));

  // The mappings are released explicitly so that a failure reaches the caller as a status.
  if (unit_run_status status = in.release(); status < 0) return status;
  if (unit_run_status status = out.release(); status < 0) return status;
  return 0;
}

namespace {
// Initialising this object enters the kind under its key; the factory returns an empty pointer if
// allocation fails.
unit_registration box_crop_resize_registration = register_unit_factory(
    box_crop_resize_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) box_crop_resize_kind()); },
    box_crop_resize_source_path);
}  // namespace

}  // namespace inferium::units
