#include "inferium/units/host/object_tracking/detection_association.hpp"

#include <algorithm>
#include <cmath>

#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

namespace {

// The intersection of two boxes through the framework's overlap routine.
double intersection_area(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double first[4] = {a[0], a[1], a[2], a[3]};
  const double second[4] = {b[0], b[1], b[2], b[3]};
  return box_overlap(first, second);
}

double area(const std::array<double, 4>& box) { return (box[2] - box[0]) * (box[3] - box[1]); }

patch_tracker_handle make_tracker(const cv::Mat& tile, double scale_x, double scale_y,
                                  const association_settings& settings) {
  return patch_tracker_handle(inferium_patch_tracker_create(tile.data, tile.cols,
                                                            static_cast<int64_t>(tile.step), scale_x, scale_y,
                                                            settings.tracker_parameter, settings.mode));
}

std::vector<double> detail_group(const std::vector<double>& values, std::int32_t stride, std::size_t index) {
  if (stride <= 0) return {};
  const std::size_t begin = index * static_cast<std::size_t>(stride);
  const std::size_t end = begin + static_cast<std::size_t>(stride);
  if (end > values.size()) return {};
  return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(begin),
                             values.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

double safe_ratio(double a, double b) {
  if (std::fabs(b) <= ratio_epsilon) b = b < 0.0 ? -ratio_epsilon : ratio_epsilon;
  return a / b;
}

double safe_int_ratio(std::int32_t a, double b) { return safe_ratio(static_cast<double>(a), b); }

detection_counts count_detections(const detection_arrays& d) {
  detection_counts counts;
  counts.boxes = d.boxes.size() / 4;
  counts.identifiers = d.identifiers.size();
  counts.scores = d.scores.size();
  counts.first =
      d.first_stride > 0 ? d.first_details.size() / static_cast<std::uint64_t>(d.first_stride) : counts.boxes;
  counts.second = d.second_stride > 0 ? d.second_details.size() / static_cast<std::uint64_t>(d.second_stride)
                                      : counts.boxes;
  return counts;
}

double overlap_ratio(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double shared = intersection_area(a, b);
  const double joined = area(a) + area(b) - shared;
  return joined > 0.0 ? shared / joined : 0.0;
}

void associate_detection_arrays(std::deque<tracked_object>& objects, const detection_arrays& d,
                                const cv::Mat& tiles, int tile_side, double width, double height,
                                const association_settings& settings, const association_trace& trace) {
  const std::size_t count = d.identifiers.size();
  for (std::size_t t = 0; t < count; ++t) {
    const std::array<double, 4> box{d.boxes[4 * t], d.boxes[4 * t + 1], d.boxes[4 * t + 2],
                                    d.boxes[4 * t + 3]};
    if (height <= 0.0 || width <= 0.0 || !(box[2] - box[0] > 0.0) || !(box[3] - box[1] > 0.0)) continue;
    const cv::Mat tile =
        tiles.rowRange(static_cast<int>(t) * tile_side, (static_cast<int>(t) + 1) * tile_side);
    const double scale_x = safe_int_ratio(16, width) / (box[2] - box[0]);
    const double scale_y = safe_int_ratio(16, height) / (box[3] - box[1]);
    const std::int32_t identifier = d.identifiers[t];
    const double score = d.scores[t];

    auto match = std::find_if(objects.begin(), objects.end(), [&](const tracked_object& object) {
      return object.identifier == identifier ||
             overlap_ratio(object.detection_box, box) >= settings.overlap_threshold;
    });
    if (match != objects.end()) {
      match->output_box = box;
      match->detection_box = box;
      match->score = score;
      match->first_details = detail_group(d.first_details, d.first_stride, t);
      match->second_details = detail_group(d.second_details, d.second_stride, t);
      match->hit_count += 1;
      match->lost = false;
      match->tracker = make_tracker(tile, scale_x, scale_y, settings);
      if (trace) trace(association_event::refreshed, identifier, score);
    } else if (score > settings.score_threshold) {
      tracked_object object;
      object.score = score;
      object.detection_box = box;
      object.first_details = detail_group(d.first_details, d.first_stride, t);
      object.second_details = detail_group(d.second_details, d.second_stride, t);
      object.identifier = identifier;
      object.hit_count = 1;
      object.output_box = box;
      object.tracker = make_tracker(tile, scale_x, scale_y, settings);
      objects.push_front(std::move(object));
      if (trace) trace(association_event::created, identifier, score);
    } else if (trace) {
      trace(association_event::ignored, identifier, score);
    }
  }
}

void track_object_list(std::deque<tracked_object>& objects, const cv::Mat& grey,
                       const tracking_trace& trace) {
  for (tracked_object& object : objects) {
    const double w = object.detection_box[2] - object.detection_box[0];
    const double h = object.detection_box[3] - object.detection_box[1];
    const double window[4] = {object.detection_box[0] - w * window_margin,
                              object.detection_box[1] - h * window_margin, w * window_span, h * window_span};
    double result[6] = {0, 0, 0, 0, 0, 0};
    bool lost_now = true;
    if (object.tracker && !grey.empty()) {
      inferium_patch_tracker_update(object.tracker.get(), grey.data, grey.cols, grey.rows,
                                    static_cast<int64_t>(grey.step), window, result);
      lost_now = inferium_patch_tracker_lost(object.tracker.get()) != 0;
    }
    const bool newly_lost = !object.lost && lost_now;
    object.lost = lost_now;
    if (!object.lost) {
      object.offset_x = result[0];
      object.offset_y = result[1];
      object.output_box = {result[2], result[3], result[2] + result[4], result[3] + result[5]};
    }
    if (trace) trace(object, newly_lost);
  }
}

void tracking_outputs::clear() {
  identifiers.clear();
  first_details.clear();
  second_details.clear();
  boxes.clear();
  scores.clear();
}

bool collect_tracked_objects(std::deque<tracked_object>& objects, tracking_outputs& outputs) {
  bool any_lost = false;
  for (const tracked_object& object : objects) {
    if (object.lost) {
      any_lost = true;
      continue;
    }
    outputs.identifiers.push_back(static_cast<double>(static_cast<std::uint32_t>(object.identifier)));
    outputs.boxes.insert(outputs.boxes.end(), object.output_box.begin(), object.output_box.end());
    outputs.scores.push_back(object.score);
    for (std::size_t i = 0; i < object.first_details.size(); ++i) {
      outputs.first_details.push_back(object.first_details[i] +
                                      (i % 2 == 0 ? object.offset_x : object.offset_y));
    }
    outputs.second_details.insert(outputs.second_details.end(), object.second_details.begin(),
                                  object.second_details.end());
  }
  if (any_lost) {
    objects.erase(
        std::remove_if(objects.begin(), objects.end(), [](const tracked_object& o) { return o.lost; }),
        objects.end());
  }
  return any_lost;
}

}  // namespace inferium::units
