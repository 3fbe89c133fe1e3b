#pragma once
// Frame storage of the host support library (storage kind 2): the host Direct3D 11 device of the
// process and, per port in device storage, a texture laid over the port's own memory, so that a
// unit reaches the frame as a texture without a copy.

#include <cstdint>
#include <memory>

#include "inferium/units/framework/d3d11_interfaces.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/export.hpp"

namespace inferium::unit_support {

// The process's host Direct3D 11 device, made on first use; null when it cannot be made. The
// support library keeps its reference until the process ends.
INFERIUM_UNITS_HOST_API units::d3d11::ID3D11Device* host_d3d11_device();

// The handles of the frame storage device (kind 2): the first is the host Direct3D 11 device; -8
// when it cannot be made.
units::unit_result_value<units::gpu_device_handle_set> frame_storage_handles();

// The texture over a port's memory, for its current shape and pixel format: made on the first
// request and again after the shape, format or memory changed. The support library keeps the
// reference while the port lives. Statuses: -8 for a gone port or no device, -6 for a pixel format
// without a texture format, -7 when the shape has not two extents or the memory is too small for
// the texture.
units::unit_result_value<void*> texture_of_port(const std::weak_ptr<units::unit_port>& port);

// The texture format of a pixel-format code; unknown for codes without one.
units::d3d11::dxgi_format texture_format_of(std::int32_t pixel_format);

}  // namespace inferium::unit_support
