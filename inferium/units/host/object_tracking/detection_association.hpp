#pragma once
// The tracked objects of the object-tracking unit and the two steps that change them within a
// frame: associating the frame's detections with the objects (refresh by identifier or overlap,
// or a new object at the front), and following every object through the grey image with its own
// patch tracker. Collecting the live objects into the unit's output arrays is here as well.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/host/object_tracking/patch_tracker_api.h"

namespace inferium::units {

struct patch_tracker_deleter {
  void operator()(inferium_patch_tracker* tracker) const { inferium_patch_tracker_destroy(tracker); }
};
using patch_tracker_handle = std::unique_ptr<inferium_patch_tracker, patch_tracker_deleter>;

struct tracked_object {
  bool lost = false;
  double score = 0.0;
  std::array<double, 4> detection_box{};  // x1, y1, x2, y2, normalised to the image
  std::vector<double> first_details;
  std::vector<double> second_details;
  std::int32_t identifier = 0;
  std::int64_t hit_count = 0;
  double offset_x = 0.0;
  double offset_y = 0.0;
  std::array<double, 4> output_box{};
  patch_tracker_handle tracker;
};

// Denominators whose magnitude is at most this are replaced by it (keeping their sign).
inline constexpr double ratio_epsilon = 1e-9;

double safe_ratio(double a, double b);

// The factor of the ratios that units report at teardown: a share as a percentage.
inline constexpr double ratio_report_scale = 100.0;
double safe_int_ratio(std::int32_t a, double b);

// The search window around an object's detection box: widened by window_margin box sizes on
// every side, so window_span box sizes across.
inline constexpr double window_margin = 1.0;
inline constexpr double window_span = 3.0;

// The detections of one frame, as the unit's slots give them.
struct detection_arrays {
  std::vector<double> boxes;  // four per detection: x1, y1, x2, y2
  std::vector<std::int32_t> identifiers;
  std::vector<double> scores;
  std::vector<double> first_details;
  std::vector<double> second_details;
  std::int32_t first_stride = 0;
  std::int32_t second_stride = 0;
};

struct detection_counts {
  std::uint64_t boxes = 0;
  std::uint64_t identifiers = 0;
  std::uint64_t scores = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool consistent() const {
    return boxes == identifiers && boxes == scores && boxes == first && boxes == second;
  }
};

// Detections per array; a stride of 0 (or below) counts as many detail groups as there are boxes.
detection_counts count_detections(const detection_arrays& detections);

struct association_settings {
  double overlap_threshold = 0.0;
  double score_threshold = 0.0;
  std::int32_t tracker_parameter = 0;
  std::int32_t mode = 0;
};

enum class association_event { refreshed, created, ignored };
using association_trace = std::function<void(association_event, std::int32_t identifier, double score)>;

// The overlap ratio of two boxes: intersection over union (0 when the union has no area).
double overlap_ratio(const std::array<double, 4>& a, const std::array<double, 4>& b);

// Associates the detections (their counts already checked) with the objects. tiles holds one
// tile_side x tile_side grey tile per identifier, stacked by rows; width and height are the size of
// the image the boxes are normalised to. Detections without area are skipped.
void associate_detection_arrays(std::deque<tracked_object>& objects, const detection_arrays& detections,
                                const cv::Mat& tiles, int tile_side, double width, double height,
                                const association_settings& settings, const association_trace& trace);

// Called for every object after its update: newly_lost when the tracker lost it in this frame.
using tracking_trace = std::function<void(const tracked_object&, bool newly_lost)>;

// Updates every object's tracker over the grey image (8-bit, any row step).
void track_object_list(std::deque<tracked_object>& objects, const cv::Mat& grey, const tracking_trace& trace);

struct tracking_outputs {
  std::vector<double> identifiers;
  std::vector<double> first_details;
  std::vector<double> second_details;
  std::vector<double> boxes;
  std::vector<double> scores;
  void clear();
};

// Appends the live objects (front to back) to the outputs, then removes the lost ones; true when
// any was lost.
bool collect_tracked_objects(std::deque<tracked_object>& objects, tracking_outputs& outputs);

}  // namespace inferium::units
