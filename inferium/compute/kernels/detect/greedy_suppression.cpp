#include "inferium/compute/kernels/detect/greedy_suppression.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::detect {
namespace {

using ops::box_suppression_selection;
using ops::box_suppression_settings;
using ops::suppression_axis_box;

constexpr std::int64_t block_lanes = 16;
constexpr std::int64_t blocks_per_run = 16;
constexpr double infinity = std::numeric_limits<double>::infinity();

double area_of(const suppression_axis_box& b) { return (b.x_max - b.x_min) * (b.y_max - b.y_min); }

// What a block (or a run of blocks) of columns reaches: every right end at most x2_max, every top
// at least y1_min, every bottom at most y2_max; `live` counts its candidates not yet decided.
struct reach {
  double x2_max = -infinity;
  double y1_min = infinity;
  double y2_max = -infinity;
  std::int32_t live = 0;

  void take(const reach& r) {
    x2_max = std::max(x2_max, r.x2_max);
    y1_min = std::min(y1_min, r.y1_min);
    y2_max = std::max(y2_max, r.y2_max);
    live += r.live;
  }
  // Whether no box within can overlap k: every such box ends left of k, starts below it or ends
  // above it, so that its width or height with k is at most 0 (exactly: the bounds are the boxes'
  // own values, and a - b <= 0 whenever a <= b).
  bool misses(const suppression_axis_box& k) const {
    return live == 0 || x2_max <= k.x_min || y1_min >= k.y_max || y2_max <= k.y_min;
  }
};

// The candidates of positive area of one group, in columns sorted by left end and padded to whole
// blocks by boxes that overlap nothing (their width with any box is -infinity). Once most of them
// are decided, the columns are laid out again with the others alone.
struct box_columns {
  std::int64_t count = 0;
  std::int64_t live_total = 0;  // of the count, the candidates not yet decided
  std::vector<double> x1, y1, x2, y2, area;
  std::vector<std::int32_t> item;         // the candidate at each position, -1 for padding
  std::vector<std::uint8_t> live;         // whether the candidate at each position is undecided
  std::vector<std::int32_t> position_of;  // each candidate's position, -1 when it has none
  std::vector<reach> blocks, runs;
  std::vector<std::pair<double, std::int32_t>> order;
  const std::vector<suppression_axis_box>* boxes_of = nullptr;
  const std::vector<double>* areas_of = nullptr;

  void build(const std::vector<suppression_axis_box>& boxes, const std::vector<double>& areas) {
    boxes_of = &boxes;
    areas_of = &areas;
    order.clear();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (areas[i] > 0.0) order.emplace_back(boxes[i].x_min, static_cast<std::int32_t>(i));
    }
    std::sort(order.begin(), order.end());
    lay_out();
  }

  // Keeps the undecided candidates alone, in their order, when they are fewer than half.
  void compact_if_sparse() {
    if (count < 4 * block_lanes || 2 * live_total >= count) return;
    order.clear();
    for (std::int64_t p = 0; p < count; ++p) {
      if (live[static_cast<std::size_t>(p)] != 0) order.emplace_back(x1[p], item[p]);
    }
    lay_out();
  }

  // The candidate is decided (kept or dropped): its block no longer counts it.
  void retire(std::int32_t candidate) {
    const std::int32_t p = position_of[static_cast<std::size_t>(candidate)];
    if (p < 0 || live[static_cast<std::size_t>(p)] == 0) return;
    live[static_cast<std::size_t>(p)] = 0;
    --live_total;
    --blocks[static_cast<std::size_t>(p / block_lanes)].live;
    --runs[static_cast<std::size_t>(p / (block_lanes * blocks_per_run))].live;
  }

  // The columns of the candidates in `order`.
  void lay_out() {
    const std::vector<suppression_axis_box>& boxes = *boxes_of;
    count = live_total = static_cast<std::int64_t>(order.size());
    const std::int64_t padded = (count + block_lanes - 1) / block_lanes * block_lanes;
    const auto size = static_cast<std::size_t>(padded);
    x1.assign(size, infinity);
    y1.assign(size, infinity);
    x2.assign(size, -infinity);
    y2.assign(size, -infinity);
    area.assign(size, 1.0);
    item.assign(size, -1);
    live.assign(size, 0);
    position_of.assign(boxes.size(), -1);
    blocks.assign(static_cast<std::size_t>(padded / block_lanes), reach{});
    for (std::int64_t p = 0; p < count; ++p) {
      const std::int32_t i = order[static_cast<std::size_t>(p)].second;
      const suppression_axis_box& b = boxes[static_cast<std::size_t>(i)];
      x1[p] = b.x_min;
      y1[p] = b.y_min;
      x2[p] = b.x_max;
      y2[p] = b.y_max;
      area[p] = (*areas_of)[static_cast<std::size_t>(i)];
      item[p] = i;
      live[p] = 1;
      position_of[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(p);
      blocks[static_cast<std::size_t>(p / block_lanes)].take({b.x_max, b.y_min, b.y_max, 1});
    }
    runs.assign((blocks.size() + blocks_per_run - 1) / blocks_per_run, reach{});
    for (std::size_t k = 0; k < blocks.size(); ++k) runs[k / blocks_per_run].take(blocks[k]);
  }

  // Calls hit(candidate, ratio) for each candidate whose overlap ratio with k (area k_area) is
  // finite and above the threshold, decided ones included, ratio as computed before it is
  // bounded by 1.
  template <typename Hit>
  void scan(const suppression_axis_box& k, double k_area, double threshold, bool avx2, const Hit& hit);
};

// The ratios of the 16 boxes at `at` with the kept box k, as the host evaluation computes the
// ratio of a candidate p with a kept box q: w = min(p right, q right) - max(p left, q left), h
// likewise, then w h / (area p + area q - w h); a bit per box whose w and h are above 0 and whose
// ratio is finite and above the threshold. std::min(a, b) is minpd(b, a) and std::max(a, b) is
// maxpd(b, a) (the forms agree on every operand, NaN aside, which the columns do not hold).
__attribute__((target("avx2"))) unsigned overlap_mask_avx2(const box_columns& c, std::int64_t at,
                                                           const suppression_axis_box& k, double k_area,
                                                           double threshold, double* ratios) {
  const __m256d kx1 = _mm256_set1_pd(k.x_min), ky1 = _mm256_set1_pd(k.y_min);
  const __m256d kx2 = _mm256_set1_pd(k.x_max), ky2 = _mm256_set1_pd(k.y_max);
  const __m256d ka = _mm256_set1_pd(k_area), t = _mm256_set1_pd(threshold);
  const __m256d inf = _mm256_set1_pd(infinity), zero = _mm256_setzero_pd();
  unsigned mask = 0;
  for (int v = 0; v < 4; ++v) {
    const std::int64_t p = at + 4 * v;
    const __m256d w = _mm256_sub_pd(_mm256_min_pd(kx2, _mm256_loadu_pd(c.x2.data() + p)),
                                    _mm256_max_pd(kx1, _mm256_loadu_pd(c.x1.data() + p)));
    const __m256d h = _mm256_sub_pd(_mm256_min_pd(ky2, _mm256_loadu_pd(c.y2.data() + p)),
                                    _mm256_max_pd(ky1, _mm256_loadu_pd(c.y1.data() + p)));
    const __m256d inter = _mm256_mul_pd(w, h);
    const __m256d ratio =
        _mm256_div_pd(inter, _mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(c.area.data() + p), ka), inter));
    const __m256d sides =
        _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_GT_OQ), _mm256_cmp_pd(h, zero, _CMP_GT_OQ));
    const __m256d above =
        _mm256_and_pd(_mm256_cmp_pd(ratio, t, _CMP_GT_OQ), _mm256_cmp_pd(ratio, inf, _CMP_LT_OQ));
    _mm256_storeu_pd(ratios + 4 * v, ratio);
    mask |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(sides, above))) << (4 * v);
  }
  return mask;
}

unsigned overlap_mask_scalar(const box_columns& c, std::int64_t at, const suppression_axis_box& k,
                             double k_area, double threshold, double* ratios) {
  unsigned mask = 0;
  for (std::int64_t lane = 0; lane < block_lanes; ++lane) {
    const std::int64_t p = at + lane;
    const double w = std::min(c.x2[p], k.x_max) - std::max(c.x1[p], k.x_min);
    const double h = std::min(c.y2[p], k.y_max) - std::max(c.y1[p], k.y_min);
    const double inter = w * h;
    const double ratio = inter / (c.area[p] + k_area - inter);
    ratios[lane] = ratio;
    if (w > 0.0 && h > 0.0 && ratio > threshold && ratio < infinity) mask |= 1u << lane;
  }
  return mask;
}

template <typename Hit>
void box_columns::scan(const suppression_axis_box& k, double k_area, double threshold, bool avx2,
                       const Hit& hit) {
  // Boxes that start at or right of k's right end have a width with k of at most 0.
  const std::int64_t end = std::lower_bound(x1.begin(), x1.begin() + count, k.x_max) - x1.begin();
  if (end == 0) return;
  const std::int64_t last_block = (end - 1) / block_lanes;
  double ratios[block_lanes];
  for (std::int64_t run = 0; run <= last_block / blocks_per_run; ++run) {
    if (runs[static_cast<std::size_t>(run)].misses(k)) continue;
    const std::int64_t stop = std::min(last_block + 1, (run + 1) * blocks_per_run);
    for (std::int64_t b = run * blocks_per_run; b < stop; ++b) {
      if (blocks[static_cast<std::size_t>(b)].misses(k)) continue;
      const std::int64_t at = b * block_lanes;
      unsigned mask = avx2 ? overlap_mask_avx2(*this, at, k, k_area, threshold, ratios)
                           : overlap_mask_scalar(*this, at, k, k_area, threshold, ratios);
      while (mask != 0) {
        const int lane = __builtin_ctz(mask);
        mask &= mask - 1;
        hit(item[static_cast<std::size_t>(at + lane)], ratios[lane]);
      }
    }
  }
}

// The candidate of highest score (the first on a tie) among candidates in box order, as scores
// fall; a removed candidate has the score -infinity.
class best_tree {
 public:
  void build(const std::vector<double>& score) {
    score_ = score.data();
    leaves_ = 1;
    while (leaves_ < static_cast<std::int64_t>(score.size())) leaves_ *= 2;
    node_.assign(static_cast<std::size_t>(2 * leaves_), -1);
    for (std::size_t p = 0; p < score.size(); ++p) node_[leaves_ + p] = static_cast<std::int32_t>(p);
    for (std::int64_t i = leaves_ - 1; i >= 1; --i) node_[i] = pick(node_[2 * i], node_[2 * i + 1]);
  }
  void update(std::int32_t p) {
    for (std::int64_t i = (leaves_ + p) / 2; i >= 1; i /= 2) node_[i] = pick(node_[2 * i], node_[2 * i + 1]);
  }
  std::int32_t best() const { return node_[1]; }

 private:
  // The left one (the earlier in box order) unless the right one scores higher.
  std::int32_t pick(std::int32_t left, std::int32_t right) const {
    if (left < 0) return right;
    if (right < 0) return left;
    return score_[right] > score_[left] ? right : left;
  }

  const double* score_ = nullptr;
  std::int64_t leaves_ = 1;
  std::vector<std::int32_t> node_;
};

struct ranked_candidate {
  float score;
  std::int32_t box;
};

// One group's selection: the boxes of its batch, the scores of its class.
class group_selection {
 public:
  group_selection(const box_suppression_settings& settings, std::int64_t limit, bool avx2)
      : settings_(settings), limit_(limit), avx2_(avx2) {}

  void select(const float* boxes, const float* scores, std::int64_t count, std::int64_t batch,
              std::int64_t class_index, std::vector<box_suppression_selection>& out) {
    batch_ = batch;
    class_ = class_index;
    candidates_.clear();
    for (std::int64_t i = 0; i < count; ++i) {
      if (scores[i] > settings_.score_threshold)
        candidates_.push_back({scores[i], static_cast<std::int32_t>(i)});
    }
    if (settings_.sigma > 0.0f) {
      soft(boxes, out);
    } else {
      hard(boxes, out);
    }
  }

 private:
  void emit(std::int32_t box, float score, std::vector<box_suppression_selection>& out) const {
    out.push_back({batch_, class_, box, score});
  }

  void lay_out(const float* boxes) {
    const std::int64_t values = ops::suppression_values_per_box(settings_.layout);
    boxes_.resize(candidates_.size());
    areas_.resize(candidates_.size());
    for (std::size_t r = 0; r < candidates_.size(); ++r) {
      boxes_[r] = ops::to_suppression_axis_box(boxes + candidates_[r].box * values, settings_.layout);
      areas_[r] = area_of(boxes_[r]);
    }
    columns_.build(boxes_, areas_);
    decided_.assign(candidates_.size(), 0);
  }

  void decide(std::int32_t r) {
    decided_[static_cast<std::size_t>(r)] = 1;
    columns_.retire(r);
  }

  void hard(const float* boxes, std::vector<box_suppression_selection>& out) {
    // Descending scores, the lower box index first on a tie.
    std::sort(candidates_.begin(), candidates_.end(),
              [](const ranked_candidate& a, const ranked_candidate& b) {
                return a.score > b.score || (a.score == b.score && a.box < b.box);
              });
    const auto m = static_cast<std::int64_t>(candidates_.size());
    const double threshold = settings_.overlap_threshold;
    // Every ratio lies in [0, 1]: below a negative threshold each candidate is dropped by the
    // first kept one; no ratio is above NaN nor above 1 or more.
    if (threshold < 0.0) {
      if (m > 0) emit(candidates_[0].box, candidates_[0].score, out);
      return;
    }
    if (!(threshold < 1.0)) {
      for (std::int64_t r = 0; r < std::min(m, limit_); ++r)
        emit(candidates_[r].box, candidates_[r].score, out);
      return;
    }
    lay_out(boxes);
    std::int64_t kept = 0;
    for (std::int32_t r = 0; r < m; ++r) {
      if (decided_[r] != 0) continue;
      decide(r);
      emit(candidates_[r].box, candidates_[r].score, out);
      if (++kept >= limit_) break;
      if (!(areas_[r] > 0.0)) continue;
      columns_.compact_if_sparse();
      columns_.scan(boxes_[r], areas_[r], threshold, avx2_, [&](std::int32_t q, double) {
        if (decided_[static_cast<std::size_t>(q)] == 0) decide(q);
      });
    }
  }

  void soft(const float* boxes, std::vector<box_suppression_selection>& out) {
    // The candidates stay in box order; the scores fall as boxes are kept.
    const auto m = static_cast<std::int64_t>(candidates_.size());
    scores_.resize(candidates_.size());
    for (std::size_t p = 0; p < candidates_.size(); ++p) scores_[p] = candidates_[p].score;
    lay_out(boxes);
    tree_.build(scores_);
    const double decay_scale = -0.5 / static_cast<double>(settings_.sigma);
    const double score_threshold = settings_.score_threshold;
    auto drop = [&](std::int32_t p) {
      decide(p);
      scores_[static_cast<std::size_t>(p)] = -infinity;
      tree_.update(p);
    };
    std::int64_t live = m, kept = 0;
    while (live > 0 && kept < limit_) {
      const std::int32_t p = tree_.best();
      emit(candidates_[p].box, static_cast<float>(scores_[p]), out);
      ++kept;
      --live;
      drop(p);
      if (kept >= limit_ || !(areas_[p] > 0.0)) continue;
      columns_.compact_if_sparse();
      // A ratio of 0 multiplies a score by exp(0) = 1: only the overlapping candidates change.
      columns_.scan(boxes_[p], areas_[p], 0.0, avx2_, [&](std::int32_t q, double ratio) {
        const auto at = static_cast<std::size_t>(q);
        if (decided_[at] != 0) return;
        const double r = std::min(ratio, 1.0);
        const double decayed = scores_[at] * std::exp(decay_scale * r * r);
        if (decayed > score_threshold) {
          scores_[at] = decayed;
          tree_.update(q);
        } else {
          drop(q);
          --live;
        }
      });
    }
  }

  const box_suppression_settings& settings_;
  std::int64_t limit_;
  bool avx2_;
  std::int64_t batch_ = 0, class_ = 0;
  std::vector<ranked_candidate> candidates_;
  std::vector<suppression_axis_box> boxes_;
  std::vector<double> areas_;
  std::vector<double> scores_;
  std::vector<std::uint8_t> decided_;
  box_columns columns_;
  best_tree tree_;
};

std::vector<box_suppression_selection> select_with(const float* boxes, const float* scores,
                                                   const ops::box_suppression_extents& extents,
                                                   const box_suppression_settings& settings, bool avx2) {
  const bool axis = settings.layout == ops::suppression_box_layout::corner ||
                    settings.layout == ops::suppression_box_layout::center;
  // The host evaluation's own selection checks the extents and the buffers, and takes what this
  // one does not.
  if (!axis || settings.max_per_class <= 0 || extents.batches <= 0 || extents.classes <= 0 ||
      extents.boxes <= 0 || extents.boxes > std::numeric_limits<std::int32_t>::max()) {
    return ops::box_suppression_select(boxes, scores, extents, settings);
  }
  const std::int64_t limit = std::min(settings.max_per_class, extents.boxes);
  const std::int64_t values = ops::suppression_values_per_box(settings.layout);
  const std::int64_t groups = extents.batches * extents.classes;
  std::vector<std::vector<box_suppression_selection>> selected(static_cast<std::size_t>(groups));
  // Each thread takes the next group until none is left, rather than a fixed share of them: the
  // groups differ in work, and on a busy machine a thread that starts late takes fewer.
  std::atomic<std::int64_t> next{0};
  const std::int64_t parts = part_count(groups, 1, host::parallel_thread_count());
  run_parts(parts, parts, [&](std::int64_t, std::int64_t) {
    group_selection group(settings, limit, avx2);
    for (std::int64_t g = next++; g < groups; g = next++) {
      const std::int64_t b = g / extents.classes, c = g % extents.classes;
      group.select(boxes + b * extents.boxes * values, scores + g * extents.boxes, extents.boxes, b, c,
                   selected[static_cast<std::size_t>(g)]);
    }
  });
  std::size_t total = 0;
  for (const auto& s : selected) total += s.size();
  std::vector<box_suppression_selection> result;
  result.reserve(total);
  for (const auto& s : selected) result.insert(result.end(), s.begin(), s.end());
  if (settings.sort_descending) {
    std::stable_sort(result.begin(), result.end(),
                     [](const box_suppression_selection& x, const box_suppression_selection& y) {
                       return x.score > y.score;
                     });
  }
  return result;
}

}  // namespace

std::vector<box_suppression_selection> select_suppressed_boxes(const float* boxes, const float* scores,
                                                               const ops::box_suppression_extents& extents,
                                                               const box_suppression_settings& settings) {
  return select_with(boxes, scores, extents, settings, has_avx2());
}

std::vector<box_suppression_selection> select_suppressed_boxes_in_baseline_code(
    const float* boxes, const float* scores, const ops::box_suppression_extents& extents,
    const box_suppression_settings& settings) {
  return select_with(boxes, scores, extents, settings, false);
}

}  // namespace inferium::compute::detect
