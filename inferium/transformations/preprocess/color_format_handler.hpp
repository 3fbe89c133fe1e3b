#pragma once
// Colour formats of preprocessed inputs and the handlers that answer, for one format, how many
// planes the input has, which layout the format implies and what shape each plane has for a
// given model input shape.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/layout.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::graph {

// Codes of the colour formats of input data; 0 when none is set.
enum class color_format : std::uint32_t {
  undefined = 0,
  nv12_single_plane = 1,  // 4:2:0, luma rows then interleaved chroma rows in one plane
  nv12_two_planes = 2,    // 4:2:0, a luma plane and an interleaved chroma plane
  i420_single_plane = 3,  // 4:2:0, luma rows then the two chroma planes' rows in one plane
  i420_three_planes = 4,  // 4:2:0, a luma plane and two chroma planes
  rgb = 5,
  bgr = 6,
  gray = 7,
  rgbx = 8,  // RGB with a fourth channel that is dropped
  bgrx = 9,  // BGR with a fourth channel that is dropped
};

inline constexpr std::uint32_t color_format_code(color_format f) { return static_cast<std::uint32_t>(f); }

// The name of a colour-format code; every code outside 1 to 9 has the same unknown-format name.
std::string color_format_name(std::uint32_t code);
inline std::string color_format_name(color_format f) { return color_format_name(color_format_code(f)); }

class color_format_handler {
 public:
  explicit color_format_handler(std::uint32_t code) : code_(code) {}
  virtual ~color_format_handler() = default;
  color_format_handler(const color_format_handler&) = delete;
  color_format_handler& operator=(const color_format_handler&) = delete;

  std::uint32_t code() const { return code_; }
  virtual std::uint64_t plane_count() const = 0;
  // The layout that data of this format has; the default layout when the format implies none.
  virtual core::layout format_layout() const = 0;
  // The shape of plane `plane` for a model input of shape `model_shape` in `model_layout`; a plane
  // index not below the plane count is a check failure.
  virtual core::partial_shape plane_shape(std::uint64_t plane, const core::partial_shape& model_shape,
                                          const core::layout& model_layout) const = 0;

 protected:
  // The check shared by every handler's plane_shape.
  void check_plane(std::uint64_t plane) const;

 private:
  std::uint32_t code_;
};

// The fixed layout of the luma-chroma and four-channel handlers: rank 4 with height, width and
// channels at indices 1, 2 and 3.
inline constexpr const char* color_plane_layout_text = "NHWC";

// A handler for every code: 1 and 3 one packed plane, 2 two planes, 4 three planes, 5 and 6 three
// interleaved channels, 7 one channel, 8 and 9 four channels, any other code one plane of the
// model's own shape.
std::unique_ptr<color_format_handler> make_color_format_handler(std::uint32_t code);

}  // namespace inferium::graph
