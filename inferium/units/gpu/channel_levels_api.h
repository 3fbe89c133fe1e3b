#pragma once
/* The channel level engine: per-channel levels that follow measurements from run to run, and the
 * tables that a levels kernel reads (a breakpoint array, a slope array and a 128-entry curve).
 * Plain C functions: the engine is a library of its own (platform/outside/channel_levels), which a
 * unit links or loads by name and finds the functions in with dlsym.
 *
 * An engine has up to 32 channels. Each update moves one channel's level toward a measured level
 * (update_a, in 0 to 4095) with a weight that grows with update_b (in 1/256, at most 256) and the
 * channel's response; a channel whose level came within the parameters' window of the measurement
 * is held (its flag set) and stays put until a measurement leaves the hold band again. The tables
 * are built from the levels set last when the engine executes. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHANNEL_LEVELS_API __attribute__((visibility("default")))

#define CHANNEL_LEVELS_MAX_CHANNELS 32
#define CHANNEL_LEVELS_CURVE_ENTRIES 128

/* Status codes of the engine's operations. */
#define CHANNEL_LEVELS_OK 0
#define CHANNEL_LEVELS_INVALID_ARGUMENT (-1)

/* The engine's parameter block: 16 response bytes, the hold window, two switches and 16 curve
 * bytes. */
typedef struct channel_levels_parameters {
  /* Weight of an update for channel i, from response[i % 16], in 1/256; 0 counts as 256. */
  uint8_t response[16];
  /* A channel is held once its level is within `window` of the measurement, and released when a
   * measurement lies more than 4 * window away. 0 disables holding. */
  int32_t window;
  /* Non-zero: hold settled channels (as above); zero: never set the flag. */
  uint8_t hold_settled;
  /* Non-zero: the breakpoints are made non-decreasing before the slopes are taken. */
  uint8_t monotonic;
  /* Lift of the curve between breakpoints, in 1/256 of the segment's rise, per group of 8 curve
   * entries (0: straight segments). */
  uint8_t curve_lift[16];
} channel_levels_parameters;

typedef struct channel_level_engine channel_level_engine;

/* A new engine with 1 to 32 channels, all levels 0 and no flag set; null for a bad count or block. */
CHANNEL_LEVELS_API channel_level_engine* channel_levels_create(int32_t channel_count,
                                                               const channel_levels_parameters* parameters);
CHANNEL_LEVELS_API void channel_levels_destroy(channel_level_engine* engine);

/* Keeps the device's four handles (the host engine computes on the host and only records them). */
CHANNEL_LEVELS_API int32_t channel_levels_bind(channel_level_engine* engine, const uint64_t handles[4]);
CHANNEL_LEVELS_API int32_t channel_levels_bound_handles(const channel_level_engine* engine,
                                                        uint64_t handles[4]);

/* Moves channel `channel` toward update_a; *flag is the channel's hold flag, read and written.
 * update_b <= 0 leaves the level alone. The channel's new level is in the result table. */
CHANNEL_LEVELS_API int32_t channel_levels_update_channel(channel_level_engine* engine, int32_t channel,
                                                         int32_t update_a, int32_t update_b, int32_t* flag);
/* The 32-entry result table (entries past the channel count stay 0). */
CHANNEL_LEVELS_API const int32_t* channel_levels_results(const channel_level_engine* engine);

/* Sets the levels the next execute builds its tables from; count must equal the channel count. */
CHANNEL_LEVELS_API int32_t channel_levels_set_levels(channel_level_engine* engine, const int32_t* levels,
                                                     int32_t count);
/* Mode 0 builds the tables from the levels set last; other modes are refused. */
CHANNEL_LEVELS_API int32_t channel_levels_execute(channel_level_engine* engine, int32_t mode);

/* The tables: count c, the c breakpoints (levels clamped to 0 to 4095), the c slopes (the rise to
 * the next breakpoint in 1/16 per curve step; 0 for the last) and the address of the 128 curve
 * values (the curve passes through the breakpoints, 128 / c entries per channel). */
CHANNEL_LEVELS_API int32_t channel_levels_count(const channel_level_engine* engine);
CHANNEL_LEVELS_API const int32_t* channel_levels_breakpoints(const channel_level_engine* engine);
CHANNEL_LEVELS_API const int32_t* channel_levels_slopes(const channel_level_engine* engine);
CHANNEL_LEVELS_API uint64_t channel_levels_curve_address(const channel_level_engine* engine);

#ifdef __cplusplus
}
#endif
