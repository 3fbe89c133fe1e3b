#pragma once
// The host Level Zero runtime's own declarations: the driver version it reports by default and
// the test-only control functions. What the back-end shares with the runtime is in
// inferium/level_zero/level_zero_extensions.h.

#include <level_zero/ze_api.h>
#include <stdint.h>

#include "inferium/level_zero/level_zero_extensions.h"

#ifdef __cplusplus
extern "C" {
#endif

// Driver version the host driver reports by default (above the versions that lack features).
#define ZE_HOST_DRIVER_VERSION 2700u

// ---------------------------------------------------------------------------------------------
// Test-only control of the host runtime. Not part of any driver interface.

// Makes `entry_point` return `result` on its `call`-th call from now (1 is the next call), once.
// Extension entries are named by their table member (for example "pfnSetWorkloadType").
ZE_APIEXPORT void zeHostInjectFault(const char* entry_point, uint32_t call, ze_result_t result);
// Removes every armed fault.
ZE_APIEXPORT void zeHostClearFaults(void);
// Number of calls `entry_point` has received since the process started.
ZE_APIEXPORT uint64_t zeHostCallCount(const char* entry_point);

// What the host driver reports about itself; zeHostConfigureDriver(NULL) restores the defaults.
typedef struct _ze_host_driver_config_t {
  ze_api_version_t api_version;     // default 1.11
  uint32_t driver_version;          // default ZE_HOST_DRIVER_VERSION
  uint32_t foreign_drivers_before;  // drivers with another identity listed ahead of the host driver
  const ze_driver_extension_properties_t* extensions;  // null keeps the default list
  uint32_t extension_count;
} ze_host_driver_config_t;
ZE_APIEXPORT void zeHostConfigureDriver(const ze_host_driver_config_t* config);

// ---------------------------------------------------------------------------------------------
// Host kernels. Every work-group of a host kernel covers one tile of the frame it writes; this
// gives the tile's width and height in pixels (each at least 1).
ZE_APIEXPORT ze_result_t zeHostKernelGetTileSize(ze_kernel_handle_t hKernel, uint32_t* pTileWidth,
                                                 uint32_t* pTileHeight);

// ---------------------------------------------------------------------------------------------
// Host memory that the runtime did not allocate but that host kernels are given by address (the
// memory of the units' frames). A device knows the extent of the images it holds; this tells the
// runtime the extent of such memory, so that a kernel covering it in whole tiles knows where its
// last, partial tile ends: `rows` rows of `width` elements of `element_size` bytes, `row_pitch`
// bytes apart. Describing a described address again replaces its description.
ZE_APIEXPORT void zeHostDescribeMemory(const void* address, uint64_t rows, uint64_t width,
                                       uint32_t element_size, uint64_t row_pitch);
// Forgets the description of `address` (its memory is about to go or move).
ZE_APIEXPORT void zeHostForgetMemory(const void* address);

#ifdef __cplusplus
}  // extern "C"
#endif
