#pragma once
/* The region-analysis library: four analysis stages over rectangles of an image of 8-bit samples.
 *
 * Stage 1 finds the box of the samples at or above the configured level inside a rectangle and
 * counts them; stage 2 gives the lowest, highest and mean sample of that box and its sample count;
 * stage 3 its centre of mass (weighted by the samples); stage 4 counts the box's samples at or above
 * a level given per call, with that count's share of the box and the box's mean sample over 255.
 * Boxes are left, top, right, bottom with right and bottom exclusive.
 *
 * Result codes: 0 success; -1 a null or foreign handle or a null pointer; -2 an image the library
 * cannot read (a stride below the width, or fewer bytes than rows x stride); -3 an empty rectangle;
 * -4 an angle outside -360 to 360; -5 an empty box handed to stages 2 to 4; -9 no memory. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define REGION_ANALYSIS_API __attribute__((visibility("default")))
#else
#define REGION_ANALYSIS_API
#endif

typedef struct region_analysis_image {
  const void* data;
  uint32_t byte_size;
  uint32_t width;
  uint32_t height;
  uint32_t reserved0;
  uint32_t row_stride;
  uint32_t reserved1;
} region_analysis_image;

typedef struct region_analysis_rect {
  int32_t left, top, right, bottom;
} region_analysis_rect;

typedef struct region_analysis_stage1_result {
  int32_t left, top, right, bottom;
  int32_t count;
} region_analysis_stage1_result;

typedef struct region_analysis_stage2_result {
  int32_t lowest, highest, mean, samples;
} region_analysis_stage2_result;

typedef struct region_analysis_stage3_result {
  int32_t centre_x, centre_y;
} region_analysis_stage3_result;

typedef struct region_analysis_stage4_result {
  int32_t count;
  float share;
  float mean_level;
} region_analysis_stage4_result;

typedef struct region_analysis_configuration {
  uint32_t size;     /* 72 */
  int32_t level;     /* stage 1: samples at or above it are found; default 128 */
  int32_t max_angle; /* stage 1: angles beyond it in magnitude are refused; default 360 */
  int32_t reserved[15];
} region_analysis_configuration;

REGION_ANALYSIS_API int32_t
region_analysis_configuration_defaults(region_analysis_configuration* configuration);
REGION_ANALYSIS_API int32_t region_analysis_stage4_create(void** handle);
REGION_ANALYSIS_API int32_t region_analysis_stage2_create(const region_analysis_configuration* configuration,
                                                          void** handle);
REGION_ANALYSIS_API int32_t region_analysis_stage3_create(const region_analysis_configuration* configuration,
                                                          void** handle);
REGION_ANALYSIS_API int32_t region_analysis_stage1_create(const region_analysis_configuration* configuration,
                                                          void** handle);
REGION_ANALYSIS_API int32_t region_analysis_stage1(void* handle, const region_analysis_image* image,
                                                   const region_analysis_rect* rect, int32_t angle,
                                                   region_analysis_stage1_result* result);
/* Stages 2 to 4 take the box's near corner from the stage-1 result and its far corner from the
 * second pointer (the stage-1 result from its right field on). */
REGION_ANALYSIS_API int32_t region_analysis_stage2(void* handle, const region_analysis_image* image,
                                                   const region_analysis_stage1_result* box,
                                                   const int32_t* far_corner,
                                                   region_analysis_stage2_result* result);
REGION_ANALYSIS_API int32_t region_analysis_stage3(void* handle, const region_analysis_image* image,
                                                   const region_analysis_stage1_result* box,
                                                   const int32_t* far_corner,
                                                   region_analysis_stage3_result* result);
REGION_ANALYSIS_API int32_t region_analysis_stage4(void* handle, const region_analysis_image* image,
                                                   const region_analysis_stage1_result* box,
                                                   const int32_t* far_corner, double level,
                                                   region_analysis_stage4_result* result);
REGION_ANALYSIS_API int32_t region_analysis_stage1_destroy(void* handle);
REGION_ANALYSIS_API int32_t region_analysis_stage2_destroy(void* handle);
REGION_ANALYSIS_API int32_t region_analysis_stage3_destroy(void* handle);
REGION_ANALYSIS_API int32_t region_analysis_stage4_destroy(void* handle);

/* For tests: the call of the stage (1 to 4) after the next `calls_before` calls returns the code
 * instead of analysing (code 0 clears). */
REGION_ANALYSIS_API void region_analysis_inject_result(int32_t stage, int32_t code, int32_t calls_before);

#ifdef __cplusplus
}
#endif
