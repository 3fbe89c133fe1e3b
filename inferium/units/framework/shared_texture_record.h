#ifndef INFERIUM_UNITS_FRAMEWORK_SHARED_TEXTURE_RECORD_H
#define INFERIUM_UNITS_FRAMEWORK_SHARED_TEXTURE_RECORD_H
/* The record behind a host shared texture handle, as another API of the host (the host Level Zero
 * runtime importing an image) reads it: a plain C layout, so that the reader needs neither the
 * Direct3D 11 declarations nor their implementation. The Direct3D 11 host layer makes the handle
 * point at this record; it stays valid until the handle is closed, and the memory it names lives as
 * long as the texture. Rows are row_pitch bytes apart; an NV12 texture has height rows of luma and
 * height / 2 rows of interleaved chroma after them. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INFERIUM_SHARED_TEXTURE_MAGIC 0x44334854u /* "TH3D" */

typedef struct inferium_shared_texture {
  uint32_t magic;
  uint32_t format; /* the texture's DXGI format number */
  uint32_t width;
  uint32_t height;
  uint64_t row_pitch;
  uint64_t byte_size;
  void* data;
} inferium_shared_texture;

/* The record a handle points at; null when the handle is not a host shared texture handle. */
static inline const inferium_shared_texture* inferium_shared_texture_from_handle(const void* handle) {
  const inferium_shared_texture* record = (const inferium_shared_texture*)handle;
  return record != 0 && record->magic == INFERIUM_SHARED_TEXTURE_MAGIC ? record : 0;
}

/* The host Direct3D 11 layer exports a function of this name and type that closes a shared texture
 * handle (0 when it was open; the record is gone afterwards). Other host code finds it in the loaded
 * layer by name, as a platform handle would be closed by the platform. */
#define INFERIUM_CLOSE_SHARED_TEXTURE_NAME "inferium_d3d11_close_shared_handle"
typedef int (*inferium_close_shared_texture_fn)(void* handle);

#ifdef __cplusplus
}
#endif

#endif
