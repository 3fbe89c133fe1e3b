// The host's video-processor blit, with OpenCV: crop, bilinear scale, mirror and pixel-format
// conversion. Single-plane blits between equal formats stay in their format, NV12 to NV12 scales
// the luma and chroma planes apart, and every other pair goes through 8-bit BGRA.

#include "platform/d3d11/video_blit.hpp"

#include <algorithm>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace inferium::d3d11_host {
namespace {

int channels_of(dxgi_format format) {
  switch (format) {
    case dxgi_format::b8g8r8a8_unorm:
    case dxgi_format::r8g8b8a8_unorm:
      return 4;
    case dxgi_format::r8_unorm:
      return 1;
    default:
      return 0;
  }
}

bool surface_is_valid(const blit_surface& s) {
  if (s.data == nullptr || s.width == 0 || s.height == 0) return false;
  if (s.width > static_cast<std::uint32_t>(max_blit_extent) ||
      s.height > static_cast<std::uint32_t>(max_blit_extent))
    return false;
  if (s.format == dxgi_format::nv12) return s.width % 2 == 0 && s.height % 2 == 0 && s.row_pitch >= s.width;
  const int n = channels_of(s.format);
  return n != 0 && s.row_pitch >= std::uint64_t{s.width} * static_cast<std::uint64_t>(n);
}

cv::Mat single_plane(const blit_surface& s) {
  return cv::Mat(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC(channels_of(s.format)), s.data,
                 static_cast<std::size_t>(s.row_pitch));
}
cv::Mat luma_plane(const blit_surface& s) {
  return cv::Mat(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC1, s.data,
                 static_cast<std::size_t>(s.row_pitch));
}
cv::Mat chroma_plane(const blit_surface& s) {
  return cv::Mat(static_cast<int>(s.height / 2), static_cast<int>(s.width / 2), CV_8UC2,
                 s.data + s.row_pitch * s.height, static_cast<std::size_t>(s.row_pitch));
}

// A rectangle with its corners in 64 bits: the corners of a d3d11_rect span the whole 32-bit
// range, so their differences (and an even widening of them) do not fit an int.
struct wide_rect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;

  bool empty() const { return right <= left || bottom <= top; }
  std::int64_t width() const { return right - left; }
  std::int64_t height() const { return bottom - top; }
};

wide_rect widen(const d3d11_rect& r) { return {r.left, r.top, r.right, r.bottom}; }

wide_rect bounds_of(const blit_surface& s) {
  return {0, 0, static_cast<std::int64_t>(s.width), static_cast<std::int64_t>(s.height)};
}

// The common part of two rectangles; empty when they do not meet.
wide_rect intersect(const wide_rect& a, const wide_rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Widens a rectangle to even corners (NV12 pixels come in 2 x 2 blocks of chroma).
wide_rect widen_to_even(const wide_rect& r) {
  if (r.empty()) return r;
  return {r.left - (r.left & 1), r.top - (r.top & 1), r.right + (r.right & 1), r.bottom + (r.bottom & 1)};
}

// The rectangle as OpenCV's (x, y, width, height); an empty one as an empty rectangle. The caller
// passes only rectangles whose corners fit an int (inside a surface, or of a bounded extent near it).
cv::Rect to_cv(const wide_rect& r) {
  if (r.empty()) return {};
  return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.width()),
          static_cast<int>(r.height())};
}

// An NV12 region (even corners) as one contiguous NV12 image.
cv::Mat nv12_region(const blit_surface& s, const cv::Rect& r) {
  cv::Mat packed(r.height * 3 / 2, r.width, CV_8UC1);
  luma_plane(s)(r).copyTo(packed.rowRange(0, r.height));
  const cv::Rect c(r.x / 2, r.y / 2, r.width / 2, r.height / 2);
  cv::Mat chroma_rows = packed.rowRange(r.height, r.height * 3 / 2).reshape(2);
  chroma_plane(s)(c).copyTo(chroma_rows);
  return packed;
}

cv::Mat region_as_bgra(const blit_surface& s, const cv::Rect& r) {
  cv::Mat out;
  switch (s.format) {
    case dxgi_format::b8g8r8a8_unorm:
      out = single_plane(s)(r).clone();
      break;
    case dxgi_format::r8g8b8a8_unorm:
      cv::cvtColor(single_plane(s)(r), out, cv::COLOR_RGBA2BGRA);
      break;
    case dxgi_format::r8_unorm:
      cv::cvtColor(single_plane(s)(r), out, cv::COLOR_GRAY2BGRA);
      break;
    case dxgi_format::nv12:
      cv::cvtColor(nv12_region(s, r), out, cv::COLOR_YUV2BGRA_NV12);
      break;
    default:
      break;
  }
  return out;
}

// Writes `part`, a piece of an image in the output's own layout, at `at` of the output.
void write_single_plane(const cv::Mat& part, const blit_surface& s, const cv::Rect& at) {
  part.copyTo(single_plane(s)(at));
}

// Writes a BGRA image of at.size() at `at` of the output, converting to the output's format. For
// NV12 `at` has even corners.
void write_bgra(const cv::Mat& bgra, const blit_surface& s, const cv::Rect& at) {
  cv::Mat converted;
  switch (s.format) {
    case dxgi_format::b8g8r8a8_unorm:
      write_single_plane(bgra, s, at);
      return;
    case dxgi_format::r8g8b8a8_unorm:
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2RGBA);
      write_single_plane(converted, s, at);
      return;
    case dxgi_format::r8_unorm:
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2GRAY);
      write_single_plane(converted, s, at);
      return;
    case dxgi_format::nv12: {
      // I420 holds the luma rows, then the U plane and the V plane, each a quarter of the luma.
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2YUV_I420);
      converted.rowRange(0, at.height).copyTo(luma_plane(s)(at));
      const int cw = at.width / 2, ch = at.height / 2;
      const std::uint8_t* u = converted.ptr<std::uint8_t>(at.height);
      const std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
      cv::Mat chroma = chroma_plane(s)(cv::Rect(at.x / 2, at.y / 2, cw, ch));
      for (int y = 0; y < ch; ++y) {
        auto* row = chroma.ptr<cv::Vec2b>(y);
        for (int x = 0; x < cw; ++x) row[x] = cv::Vec2b(u[y * cw + x], v[y * cw + x]);
      }
      return;
    }
    default:
      return;
  }
}

cv::Mat scale_and_mirror(const cv::Mat& in, cv::Size size, const blit_settings& settings) {
  cv::Mat scaled;
  if (in.size() == size)
    scaled = in;
  else
    cv::resize(in, scaled, size, 0, 0, cv::INTER_LINEAR);
  if (settings.flip_horizontal || settings.flip_vertical) {
    const int code = settings.flip_horizontal && settings.flip_vertical ? -1
                     : settings.flip_horizontal                         ? 1
                                                                        : 0;
    cv::Mat flipped;
    cv::flip(scaled, flipped, code);
    return flipped;
  }
  return scaled;
}

d3d11_result blit_checked(const blit_surface& input, const blit_surface& output,
                          const blit_settings& settings) {
  const bool nv12_in = input.format == dxgi_format::nv12;
  const bool nv12_out = output.format == dxgi_format::nv12;

  // The rectangles are clipped and measured in 64 bits; only what lies inside a surface (or a
  // destination of at most max_blit_extent a side) reaches OpenCV's int rectangles.
  wide_rect wide_source = settings.source ? widen(*settings.source) : bounds_of(input);
  if (nv12_in) wide_source = widen_to_even(wide_source);
  wide_source = intersect(wide_source, bounds_of(input));
  wide_rect wide_dest = settings.dest ? widen(*settings.dest) : bounds_of(output);
  if (nv12_out) wide_dest = widen_to_even(wide_dest);
  if (wide_source.empty() || wide_dest.empty()) return d3d11_ok;
  if (wide_dest.width() > max_blit_extent || wide_dest.height() > max_blit_extent)
    return d3d11_invalid_argument;
  // The part of the destination inside the output, and where it lies in the scaled image.
  const wide_rect wide_visible = intersect(wide_dest, bounds_of(output));
  if (wide_visible.empty()) return d3d11_ok;
  const cv::Rect source = to_cv(wide_source);
  const cv::Rect visible = to_cv(wide_visible);
  const cv::Size dest_size(static_cast<int>(wide_dest.width()), static_cast<int>(wide_dest.height()));
  const cv::Rect in_scaled(static_cast<int>(wide_visible.left - wide_dest.left),
                           static_cast<int>(wide_visible.top - wide_dest.top), visible.width, visible.height);

  if (input.format == output.format && !nv12_in) {
    const cv::Mat scaled = scale_and_mirror(single_plane(input)(source), dest_size, settings);
    write_single_plane(scaled(in_scaled), output, visible);
    return d3d11_ok;
  }
  if (nv12_in && nv12_out) {
    const cv::Mat luma = scale_and_mirror(luma_plane(input)(source), dest_size, settings);
    const cv::Rect chroma_source(source.x / 2, source.y / 2, source.width / 2, source.height / 2);
    const cv::Mat chroma = scale_and_mirror(chroma_plane(input)(chroma_source),
                                            {dest_size.width / 2, dest_size.height / 2}, settings);
    // dest and the output have even corners, so the visible part has them too.
    luma(in_scaled).copyTo(luma_plane(output)(visible));
    const cv::Rect chroma_part(in_scaled.x / 2, in_scaled.y / 2, in_scaled.width / 2, in_scaled.height / 2);
    const cv::Rect chroma_at(visible.x / 2, visible.y / 2, visible.width / 2, visible.height / 2);
    chroma(chroma_part).copyTo(chroma_plane(output)(chroma_at));
    return d3d11_ok;
  }
  const cv::Mat scaled = scale_and_mirror(region_as_bgra(input, source), dest_size, settings);
  write_bgra(scaled(in_scaled), output, visible);
  return d3d11_ok;
}

}  // namespace

d3d11_result blit_surfaces(const blit_surface& input, const blit_surface& output,
                           const blit_settings& settings) {
  if (!surface_is_valid(input) || !surface_is_valid(output)) return d3d11_invalid_argument;
  try {
    return blit_checked(input, output, settings);
  } catch (const std::exception&) {
    // OpenCV's errors (and allocation failures) stay inside the blit.
    return d3d11_failure;
  }
}

}  // namespace inferium::d3d11_host
