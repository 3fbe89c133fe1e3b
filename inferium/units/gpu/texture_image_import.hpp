#pragma once
// Imports a Direct3D 11 texture into Level Zero as an image through a shared NT handle: the texture
// must have been made with both shared flags and be at least as large as the image described; the
// handle is closed once the image is made (the image keeps using the texture's memory).

#include <level_zero/ze_api.h>

#include "inferium/units/framework/d3d11_interfaces.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

// The texture's description lacks a shared flag.
inline constexpr std::string_view texture_not_shared_text = "the texture lacks its NT sharing flags.";
static_assert(texture_not_shared_text.size() == 39);

// Statuses: -6 for a texture that is not a 2-D texture, lacks the shared flags, is smaller than the
// description or gives no shared handle; otherwise the image creation's result as a unit status.
// The description's flags become "kernel write" and an import of the handle is chained to it for
// the call. `out` is null on every failure.
unit_run_status import_texture_as_image(ze_context_handle_t context, ze_device_handle_t device,
                                        d3d11::IUnknown* texture, ze_image_desc_t desc,
                                        ze_image_handle_t* out);

// Views of the two planes of a two-plane image described by `desc`: plane 0 (luma, the described
// size) and plane 1 (interleaved chroma, half the size each way), with samples of `bits` (8 or 16)
// bits. On failure neither view is left made; the caller destroys the views with zeImageDestroy.
unit_run_status create_plane_images(ze_context_handle_t context, ze_device_handle_t device,
                                    ze_image_handle_t image, const ze_image_desc_t& desc,
                                    ze_image_handle_t* plane0, ze_image_handle_t* plane1, std::int32_t bits);

}  // namespace inferium::units
