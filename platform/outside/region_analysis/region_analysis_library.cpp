// The region-analysis library. Every entry point checks its handle against the set of live stage
// objects and its image against the image's own size before it reads a sample, so that a caller's
// mistake is a result code, never a read outside the image.

#include "platform/outside/region_analysis/region_analysis_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace {

// Zero is success and each failure is negative, so callers inside the file test a code simply by
// its truth value. The stage calls take an injected code first, then check handle and pointers,
// then the image, then the rectangle or box, so the first failed check decides the code and the
// result is left untouched.
constexpr int32_t ok = 0;
constexpr int32_t bad_handle = -1;
constexpr int32_t bad_image = -2;
constexpr int32_t empty_rectangle = -3;
constexpr int32_t bad_angle = -4;
constexpr int32_t empty_box = -5;
constexpr int32_t no_memory = -9;

// Callers pass these structs by pointer across the C interface, so a change to a field that alters
// a size stops the build here.
static_assert(sizeof(region_analysis_image) == 32);
static_assert(sizeof(region_analysis_rect) == 16);
static_assert(sizeof(region_analysis_stage1_result) == 20);
static_assert(sizeof(region_analysis_stage2_result) == 16);
static_assert(sizeof(region_analysis_stage3_result) == 8);
static_assert(sizeof(region_analysis_stage4_result) == 12);
static_assert(sizeof(region_analysis_configuration) == 72);

// What a handle points to; the stage number lets one handle type serve four stages without a
// handle of one being accepted by another.
struct stage_object {
  int32_t stage;
  region_analysis_configuration configuration;
};

// Guards live_objects; an address is in the set from the end of create until destroy removes it.
std::mutex live_mutex;
std::set<const void*> live_objects;

// An injected code per stage and the number of calls still to pass before it is returned.
std::mutex injection_mutex;
// Indexed directly by stage 1 to 4, so slot 0 stays unused; a code of 0 means nothing is pending.
int32_t injected[5] = {};
int32_t injected_after[5] = {};

// Counts down and fires once: with code -5 and two calls to pass, the first two calls get 0, the
// third gets -5 and clears it, and the fourth runs normally. Calls that go on to fail their own
// checks count too.
int32_t take_injected(int32_t stage) {
  std::lock_guard<std::mutex> lock(injection_mutex);
  if (injected[stage] == 0) return 0;
  if (injected_after[stage] > 0) {
    --injected_after[stage];
    return 0;
  }
  const int32_t code = injected[stage];
  injected[stage] = 0;
  return code;
}

// Nulls the caller's handle before allocating, so a failed allocation leaves null there. The
// configuration is copied, so the caller may change or release its own afterwards.
int32_t create(int32_t stage, const region_analysis_configuration* configuration, void** handle) {
  if (!handle) return bad_handle;
  *handle = nullptr;
  auto* object = new (std::nothrow) stage_object{stage, {}};
  if (!object) return no_memory;
  if (configuration) {
    object->configuration = *configuration;
  } else {
    region_analysis_configuration_defaults(&object->configuration);
  }
  // Registered only once fully filled in, so no other thread can find a half-built object.
  std::lock_guard<std::mutex> lock(live_mutex);
  live_objects.insert(object);
  *handle = object;
  return ok;
}

// The address is looked up before it is dereferenced, so a null, foreign or already destroyed
// handle is only compared, not read.
const stage_object* find(const void* handle, int32_t stage) {
  std::lock_guard<std::mutex> lock(live_mutex);
  if (!live_objects.count(handle)) return nullptr;
  const auto* object = static_cast<const stage_object*>(handle);
  return object->stage == stage ? object : nullptr;
}

int32_t destroy(void* handle, int32_t stage) {
  {
    // Lookup and removal share one lock, so of two threads destroying the same handle one deletes
    // it and the other gets bad_handle.
    std::lock_guard<std::mutex> lock(live_mutex);
    auto it = live_objects.find(handle);
    if (it == live_objects.end() || static_cast<const stage_object*>(handle)->stage != stage)
      return bad_handle;
    live_objects.erase(it);
  }
  delete static_cast<stage_object*>(handle);
  return ok;
}

// Expects a non-null image. Every row must have its full stride, the last one included: 10 rows of
// stride 128 need 1280 bytes. The product is taken in 64 bits, since 65536 rows of stride 65536
// would wrap to 0 in 32. Zero height passes here and is refused later by clip.
bool readable(const region_analysis_image* image) {
  if (!image->data || image->row_stride < image->width) return false;
  return static_cast<uint64_t>(image->height) * image->row_stride <= image->byte_size;
}

// One byte per sample, with no bounds check: coordinates must come from a clipped box of a
// readable image. With stride 128, (3, 2) is byte 259.
uint8_t sample(const region_analysis_image* image, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(
      image->data)[static_cast<std::size_t>(y) * image->row_stride + static_cast<std::size_t>(x)];
}

// The box clipped to the image; false when nothing of it is left.
bool clip(const region_analysis_image* image, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  // Right and bottom are exclusive: in an image 100 wide, -5 to 130 becomes 0 to 100. The edges
  // are changed even when false is returned.
  left = std::max(left, 0);
  top = std::max(top, 0);
  // Compared in 64 bits; the smaller value never exceeds the old edge, so it fits back into 32.
  right = std::min<int64_t>(right, image->width);
  bottom = std::min<int64_t>(bottom, image->height);
  return left < right && top < bottom;
}

// The common checks of stages 2 to 4: handle, pointers, image and a box that is not empty.
int32_t box_of(const void* handle, int32_t stage, const region_analysis_image* image,
               const region_analysis_stage1_result* box, const int32_t* far_corner, const void* result,
               int32_t (&out)[4]) {
  if (!find(handle, stage) || !image || !box || !far_corner || !result) return bad_handle;
  if (!readable(image)) return bad_image;
  // Only the near corner comes from the box; the exclusive right and bottom come from far_corner,
  // and the box's own are not read.
  out[0] = box->left;
  out[1] = box->top;
  out[2] = far_corner[0];
  out[3] = far_corner[1];
  if (!clip(image, out[0], out[1], out[2], out[3])) return empty_box;
  return ok;
}

}  // namespace

extern "C" {

// Zeroes the whole struct first, so fields not set below hold 0. Also fills in stage 4 objects,
// which are created without a configuration.
int32_t region_analysis_configuration_defaults(region_analysis_configuration* configuration) {
  if (!configuration) return bad_handle;
  std::memset(configuration, 0, sizeof(*configuration));
  configuration->size = sizeof(*configuration);
  configuration->level = 128;
  configuration->max_angle = 360;
  return ok;
}

int32_t region_analysis_stage4_create(void** handle) { return create(4, nullptr, handle); }
// A null configuration is refused here, before create could replace it with the defaults; the
// caller's handle is then not written.
int32_t region_analysis_stage2_create(const region_analysis_configuration* configuration, void** handle) {
  return configuration ? create(2, configuration, handle) : bad_handle;
}
int32_t region_analysis_stage3_create(const region_analysis_configuration* configuration, void** handle) {
  return configuration ? create(3, configuration, handle) : bad_handle;
}
int32_t region_analysis_stage1_create(const region_analysis_configuration* configuration, void** handle) {
  return configuration ? create(1, configuration, handle) : bad_handle;
}

int32_t region_analysis_stage1(void* handle, const region_analysis_image* image,
                               const region_analysis_rect* rect, int32_t angle,
                               region_analysis_stage1_result* result) {
  if (int32_t code = take_injected(1)) return code;
  const stage_object* object = find(handle, 1);
  if (!object || !image || !rect || !result) return bad_handle;
  if (!readable(image)) return bad_image;
  // Both limits are inclusive: with the default of 360, -360 and 360 pass and 361 does not.
  if (angle > object->configuration.max_angle || angle < -object->configuration.max_angle) return bad_angle;
  int32_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
  if (!clip(image, left, top, right, bottom)) return empty_rectangle;
  // Starts inside out, so the first hit sets all four edges: a lone hit at (5, 7) gives 5, 7, 6, 8
  // with count 1.
  int32_t found_left = right, found_top = bottom, found_right = left, found_bottom = top, count = 0;
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      if (sample(image, x, y) < object->configuration.level) continue;
      ++count;
      found_left = std::min(found_left, x);
      found_top = std::min(found_top, y);
      found_right = std::max(found_right, x + 1);
      found_bottom = std::max(found_bottom, y + 1);
    }
  }
  // With no sample at the level, the clipped rectangle itself is returned with count 0, which is
  // still success and still a box that is not empty.
  if (count == 0) {
    *result = {left, top, right, bottom, 0};
  } else {
    *result = {found_left, found_top, found_right, found_bottom, count};
  }
  return ok;
}

int32_t region_analysis_stage2(void* handle, const region_analysis_image* image,
                               const region_analysis_stage1_result* box, const int32_t* far_corner,
                               region_analysis_stage2_result* result) {
  if (int32_t code = take_injected(2)) return code;
  int32_t b[4];
  if (int32_t code = box_of(handle, 2, image, box, far_corner, result, b)) return code;
  int32_t lowest = 255, highest = 0;
  // 64 bits, as about 8.4 million samples of 255 would overflow a 32-bit sum.
  int64_t sum = 0;
  for (int32_t y = b[1]; y < b[3]; ++y) {
    for (int32_t x = b[0]; x < b[2]; ++x) {
      const int32_t value = sample(image, x, y);
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
      sum += value;
    }
  }
  // At least 1, because box_of refuses empty boxes, so the division is defined. The mean drops its
  // fraction: 10 and 11 give 10.
  const int64_t samples = static_cast<int64_t>(b[2] - b[0]) * (b[3] - b[1]);
  *result = {lowest, highest, static_cast<int32_t>(sum / samples), static_cast<int32_t>(samples)};
  return ok;
}

int32_t region_analysis_stage3(void* handle, const region_analysis_image* image,
                               const region_analysis_stage1_result* box, const int32_t* far_corner,
                               region_analysis_stage3_result* result) {
  if (int32_t code = take_injected(3)) return code;
  int32_t b[4];
  if (int32_t code = box_of(handle, 3, image, box, far_corner, result, b)) return code;
  // Coordinates weighted by sample value, in image coordinates rather than relative to the box.
  // Values 10 at x 4 and 30 at x 5 give 190 / 40, truncated to 4.
  int64_t sum = 0, sum_x = 0, sum_y = 0;
  for (int32_t y = b[1]; y < b[3]; ++y) {
    for (int32_t x = b[0]; x < b[2]; ++x) {
      const int64_t value = sample(image, x, y);
      sum += value;
      sum_x += value * x;
      sum_y += value * y;
    }
  }
  // A box of zeros has its centre of mass at its geometric centre.
  if (sum == 0) {
    *result = {(b[0] + b[2] - 1) / 2, (b[1] + b[3] - 1) / 2};
  } else {
    *result = {static_cast<int32_t>(sum_x / sum), static_cast<int32_t>(sum_y / sum)};
  }
  return ok;
}

int32_t region_analysis_stage4(void* handle, const region_analysis_image* image,
                               const region_analysis_stage1_result* box, const int32_t* far_corner,
                               double level, region_analysis_stage4_result* result) {
  if (int32_t code = take_injected(4)) return code;
  int32_t b[4];
  if (int32_t code = box_of(handle, 4, image, box, far_corner, result, b)) return code;
  int32_t count = 0;
  int64_t sum = 0;
  for (int32_t y = b[1]; y < b[3]; ++y) {
    for (int32_t x = b[0]; x < b[2]; ++x) {
      const int32_t value = sample(image, x, y);
      sum += value;
      // The level comes from the call, not the stored configuration, and is inclusive; a NaN level
      // counts nothing.
      if (static_cast<double>(value) >= level) ++count;
    }
  }
  // For samples 0, 51, 204 and 255 with level 200, the count is 2, the share 0.5 and the mean
  // scaled to 0 to 1 is 510 / 4 / 255 = 0.5.
  const int64_t samples = static_cast<int64_t>(b[2] - b[0]) * (b[3] - b[1]);
  *result = {count, static_cast<float>(static_cast<double>(count) / static_cast<double>(samples)),
             static_cast<float>(static_cast<double>(sum) / static_cast<double>(samples) / 255.0)};
  return ok;
}

int32_t region_analysis_stage1_destroy(void* handle) { return destroy(handle, 1); }
int32_t region_analysis_stage2_destroy(void* handle) { return destroy(handle, 2); }
int32_t region_analysis_stage3_destroy(void* handle) { return destroy(handle, 3); }
int32_t region_analysis_stage4_destroy(void* handle) { return destroy(handle, 4); }

// Replaces whatever was pending for the stage; code 0 cancels it. A stage outside 1 to 4 is
// ignored, which keeps the index inside the arrays.
void region_analysis_inject_result(int32_t stage, int32_t code, int32_t calls_before) {
  if (stage < 1 || stage > 4) return;
  std::lock_guard<std::mutex> lock(injection_mutex);
  injected[stage] = code;
  injected_after[stage] = calls_before > 0 ? calls_before : 0;
}

}  // extern "C"
