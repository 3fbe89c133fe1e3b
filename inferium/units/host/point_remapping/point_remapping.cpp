/*
 * Builds one scale and one offset per axis and then applies them to the point records. The scales
 * start from the network size, are corrected for the padding of an aspect-keeping resize, then
 * narrowed to the region and, for pixel output, multiplied by the source size. Mirroring comes in
 * between, on the unscaled points in the caller's vector. Inconsistent input returns -9 before a
 * point is changed, although the result has been resized by then.
 */
#include "inferium/units/host/point_remapping/point_remapping.hpp"

#include <fmt/ranges.h>

#include <string_view>

namespace inferium::units {

namespace {

constexpr std::string_view remapping_tag = "point_remapping_unit";
constexpr std::string_view short_region_format = "region needs 4 items {}";
static_assert(short_region_format.size() == 23);
constexpr std::string_view short_source_format = "source size is too short {}";
static_assert(short_source_format.size() == 27);
constexpr std::string_view region_without_source_format = "a region needs the source size: {}";
constexpr std::string_view short_network_format = "network size needs 2 values: {}";
constexpr std::string_view odd_pairs_message = "swap indices come in pairs only";
static_assert(odd_pairs_message.size() == 31);
constexpr std::string_view small_stride_message = "a point record needs x and y: stride {}";
constexpr std::string_view ragged_points_message = "{} point values are not whole records of {}";
constexpr std::string_view bad_group_message = "mirroring needs a group size of 1 or more: {}";
constexpr std::string_view bad_swap_message = "swap index {} is outside a group of {}";
constexpr std::string_view no_mirror_width_message = "mirroring pixels needs a region or a source size";

std::string joined(const std::vector<double>& values) { return fmt::format("{}", fmt::join(values, ",")); }

}  // namespace

unit_run_status remap_points(const point_remapping_inputs& in, std::vector<double>& points,
                             std::vector<double>& result, point_remapping_transform* transform) {
  // Absent arrays become an empty vector, so the tests below look at sizes only and null needs no
  // case of its own.
  static const std::vector<double> none;
  const std::vector<double>& A = in.source_size ? *in.source_size : none;
  const std::vector<double>& B = in.region ? *in.region : none;
  const std::vector<double>& C = in.network_size ? *in.network_size : none;
  std::vector<double>& N = points;
  const std::uint32_t K = in.stride;

  result.resize(N.size());
  double sx = 1, sy = 1, ox = 0, oy = 0;
  double a = point_remapping_default_aspect;
  double n = 1;

  if (!B.empty() && B.size() < 4) return make_error_status(-9, fmt::runtime(short_region_format), joined(B));
  const bool has_region = !B.empty();
  if (A.size() >= 2) {
    if (has_region) {
      // A region is x, y, width, height, but a size is height, width. Region [100, 50, 400, 200]
      // in a source of [1000, 2000] gives aspect 2 and offsets 100/2000 = 0.05 and 50/1000 = 0.05.
      a = B[2] / B[3];
      ox = B[0] / A[1];
      oy = B[1] / A[0];
    } else {
      a = A[1] / A[0];
    }
  } else if (in.output_normalised) {
    if (has_region) return make_error_status(-9, fmt::runtime(region_without_source_format), joined(A));
  } else {
    return make_error_status(-9, fmt::runtime(short_source_format), joined(A));
  }
  if (unit_log_min_level() <= 0) log_at(0, {}, "source aspect {}", a);

  if (C.size() >= 2) {
    n = C[1] / C[0];
    if (!in.input_normalised) {
      sx = 1 / C[1];
      sy = 1 / C[0];
    }
  } else if (in.input_normalised) {
    n = 1;
  } else {
    return make_error_status(-9, fmt::runtime(short_network_format), joined(C));
  }

  // The padded axis is stretched back. A 1920 x 1080 source in a 640 x 640 network has a = 1.778
  // and n = 1, so the picture fills only 360 rows; sy becomes (1/640) / 0.5625 = 1/360, and y =
  // 360 maps to the lower edge, 1.0.
  if (a > n) {
    sy = sy / (n / a);
  } else {
    sx = sx / (a / n);
  }

  // A record needs x and y, and only whole records are mapped: a smaller stride, or values that
  // end inside a record, would write past the result.
  if (K < 2) return make_error_status(-9, fmt::runtime(small_stride_message), K);
  // The stride test has to come first, as a stride of 0 would make this a division by zero.
  if (N.size() % K != 0) return make_error_status(-9, fmt::runtime(ragged_points_message), N.size(), K);
  if (in.mirror) {
    if (in.swap_pairs.size() % 2 != 0) return make_error_status(-9, "{}", odd_pairs_message);
    if (in.group_size < 1) return make_error_status(-9, fmt::runtime(bad_group_message), in.group_size);
    const auto G = static_cast<std::uint64_t>(in.group_size);
    for (std::int32_t index : in.swap_pairs) {
      if (index < 0 || static_cast<std::uint64_t>(index) >= G) {
        return make_error_status(-9, fmt::runtime(bad_swap_message), index, G);
      }
    }
    double W = 1;
    if (!in.input_normalised) {
      if (has_region) {
        W = B[2];
      } else if (A.size() >= 2) {
        W = A[1];
      } else {
        return make_error_status(-9, "{}", no_mirror_width_message);
      }
    }
    // G stays below 2^31 and K below 2^32, so the 64-bit product cannot overflow.
    const std::uint64_t group_values = G * K;
    for (std::uint64_t start = 0; start < N.size(); start += group_values) {
      // A last group that ends early mirrors and exchanges only the records it holds.
      const std::uint64_t records = std::min<std::uint64_t>(G, (N.size() - start) / K);
      for (std::uint64_t r = 0; r < records; ++r) N[start + r * K] = W - N[start + r * K];
      for (std::size_t p = 0; p + 1 < in.swap_pairs.size(); p += 2) {
        const auto first = static_cast<std::uint64_t>(in.swap_pairs[p]);
        const auto second = static_cast<std::uint64_t>(in.swap_pairs[p + 1]);
        // With 20 records in groups of 17 the last group holds 3: the pair 1, 2 is still handled,
        // while 5, 6 is skipped because it would reach past the points.
        if (first >= records || second >= records) continue;
        std::swap(N[start + K * first], N[start + K * second]);
      }
    }
    if (unit_log_min_level() <= 1) log_at(1, remapping_tag, "mirrored points {}", joined(N));
  }

  // A region without a source size was refused above, so A has both values here. A region 400 wide
  // in a source 2000 wide scales x by 0.2; pixel output then multiplies by 2000, a net factor of
  // 400.
  if (has_region) {
    sx = sx * B[2] / A[1];
    sy = sy * B[3] / A[0];
  }
  if (!in.output_normalised) {
    ox *= A[1];
    sx *= A[1];
    oy *= A[0];
    sy *= A[0];
  }
  if (unit_log_min_level() <= 0) log_at(0, {}, "ox {} sx {} oy {} sy {}", ox, sx, oy, sy);

  // Values after x and y pass through unchanged.
  for (std::size_t i = 0; i < N.size(); i += K) {
    result[i] = sx * N[i] + ox;
    result[i + 1] = sy * N[i + 1] + oy;
    for (std::size_t k = 2; k < K; ++k) result[i + k] = N[i + k];
  }
  if (transform) *transform = {sx, sy, ox, oy};
  return 0;
}

}  // namespace inferium::units
