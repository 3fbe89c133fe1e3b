#include "inferium/units/detect/overlap_box_tracker.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <string>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view record_format = "track {} at [{} {} {} {}] score {}";
static_assert(record_format.size() == 34);
constexpr std::string_view match_entry_format = "{} -> {};";
static_assert(match_entry_format.size() == 9);
constexpr std::string_view match_list_format = "{}";
static_assert(match_list_format.size() == 2);
constexpr std::string_view matched_format = "a box matched {} ratio {}";
static_assert(matched_format.size() == 25);
constexpr std::string_view opened_format = "new track: {}";
static_assert(opened_format.size() == 13);
constexpr std::string_view misses_format = "{}: miss {}/{}";
static_assert(misses_format.size() == 14);
constexpr std::string_view dropped_format = "track {} dropped: missing";
static_assert(dropped_format.size() == 25);

std::string record_text(const track_record& record) {
  return format_unit_message(record_format, record.identifier, record.box[0], record.box[1], record.box[2],
                             record.box[3], record.score);
}

}  // namespace

double tracker_overlap_ratio(const detection_box& a, const detection_box& b) {
  const double shared = box_intersection_area(a, b);
  return shared / (box_area(a) + box_area(b) - shared);
}

overlap_box_tracker::overlap_box_tracker(std::string_view log_tag) : log_tag_(log_tag) {
  tracks_.max_load_factor(1.0f);
  tracks_.rehash(8);
}

void overlap_box_tracker::configure(double overlap_threshold, std::uint32_t miss_limit) {
  overlap_threshold_ = overlap_threshold;
  miss_limit_ = std::clamp<std::uint32_t>(miss_limit, 1, track_miss_limit_max);
}

const track_history* overlap_box_tracker::history(std::uint32_t identifier) const {
  auto it = tracks_.find(identifier);
  return it == tracks_.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> overlap_box_tracker::identifiers_in_order() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(tracks_.size());
  for (const auto& [id, history] : tracks_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void overlap_box_tracker::update(const std::vector<double>& boxes, const std::vector<double>& scores,
                                 std::size_t count, std::vector<double>& identifiers,
                                 std::vector<double>& hits) {
  std::map<std::size_t, std::uint32_t> matches;
  if (unit_log_min_level() <= 0) {
    log_at(0, log_tag_, "{} boxes for {} tracks", std::uint64_t{count}, std::uint64_t{tracks_.size()});
  }

  // Every track ages by one frame: its newest record is repeated with no score.
  for (auto& [id, history] : tracks_) {
    track_record aged = history.front();
    aged.score = 0.0;
    history.push_front(std::move(aged));
    if (history.size() > track_history_length) history.pop_back();
  }

  for (std::size_t i = 0; i < count; ++i) {
    const detection_box box = box_at(boxes.data(), i);
    bool matched = false;
    for (std::uint32_t id : identifiers_in_order()) {
      track_record& newest = tracks_.at(id).front();
      const double ratio = tracker_overlap_ratio(newest.box, box);
      if (!(ratio > overlap_threshold_)) continue;
      newest.box = box;
      newest.score = scores[i];
      newest.hits += 1;
      matches[i] = id;
      if (unit_log_min_level() <= 1) {
        log_with_values(1, log_tag_, matched_format, record_text(newest), ratio);
      }
      identifiers.push_back(static_cast<double>(id));
      hits.push_back(static_cast<double>(newest.hits));
      matched = true;
      break;
    }
    if (matched) continue;
    track_record opened;
    opened.score = scores[i];
    opened.box = box;
    opened.identifier = ++next_identifier_;
    opened.hits = 1;
    if (unit_log_min_level() <= 1) log_with_values(1, log_tag_, opened_format, record_text(opened));
    identifiers.push_back(static_cast<double>(opened.identifier));
    hits.push_back(1.0);
    tracks_.emplace(opened.identifier, track_history{std::move(opened)});
  }

  if (unit_log_min_level() <= 0) {
    std::string entries;
    for (const auto& [index, id] : matches) entries += format_unit_message(match_entry_format, index, id);
    log_at(0, log_tag_, "matches: {}", format_unit_message(match_list_format, entries));
  }
  prune();
}

void overlap_box_tracker::prune() {
  std::vector<std::uint32_t> dropped;
  for (std::uint32_t id : identifiers_in_order()) {
    std::uint32_t misses = 0;
    for (const track_record& record : tracks_.at(id)) {
      if (record.score > 0.0) break;
      ++misses;
    }
    if (unit_log_min_level() <= 0) {
      log_with_values(0, log_tag_, misses_format, id, misses, miss_limit_);
    }
    if (misses >= miss_limit_) dropped.push_back(id);
  }
  for (std::uint32_t id : dropped) {
    if (unit_log_min_level() <= 1) log_with_values(1, log_tag_, dropped_format, id);
    tracks_.erase(id);
  }
}

}  // namespace inferium::units
