#ifndef INFERIUM_UNITS_HOST_OBJECT_TRACKING_PATCH_TRACKER_API_H
#define INFERIUM_UNITS_HOST_OBJECT_TRACKING_PATCH_TRACKER_API_H
/* The patch tracker that the object-tracking unit gives every tracked object: it is created from
 * the object's grey tile and then follows the tile through the grey image of each frame, inside a
 * search window. The tracker lives in a library of its own, which the engine library links.
 *
 * Images are 8-bit grey. Every image is given with its row step in bytes, so a sub-image of a larger
 * image (a cropped region) is read correctly; a row step of 0 means rows lie width bytes apart.
 * Windows and results are in coordinates normalised to the image (0 to 1). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct inferium_patch_tracker inferium_patch_tracker;

/* Creates a tracker from a square tile of tile_side x tile_side grey pixels. The scales give the
 * tile's size in the image: the object spans 16 / scale_x by 16 / scale_y image pixels.
 * parameter: the least normalised correlation, in hundredths, that keeps the object (1 to 100;
 * any other value uses 50). mode 0 keeps the creation tile as the template; mode 1 replaces the
 * template by the patch found in each frame. Null for a missing tile or a side below 1. */
inferium_patch_tracker* inferium_patch_tracker_create(const uint8_t* tile, int32_t tile_side,
                                                      int64_t tile_row_step, double scale_x, double scale_y,
                                                      int32_t parameter, int32_t mode);

/* Looks for the object inside window {x, y, width, height} of the image and writes result
 * {offset x, offset y, x, y, width, height}: the box found and its shift since the first update.
 * Returns 0 when the object was found, 1 when it is lost (the result then holds zeros) and a
 * negative value for a call with a missing tracker, image or result. */
int32_t inferium_patch_tracker_update(inferium_patch_tracker* tracker, const uint8_t* image, int32_t width,
                                      int32_t height, int64_t row_step, const double window[4],
                                      double result[6]);

/* 1 once the object is lost (it stays lost), else 0. */
int32_t inferium_patch_tracker_lost(const inferium_patch_tracker* tracker);

void inferium_patch_tracker_destroy(inferium_patch_tracker* tracker);

#ifdef __cplusplus
}
#endif

#endif
