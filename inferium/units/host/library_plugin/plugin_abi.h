#ifndef INFERIUM_UNITS_HOST_LIBRARY_PLUGIN_PLUGIN_ABI_H
#define INFERIUM_UNITS_HOST_LIBRARY_PLUGIN_PLUGIN_ABI_H
/* The binary interface between the library plug-in unit and a processing plug-in library.
 *
 * A plug-in library exports two C entry points:
 *   inferium_plugin_instance* inferium_plugin_create(void);
 *   void inferium_plugin_destroy(inferium_plugin_instance*);
 * The instance hands out interfaces by name (get_interface). The unit asks for the four interfaces
 * named below, passes one configuration text at set-up, and for every frame: a parameter, the
 * descriptions of the input and the output frame, then process. Every call that returns int32_t
 * answers 0 for success. Each object starts with a pointer to its operation table, so a plug-in
 * written in C or C++ can implement it. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INFERIUM_PLUGIN_CREATE_ENTRY "inferium_plugin_create"
#define INFERIUM_PLUGIN_DESTROY_ENTRY "inferium_plugin_destroy"

/* The names of the four interfaces. The configuration and parameter interfaces are named like the
 * unit's slots that feed them. */
#define INFERIUM_PLUGIN_INPUT_INTERFACE "plugin_input"
#define INFERIUM_PLUGIN_OUTPUT_INTERFACE "plugin_output"
#define INFERIUM_PLUGIN_CONFIG_INTERFACE "configure"
#define INFERIUM_PLUGIN_PARAMETER_INTERFACE "plugin_param"

/* Frame format 6: two bytes per pixel, rows of row_length pixels. */
#define INFERIUM_PLUGIN_FRAME_FORMAT 6

typedef struct inferium_plugin_frame_description {
  int32_t format;
  int32_t reserved0;
  int32_t reserved1;
  int32_t width;
  int32_t row_length;
  int32_t height;
  int32_t byte_size; /* width x height x 2 */
  int32_t reserved2;
  uint64_t byte_size_64; /* the same value */
  void* data;
  uint64_t reserved3;
} inferium_plugin_frame_description;

typedef struct inferium_plugin_instance inferium_plugin_instance;
typedef struct inferium_plugin_frame_port inferium_plugin_frame_port;
typedef struct inferium_plugin_config inferium_plugin_config;
typedef struct inferium_plugin_parameter inferium_plugin_parameter;

typedef struct inferium_plugin_instance_ops {
  /* The interface of that name, or null. */
  void* (*get_interface)(inferium_plugin_instance* self, const char* name);
  void (*reserved)(inferium_plugin_instance* self);
  int32_t (*process)(inferium_plugin_instance* self);
} inferium_plugin_instance_ops;

struct inferium_plugin_instance {
  const inferium_plugin_instance_ops* ops;
};

typedef struct inferium_plugin_frame_port_ops {
  int32_t (*set_frame)(inferium_plugin_frame_port* self, const inferium_plugin_frame_description* frame);
} inferium_plugin_frame_port_ops;

struct inferium_plugin_frame_port {
  const inferium_plugin_frame_port_ops* ops;
};

typedef struct inferium_plugin_config_ops {
  void (*reserved)(inferium_plugin_config* self);
  void (*configure)(inferium_plugin_config* self, const char* text);
} inferium_plugin_config_ops;

struct inferium_plugin_config {
  const inferium_plugin_config_ops* ops;
};

typedef struct inferium_plugin_parameter_ops {
  void (*reserved0)(inferium_plugin_parameter* self);
  void (*reserved1)(inferium_plugin_parameter* self);
  int32_t (*set_parameter)(inferium_plugin_parameter* self, double value);
} inferium_plugin_parameter_ops;

struct inferium_plugin_parameter {
  const inferium_plugin_parameter_ops* ops;
};

typedef inferium_plugin_instance* (*inferium_plugin_create_fn)(void);
typedef void (*inferium_plugin_destroy_fn)(inferium_plugin_instance* instance);

#ifdef __cplusplus
}
#endif

#endif
