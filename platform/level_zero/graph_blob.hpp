#pragma once
// The compiled-graph blob of the host graph extension: the arguments (kind, precision, shape,
// name, model shape, shape-tensor link) followed by the model description and weights it
// evaluates. Reading checks every length against the bytes that are left.
//
//   "IFGB" | u32 format 2 | u32 argument count |
//   per argument: u32 kind (0 input, 1 output) | u32 precision | u32 rank | u64 dims[rank] |
//                 u32 name length | name |
//                 u32 model rank (= rank) | u64 model dims[rank] | u32 shape of |
//   u64 description size | description | u64 weights size | weights        (little-endian)
//
// The dims size the argument's buffer; the model dims are what the argument metadata reports,
// open_dimension for a dimension that the model leaves open (its length is known after a run, up
// to the dims). An output whose model dims are open has a shape-tensor argument: "shape of" is 1
// plus the index of the output whose lengths it holds (u32, reverse order), 0 for every other
// argument. Format 1 (no model dims, no links: every argument of static shape) reads as well.
// The variables of the model are inputs and outputs whose names carry the back-end's state-input
// and state-output prefixes before the variable's id; each state input is followed by a u8 [1]
// input with the state-reset prefix, the variable's reset marker.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace inferium::platform::graph_blob {

inline constexpr char magic[4] = {'I', 'F', 'G', 'B'};
inline constexpr uint32_t format_version = 2;
inline constexpr uint32_t first_format_version = 1;
inline constexpr uint64_t open_dimension = UINT64_MAX;
inline constexpr uint32_t shape_tensor_precision = 10;  // u32
inline constexpr uint32_t max_rank = 5;
inline constexpr uint32_t max_name = 255;
inline constexpr uint64_t max_dimension = UINT32_MAX;
inline constexpr uint64_t max_elements = UINT64_MAX / 8;

struct argument {
  uint32_t kind = 0;
  uint32_t precision = 0;
  std::vector<uint64_t> dims;
  std::string name;
  std::vector<uint64_t> model_dims;  // empty: the dims
  uint32_t shape_of = 0;

  // The dims the argument metadata reports.
  const std::vector<uint64_t>& reported_dims() const { return model_dims.empty() ? dims : model_dims; }
  bool has_open_dimension() const {
    for (const uint64_t d : model_dims) {
      if (d == open_dimension) return true;
    }
    return false;
  }
};

struct contents {
  std::vector<argument> arguments;
  std::string description;
  std::string weights;
};

// The boundary that a blob's memory starts on and that its writers pad the description to, so that
// the weights section starts on one and constants read their bytes in place.
inline constexpr uint64_t weights_alignment = 64;

// Where the two sections of a blob lie in its bytes: what a reader that takes the arguments alone
// keeps, so that the description and weights are not copied.
struct section_places {
  uint64_t description_at = 0;
  uint64_t description_size = 0;
  uint64_t weights_at = 0;
  uint64_t weights_size = 0;
};

namespace detail {
struct reader {
  const uint8_t* data;
  uint64_t size;
  uint64_t at = 0;
  bool ok = true;
  uint64_t get(int width) {
    if (!ok || size - at < static_cast<uint64_t>(width)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | data[at + i];
    at += width;
    return v;
  }
  std::string text(uint64_t length) {
    if (!ok || size - at < length) {
      ok = false;
      return {};
    }
    std::string t(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return t;
  }
};
}  // namespace detail

namespace detail {
inline uint8_t* put_at(uint8_t* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  return out;
}
inline uint8_t* copy_at(uint8_t* out, const void* from, uint64_t size) {
  if (size != 0) std::memcpy(out, from, size);
  return out + size;
}
}  // namespace detail

// The size of the blob of the arguments and two sections of the given sizes.
inline uint64_t blob_size(const std::vector<argument>& arguments, uint64_t description_size,
                          uint64_t weights_size) {
  uint64_t size = 12;
  for (const argument& a : arguments)
    size += 4 * 6 + 8 * (a.dims.size() + a.reported_dims().size()) + a.name.size();
  return size + 16 + description_size + weights_size;
}

// Writes the blob of the arguments and the description, up to the weights' bytes, into `out`, which
// holds blob_size bytes less the weights: the weights follow at `out` + that size. `padding` blanks
// follow the description's bytes as a part of it (blob_size counts them in the description's size).
inline uint8_t* write_head_into(const std::vector<argument>& arguments, const void* description,
                                uint64_t description_size, uint64_t weights_size, uint8_t* out,
                                uint64_t padding = 0) {
  out = detail::copy_at(out, magic, 4);
  out = detail::put_at(out, format_version, 4);
  out = detail::put_at(out, arguments.size(), 4);
  for (const argument& a : arguments) {
    out = detail::put_at(out, a.kind, 4);
    out = detail::put_at(out, a.precision, 4);
    out = detail::put_at(out, a.dims.size(), 4);
    for (const uint64_t d : a.dims) out = detail::put_at(out, d, 8);
    out = detail::put_at(out, a.name.size(), 4);
    out = detail::copy_at(out, a.name.data(), a.name.size());
    const std::vector<uint64_t>& model = a.reported_dims();
    out = detail::put_at(out, model.size(), 4);
    for (const uint64_t d : model) out = detail::put_at(out, d, 8);
    out = detail::put_at(out, a.shape_of, 4);
  }
  out = detail::put_at(out, description_size + padding, 8);
  out = detail::copy_at(out, description, description_size);
  if (padding != 0) std::memset(out, ' ', padding);
  return detail::put_at(out + padding, weights_size, 8);
}

// Writes the blob of the arguments and the two sections into `out`, which holds blob_size bytes,
// so that a caller writes a blob straight into the memory it hands on.
inline void write_into(const std::vector<argument>& arguments, const void* description,
                       uint64_t description_size, const void* weights, uint64_t weights_size, uint8_t* out,
                       uint64_t padding = 0) {
  out = write_head_into(arguments, description, description_size, weights_size, out, padding);
  detail::copy_at(out, weights, weights_size);
}

inline std::vector<uint8_t> write(const contents& c) {
  std::vector<uint8_t> out(blob_size(c.arguments, c.description.size(), c.weights.size()));
  write_into(c.arguments, c.description.data(), c.description.size(), c.weights.data(), c.weights.size(),
             out.data());
  return out;
}

// False (and `error` set) for anything that is not a whole blob of this format. With `places`, the
// description and weights stay where they are (c's are left empty) and `places` says where.
inline bool read(const uint8_t* data, uint64_t size, contents& c, std::string& error,
                 section_places* places = nullptr) {
  if (data == nullptr || size < 12 || std::memcmp(data, magic, 4) != 0) {
    error = "not a compiled graph of the host graph extension";
    return false;
  }
  detail::reader r{data, size, 4};
  const uint64_t version = r.get(4);
  if (version != format_version && version != first_format_version) {
    error = "unknown compiled graph format version";
    return false;
  }
  const uint64_t count = r.get(4);
  // Every argument takes at least 16 bytes.
  if (count > (size - r.at) / 16) {
    error = "argument count beyond the blob";
    return false;
  }
  c.arguments.clear();
  for (uint64_t i = 0; i < count && r.ok; ++i) {
    argument a;
    a.kind = static_cast<uint32_t>(r.get(4));
    a.precision = static_cast<uint32_t>(r.get(4));
    const uint64_t rank = r.get(4);
    if (rank > max_rank || a.kind > 1) {
      error = "malformed argument record";
      return false;
    }
    // The argument records carry 32-bit dimensions, and a buffer of the argument must have a
    // size that 64 bits hold (at most 8 bytes an element): anything else is a damaged blob,
    // refused before a caller sizes a buffer by it.
    uint64_t elements = 1;
    for (uint64_t d = 0; d < rank; ++d) {
      const uint64_t length = r.get(8);
      if (length > max_dimension || (length != 0 && elements > max_elements / length)) {
        error = "argument dimensions beyond the sizes a buffer can have";
        return false;
      }
      elements *= length;
      a.dims.push_back(length);
    }
    const uint64_t length = r.get(4);
    if (length > max_name) {
      error = "argument name too long";
      return false;
    }
    a.name = r.text(length);
    if (version != first_format_version) {
      const uint64_t model_rank = r.get(4);
      if (!r.ok) break;
      if (model_rank != rank) {
        error = "malformed argument record: its model rank differs from its rank";
        return false;
      }
      for (uint64_t d = 0; d < rank; ++d) {
        const uint64_t model_length = r.get(8);
        if (!r.ok) break;
        // A dimension of the model is open or the length its buffer is sized by.
        if (model_length != open_dimension && model_length != a.dims[d]) {
          error = "malformed argument record: a model dimension differs from its dimension";
          return false;
        }
        a.model_dims.push_back(model_length);
      }
      a.shape_of = static_cast<uint32_t>(r.get(4));
      if (!r.ok) break;
      // A shape tensor: an output of u32 lengths, one per dimension of an earlier output that
      // has an open dimension.
      if (a.shape_of != 0) {
        const uint64_t related = a.shape_of - 1;
        if (a.kind != 1 || related >= c.arguments.size() || c.arguments[related].kind != 1 ||
            c.arguments[related].shape_of != 0 || !c.arguments[related].has_open_dimension() ||
            a.precision != shape_tensor_precision || a.dims.size() != 1 || a.has_open_dimension() ||
            a.dims[0] != c.arguments[related].dims.size()) {
          error = "malformed shape-tensor argument record";
          return false;
        }
      }
    }
    c.arguments.push_back(std::move(a));
  }
  // Every output of open shape has exactly one shape tensor; an input's shape is never open.
  std::vector<uint32_t> links(c.arguments.size(), 0);
  for (const argument& a : c.arguments) {
    if (a.shape_of != 0) ++links[a.shape_of - 1];
  }
  for (std::size_t i = 0; i < c.arguments.size() && r.ok; ++i) {
    if (c.arguments[i].has_open_dimension() && (c.arguments[i].kind != 1 || links[i] != 1)) {
      error = "an argument of open shape without exactly one shape tensor";
      return false;
    }
  }
  if (places != nullptr) {
    c.description.clear();
    c.weights.clear();
    places->description_size = r.get(8);
    places->description_at = r.at;
    if (r.ok && places->description_size <= size - r.at)
      r.at += places->description_size;
    else
      r.ok = false;
    places->weights_size = r.get(8);
    places->weights_at = r.at;
    if (r.ok && places->weights_size <= size - r.at)
      r.at += places->weights_size;
    else
      r.ok = false;
  } else {
    c.description = r.text(r.get(8));
    c.weights = r.text(r.get(8));
  }
  if (!r.ok || r.at != size) {
    error = "truncated or oversized compiled graph";
    return false;
  }
  return true;
}

}  // namespace inferium::platform::graph_blob
