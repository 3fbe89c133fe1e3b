/*
 * Turns compilation requests and files into decimal cache keys by passing one 64-bit seed through
 * a chain of hash combines. Each key function starts from the hash of a path or model text, adds
 * what else identifies its subject, and ends in cache_key_text; the two request keys fold in the
 * properties last. The order and widths of the combines are part of the key, so changing them can
 * leave earlier cache entries unfound. Weight bytes are hashed in parallel, yet the key does not
 * depend on the number of threads.
 */
#include "inferium/host/cache_keys.hpp"

#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <sstream>

#include "inferium/core/any_holder.hpp"
#include "inferium/host/forwarding_values.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/host/files/path_utils.hpp"

namespace inferium::host {

namespace {

constexpr const char* weights_not_dense_text = "the weights of a model text must be dense";

// Assembles the word from single bytes, so the data needs no alignment and the value is the same
// on hosts of either byte order.
std::uint64_t read_word_le(const unsigned char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

// Combines the seed with the hash of the low `width` bytes of the value, least significant first.
std::uint64_t combine_le_bytes(std::uint64_t seed, std::uint64_t value, int width) {
  unsigned char bytes[8];
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return core::hash_combine(seed, core::fnv1a_64(bytes, static_cast<std::size_t>(width)));
}

// hash_combine over the words [first, last), starting from 0.
std::uint64_t fold_words(const unsigned char* data, std::uint64_t first, std::uint64_t last) {
  std::uint64_t h = 0;
  for (std::uint64_t i = first; i < last; ++i) h = hash_combine_u64(h, read_word_le(data + 8 * i));
  return h;
}

}  // namespace

std::uint64_t hash_combine_u64(std::uint64_t seed, std::uint64_t value) {
  return combine_le_bytes(seed, value, 8);
}

// The width is part of what is hashed: the value 1 goes in as four bytes here and as eight in
// hash_combine_u64, so the two are not interchangeable.
std::uint64_t hash_combine_u32(std::uint64_t seed, std::uint32_t value) {
  return combine_le_bytes(seed, value, 4);
}

std::uint64_t hash_combine_u8(std::uint64_t seed, std::uint8_t value) {
  return combine_le_bytes(seed, value, 1);
}

std::string cache_key_text(std::uint64_t key) { return std::to_string(key); }

std::uint64_t fold_key_properties(std::uint64_t seed, const core::property_map& properties) {
  for (const auto& [name, value] : properties)
    seed = core::hash_combine(seed, core::fnv1a_64(name + core::any_as_string(value)));
  return seed;
}

namespace {

// Folds `size` bytes into the seed: the size, one value per 10,000,000-byte chunk of whole
// words (computed in parallel), one for the rest of the words, then the 0 to 7 last bytes.
std::uint64_t fold_weight_bytes(std::uint64_t seed, const void* data, std::uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  seed = hash_combine_u64(seed, size);
  const std::uint64_t words = size / 8;
  const std::uint64_t chunks = words / cache_key_chunk_words;
  // Slot c belongs to chunk c and the extra last slot to the leftover words. For 20,000,013 bytes
  // there are 2,500,001 words: two chunks, one leftover word and 5 tail bytes.
  std::vector<std::uint64_t> partial(chunks + 1, 0);
  const std::uint64_t tasks =
      std::min<std::uint64_t>(chunks, static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
  if (tasks <= 1) {
    for (std::uint64_t c = 0; c < chunks; ++c) {
      partial[c] = fold_words(bytes, c * cache_key_chunk_words, (c + 1) * cache_key_chunk_words);
    }
  } else {
    tbb::parallel_for(
        std::uint64_t{0}, tasks, std::uint64_t{1},
        [&](std::uint64_t task) {
          // Tasks write disjoint slots, and the seed is combined afterwards in slot order, so the
          // split into tasks has no influence on the key.
          const split_range run = split_evenly(chunks, tasks, task);
          for (std::uint64_t c = run.start; c < run.start + run.count; ++c) {
            partial[c] = fold_words(bytes, c * cache_key_chunk_words, (c + 1) * cache_key_chunk_words);
          }
        },
        tbb::static_partitioner());
  }
  // With no leftover words this slot holds 0 and is still combined.
  partial[chunks] = fold_words(bytes, chunks * cache_key_chunk_words, words);
  for (std::uint64_t value : partial) seed = hash_combine_u64(seed, value);
  for (std::uint64_t i = 8 * words; i < size; ++i) seed = hash_combine_u8(seed, bytes[i]);
  return seed;
}

}  // namespace

std::string file_identity_key(const std::string& path) {
  // An empty path stays empty and skips the status query; a file whose status cannot be read gets
  // a key from its path alone.
  const std::string p = path.empty() ? path : absolute_path(path);
  std::uint64_t s = core::hash_combine(0, core::fnv1a_64(p));
  struct ::stat status {};
  if (!p.empty() && ::stat(p.c_str(), &status) == 0) {
    s = hash_combine_u64(s, static_cast<std::uint64_t>(status.st_mtime));
    s = hash_combine_u32(s, static_cast<std::uint32_t>(status.st_size));
  }
  return cache_key_text(s);
}

std::string model_path_cache_key(const std::string& model_path, const core::property_map& properties) {
  std::uint64_t s = core::hash_combine(0, core::fnv1a_64(absolute_path(model_path)));
  return cache_key_text(fold_key_properties(s, properties));
}

std::string model_memory_cache_key(const std::string& model_text, const core::tensor_handle& weights,
                                   const core::property_map& properties) {
  std::uint64_t s = core::hash_combine(0, core::fnv1a_64(model_text));
  // Unset weights add nothing to the seed, while a set handle of zero bytes still folds in its
  // size and one zero partial.
  if (core::handle_is_set(weights)) {
    // The bytes are read as one run from the first element.
    INFERIUM_CHECK(core::tensor_handle_is_dense(weights), weights_not_dense_text);
    s = fold_weight_bytes(s, core::tensor_handle_data(weights, core::element_type_undefined),
                          core::tensor_handle_byte_size(weights));
  }
  return cache_key_text(fold_key_properties(s, properties));
}

core::any_value any_from_property_name_list(std::vector<core::property_name_entry>& list) {
  return core::any_value(make_any_holder_property_name_list_moved(list));
}

}  // namespace inferium::host
