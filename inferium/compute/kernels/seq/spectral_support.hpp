#pragma once
// A dense row-major array of complex doubles and the one-dimensional discrete Fourier transform
// along one of its axes, which the spectral kernels build on. Lines of a power-of-two length go
// through an iterative radix-2 transform; other lengths through the direct sum over a table of
// the roots of unity.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace inferium::compute::seq {

using complex_value = std::complex<double>;

// The transform of one line in place: X[k] = sum_j x[j] e^(-+2 pi i j k / n); the inverse
// divides by n.
inline void transform_line(std::vector<complex_value>& line, bool inverse,
                           std::vector<complex_value>& scratch) {
  const std::size_t n = line.size();
  if (n <= 1) return;
  const double sign = inverse ? 1.0 : -1.0;
  if ((n & (n - 1)) == 0) {
    for (std::size_t i = 1, j = 0; i < n; ++i) {
      std::size_t bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(line[i], line[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
      const double angle = sign * 2.0 * std::numbers::pi / static_cast<double>(len);
      for (std::size_t start = 0; start < n; start += len) {
        for (std::size_t k = 0; k < len / 2; ++k) {
          const complex_value w = std::polar(1.0, angle * static_cast<double>(k));
          const complex_value u = line[start + k];
          const complex_value v = line[start + k + len / 2] * w;
          line[start + k] = u + v;
          line[start + k + len / 2] = u - v;
        }
      }
    }
  } else {
    std::vector<complex_value> roots(n);
    for (std::size_t k = 0; k < n; ++k) {
      roots[k] =
          std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    }
    scratch.assign(n, complex_value(0.0, 0.0));
    for (std::size_t k = 0; k < n; ++k) {
      complex_value sum(0.0, 0.0);
      std::size_t index = 0;
      for (std::size_t j = 0; j < n; ++j) {
        sum += line[j] * roots[index];
        index += k;
        if (index >= n) index -= n;
      }
      scratch[k] = sum;
    }
    line.swap(scratch);
  }
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& v : line) v *= scale;
  }
}

struct complex_array {
  std::vector<std::int64_t> dims;
  std::vector<complex_value> values;

  static std::int64_t count(const std::vector<std::int64_t>& dims) {
    std::int64_t n = 1;
    for (auto d : dims) n *= d;
    return n;
  }

  static complex_array from_pairs(const std::vector<std::int64_t>& dims, const float* pairs) {
    complex_array a{dims, std::vector<complex_value>(count(dims))};
    for (std::size_t i = 0; i < a.values.size(); ++i)
      a.values[i] = complex_value(pairs[2 * i], pairs[2 * i + 1]);
    return a;
  }

  static complex_array from_reals(const std::vector<std::int64_t>& dims, const float* reals) {
    complex_array a{dims, std::vector<complex_value>(count(dims))};
    for (std::size_t i = 0; i < a.values.size(); ++i) a.values[i] = complex_value(reals[i], 0.0);
    return a;
  }

  // The extent of the axes before and after `axis`.
  void split(std::int64_t axis, std::int64_t& outer, std::int64_t& inner) const {
    outer = 1;
    inner = 1;
    for (std::int64_t i = 0; i < axis; ++i) outer *= dims[i];
    for (std::size_t i = axis + 1; i < dims.size(); ++i) inner *= dims[i];
  }

  // The array cut to, or padded with zeros to, `length` along `axis`.
  complex_array resized(std::int64_t axis, std::int64_t length) const {
    if (dims[axis] == length) return *this;
    complex_array out{dims, {}};
    out.dims[axis] = length;
    out.values.assign(count(out.dims), complex_value(0.0, 0.0));
    std::int64_t outer, inner;
    split(axis, outer, inner);
    const std::int64_t kept = std::min(length, dims[axis]);
    for (std::int64_t o = 0; o < outer; ++o) {
      for (std::int64_t j = 0; j < kept; ++j) {
        const complex_value* from = values.data() + (o * dims[axis] + j) * inner;
        complex_value* to = out.values.data() + (o * length + j) * inner;
        std::copy(from, from + inner, to);
      }
    }
    return out;
  }

  void transform(std::int64_t axis, bool inverse) {
    std::int64_t outer, inner;
    split(axis, outer, inner);
    const std::int64_t n = dims[axis];
    std::vector<complex_value> line(n), scratch;
    for (std::int64_t o = 0; o < outer; ++o) {
      for (std::int64_t i = 0; i < inner; ++i) {
        complex_value* base = values.data() + o * n * inner + i;
        for (std::int64_t j = 0; j < n; ++j) line[j] = base[j * inner];
        line.resize(n);
        transform_line(line, inverse, scratch);
        for (std::int64_t j = 0; j < n; ++j) base[j * inner] = line[j];
      }
    }
  }

  std::vector<float> to_pairs() const {
    std::vector<float> out(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      out[2 * i] = static_cast<float>(values[i].real());
      out[2 * i + 1] = static_cast<float>(values[i].imag());
    }
    return out;
  }

  // The real signal of `length` points whose half spectrum lies along `axis` (length / 2 + 1
  // values; the other half is their conjugate mirror); divided by `length`.
  std::vector<float> half_spectrum_to_reals(std::int64_t axis, std::int64_t length) const {
    std::int64_t outer, inner;
    split(axis, outer, inner);
    const std::int64_t half = dims[axis];
    std::vector<float> out(outer * length * inner);
    std::vector<complex_value> line(length), scratch;
    for (std::int64_t o = 0; o < outer; ++o) {
      for (std::int64_t i = 0; i < inner; ++i) {
        const complex_value* base = values.data() + o * half * inner + i;
        line.assign(length, complex_value(0.0, 0.0));
        for (std::int64_t j = 0; j < length; ++j) {
          line[j] = j < half ? base[j * inner] : std::conj(base[(length - j) * inner]);
        }
        transform_line(line, true, scratch);
        float* to = out.data() + o * length * inner + i;
        for (std::int64_t j = 0; j < length; ++j) to[j * inner] = static_cast<float>(line[j].real());
      }
    }
    return out;
  }
};

}  // namespace inferium::compute::seq
