#pragma once
// Tracks of boxes from run to run, matched by overlap ratio. Each track keeps the latest frames of
// its history (newest first): a frame in which no box matched it holds score 0, and a track whose
// latest frames are all misses up to the miss limit is dropped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/units/detect/box_geometry.hpp"

namespace inferium::units {

struct track_record {
  double score = 0.0;  // score of the box that matched in that frame; 0 when nothing matched
  detection_box box{};
  // Kept empty by the tracker and copied along with the record.
  std::vector<std::uint64_t> first_extra;
  std::vector<std::uint64_t> second_extra;
  std::uint32_t identifier = 0;
  std::uint64_t hits = 0;  // boxes the track has taken since it was opened, the opening box included
};

using track_history = std::deque<track_record>;

inline constexpr std::size_t track_history_length = 7;
inline constexpr std::uint32_t track_miss_limit_max = 7;

class overlap_box_tracker {
 public:
  explicit overlap_box_tracker(std::string_view log_tag);

  // The miss limit is clamped to 1 ... 7.
  void configure(double overlap_threshold, std::uint32_t miss_limit);
  double overlap_threshold() const { return overlap_threshold_; }
  std::uint32_t miss_limit() const { return miss_limit_; }

  // One frame: ages every track, matches the first `count` boxes (four values each) in input order
  // and appends one identifier and one hit count per box, then drops the tracks that reached the
  // miss limit. The caller checks that boxes holds 4 x count values and scores count values.
  void update(const std::vector<double>& boxes, const std::vector<double>& scores, std::size_t count,
              std::vector<double>& identifiers, std::vector<double>& hits);

  std::size_t track_count() const { return tracks_.size(); }
  const track_history* history(std::uint32_t identifier) const;

 private:
  // The tracks are gone through in ascending identifier order: the oldest track first.
  std::vector<std::uint32_t> identifiers_in_order() const;
  void prune();

  std::string_view log_tag_;
  std::uint32_t next_identifier_ = 0;
  std::uint32_t miss_limit_ = 1;
  double overlap_threshold_ = 0.0;
  std::unordered_map<std::uint32_t, track_history, track_id_hash> tracks_;
};

// Intersection over union as the tracker compares it: two boxes without area give no number, which
// matches nothing.
double tracker_overlap_ratio(const detection_box& a, const detection_box& b);

}  // namespace inferium::units
