#pragma once
// Keys of the compiled-model cache: 64-bit hashes, as unsigned decimal texts, of what identifies
// a compilation request (a model file path, or a model text with its weights),
// each with the compilation properties chosen for the key; and the identity key of a file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/host/readers/model_reader.hpp"

namespace inferium::host {

// Whole 8-byte words per chunk of the weights hash (10,000,000 bytes).
inline constexpr std::uint64_t cache_key_chunk_words = 1'250'000;

// hash_combine of the FNV-1a hashes of the little-endian bytes of a number.
std::uint64_t hash_combine_u64(std::uint64_t seed, std::uint64_t value);
std::uint64_t hash_combine_u32(std::uint64_t seed, std::uint32_t value);
std::uint64_t hash_combine_u8(std::uint64_t seed, std::uint8_t value);

// The unsigned decimal text of a key.
std::string cache_key_text(std::uint64_t key);

// For each property in name order: the name followed directly by the value's text, hashed and
// combined into the seed. Reading a value's text may fill its cached text.
std::uint64_t fold_key_properties(std::uint64_t seed, const core::property_map& properties);

// The absolute path, then the modification time (seconds) and the size (low 32 bits) when the
// file's status can be read.
std::string file_identity_key(const std::string& path);

std::string model_path_cache_key(const std::string& model_path, const core::property_map& properties);

// The text's hash, then, when the weights handle is set, the weights' bytes (all of them: their
// byte size, not their element count, is what enters), then the properties.
std::string model_memory_cache_key(const std::string& model_text, const core::tensor_handle& weights,
                                   const core::property_map& properties);

// The any_value holding the list, moved in (the argument is left empty).
core::any_value any_from_property_name_list(std::vector<core::property_name_entry>& list);

}  // namespace inferium::host
