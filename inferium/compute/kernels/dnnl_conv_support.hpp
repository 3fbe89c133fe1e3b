#pragma once
// Helpers of the convolution and matrix-product kernels that run oneDNN primitives.
//
// Threading: Debian builds oneDNN with the OpenMP runtime (DNNL_CPU_THREADING_RUNTIME is
// DNNL_RUNTIME_OMP in its dnnl_config.h), so a primitive runs on as many threads as OpenMP gives
// the calling thread: omp_get_max_threads(), which OMP_NUM_THREADS or omp_set_num_threads set.
// The kernels do not pick a count of their own.
//
// A primitive is created once, when its kernel is made, and is executed from any number of
// threads at once with memory objects of each call's own. What a call needs besides the caller's
// tensors (the primitive's scratchpad, data reordered into the primitive's layout) lives in
// buffers of the calling thread, which grow to the largest size asked and are kept for the
// thread's next call; the kernel itself keeps no state of a run.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <oneapi/dnnl/dnnl.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/dnnl_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/host/files/aligned_buffer.hpp"

namespace inferium::compute::dnnl_conv {

using dnnl_support::avx2_description;
using dnnl_support::cpu_engine;
using dnnl_support::dense_f32;
using dnnl_support::dense_strides;
using dnnl_support::plain_or_eight_blocked;
using dnnl_support::to_dims;

// Memory aligned for the primitives (oneDNN asks for 64 bytes).
struct aligned_block_deleter {
  void operator()(void* p) const { ::operator delete(p, std::align_val_t(64)); }
};
using aligned_block = std::unique_ptr<void, aligned_block_deleter>;

// A large block (packed weights, a scratch buffer) is advised into huge pages where `huge_pages`:
// it is written whole.
inline aligned_block allocate_aligned(std::size_t bytes, bool huge_pages = true) {
  aligned_block block(::operator new(bytes == 0 ? 64 : bytes, std::align_val_t(64)));
  if (huge_pages) host::advise_huge_pages(block.get(), bytes);
  return block;
}

// The calling thread's buffer `slot`, of at least `bytes` bytes. Its contents are not kept
// between calls; one call of a kernel uses each slot for one purpose. `part_source` holds what a
// part of a kernel's work gathers at its places within a table of the whole work's size: it is
// never advised into huge pages, so that each thread's table holds the pages its parts write alone
// (a huge page would hold every thread's share of each stretch of the table).
enum class buffer_slot : std::size_t { scratchpad, source, weights, destination, part_source, count };

inline void* thread_buffer(buffer_slot slot, std::size_t bytes) {
  struct held {
    aligned_block block;
    std::size_t bytes = 0;
  };
  thread_local held buffers[static_cast<std::size_t>(buffer_slot::count)];
  held& b = buffers[static_cast<std::size_t>(slot)];
  if (b.bytes < bytes) {
    b.block.reset();
    b.block = allocate_aligned(bytes, slot != buffer_slot::part_source);
    b.bytes = bytes;
  }
  return b.block.get();
}

// Copies `bytes` from `from` to `to` over the run's threads, in parts of 256 KiB at least: the
// added tensor of a fused sum goes into the destination before the primitive adds to it, and on
// the calling thread alone that copy left the other threads waiting.
inline void parallel_copy(void* to, const void* from, std::size_t bytes) {
  constexpr std::size_t chunk = 64 * 1024;
  const auto chunks = static_cast<std::int64_t>((bytes + chunk - 1) / chunk);
  parallel_parts(chunks, 4, [&](std::int64_t begin, std::int64_t end) {
    const std::size_t first = static_cast<std::size_t>(begin) * chunk;
    const std::size_t last = std::min(bytes, static_cast<std::size_t>(end) * chunk);
    std::memcpy(static_cast<char*>(to) + first, static_cast<const char*>(from) + first, last - first);
  });
}

// Eight channels of `positions` floats each from the plain layout (their planes one after the
// other) into the blocked one ([positions][8]), and back.
inline void planes_to_block(const float* planes, std::uint64_t positions, float* block) {
  for (std::uint64_t p = 0; p < positions; ++p)
    for (std::uint64_t l = 0; l < 8; ++l) block[p * 8 + l] = planes[l * positions + p];
}

inline void block_to_planes(const float* block, std::uint64_t positions, float* planes) {
  for (std::uint64_t p = 0; p < positions; ++p)
    for (std::uint64_t l = 0; l < 8; ++l) planes[l * positions + p] = block[p * 8 + l];
}

// The constant node that feeds input `index`, or null.
inline const graph::constant_node* constant_input(const graph::node_base& node, std::uint64_t index) {
  return dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(index));
}

// Whether every input and output shape of the node is static.
inline bool shapes_static(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i)
    if (!core::partial_shape_is_static(node.input_partial_shape(i))) return false;
  for (std::uint64_t i = 0; i < node.output_count(); ++i)
    if (!core::partial_shape_is_static(node.output_partial_shape(i))) return false;
  return true;
}

// Weights held in the layout a primitive asked for, reordered once from the constant's data.
struct packed_weights {
  dnnl::memory::desc desc;
  std::shared_ptr<void> data;
  std::size_t offset = 0;  // of the weights in `data`
  void* get() const { return static_cast<char*>(data.get()) + offset; }
};

// Blocks of packed weights cut from large blocks in huge pages, each large block living as long as
// any block cut from it. A fresh page of 4 KiB costs a fault and its zeroing (on a virtual machine
// about 0.9 ms per MiB written), so that writing a model's packings into blocks of their own was
// most of what packing cost; most packings are well under the size that a block of its own is
// advised into huge pages at. While one lives it is the calling thread's (current()), and a build's
// packings on that thread (and on the threads it makes kernels ahead on, which take it over) cut
// their blocks from it. Safe to cut from on several threads at once.
class packing_chunks {
 public:
  packing_chunks();
  ~packing_chunks();
  packing_chunks(const packing_chunks&) = delete;
  packing_chunks& operator=(const packing_chunks&) = delete;

  // The calling thread's, or null.
  static packing_chunks* current();
  // A block of `bytes` on a 64-byte boundary.
  std::shared_ptr<void> allocate(std::size_t bytes);

  // Makes `chunks` the calling thread's while it lives (a team's thread taking over its caller's).
  class on_thread {
   public:
    explicit on_thread(packing_chunks* chunks);
    ~on_thread();
    on_thread(const on_thread&) = delete;
    on_thread& operator=(const on_thread&) = delete;

   private:
    packing_chunks* previous_;
  };

 private:
  std::mutex lock_;
  std::shared_ptr<void> chunk_;
  std::size_t chunk_used_ = 0;
  std::size_t chunk_size_ = 0;
  packing_chunks* previous_;
};

// A block of packed weights that is made but not yet written: `ensure` writes it once (a second
// caller waits for the first), whichever of the build that deferred it and a kernel that takes
// the same packing comes first.
class pending_fill {
 public:
  explicit pending_fill(std::function<void()> fill) : fill_(std::move(fill)) {}
  void ensure() {
    std::call_once(once_, [this] {
      fill_();
      fill_ = nullptr;
    });
  }

 private:
  std::once_flag once_;
  std::function<void()> fill_;
};

// While it lives, the plain reorderings of weights that kernels made on this thread ask for
// (pack_weights, own_packing of a reordering) only allocate their blocks, and `fill_all` writes
// them, several at once over the calling thread's OpenMP team when they are many bytes: a build
// makes its kernels one after another, and writing each block as its kernel is made leaves the
// build's other threads idle while the fresh pages of every block are faulted in and zeroed, which
// is most of an import's build.
// Blocks that no kernel holds any longer (a kernel made and dropped) are not written. The source
// values must stay as they are until fill_all, so a build whose constants give their pages back
// as their kernels are made (a model read from a file) does not defer.
// Its blocks come from chunks of its own, which (like any packing_chunks) are the calling thread's
// while it lives: packings made under it outside a plan's build are cut from them too.
class deferred_packings {
 public:
  deferred_packings();
  ~deferred_packings();
  deferred_packings(const deferred_packings&) = delete;
  deferred_packings& operator=(const deferred_packings&) = delete;

  // The deferral of the calling thread, or null.
  static deferred_packings* current();
  // `bytes`: the block's size.
  void add(std::shared_ptr<pending_fill> fill, std::weak_ptr<void> block, std::size_t bytes);
  // A block of `bytes` (on a 64-byte boundary) for a deferred packing, cut from large blocks in
  // huge pages (packing_chunks).
  std::shared_ptr<void> allocate(std::size_t bytes);
  // Writes every deferred block that is still held; an exception of one reaches the caller once
  // the others are written.
  void fill_all();

 private:
  struct job {
    std::shared_ptr<pending_fill> fill;
    std::weak_ptr<void> block;
  };
  std::vector<job> jobs_;
  std::size_t job_bytes_ = 0;
  packing_chunks chunks_;
  deferred_packings* previous_;
};

// Packed weights are shared by the kernels that pack the same constant into the same layout: the
// plans that one model gets for several thread counts hold its weights once. An entry lives as
// long as a kernel holds its block, and a kernel's plan holds the model whose constant the entry
// names, so a listed address always still holds the data it was packed from.
class packed_weights_cache {
 public:
  // The one cache of the process, defined in the library: a program that links the library's
  // internal form and reads the cache sees the library's own, not a copy of its own.
  static packed_weights_cache& instance();

  // A packing of values that a kernel holds: what an export writes beside the model.
  struct held_packing {
    const void* values;
    dnnl::memory::desc plain;
    dnnl::memory::desc wanted;
    std::size_t offset;
    std::shared_ptr<void> data;
  };
  // A packing read back with a model: of plain values of `source_bytes` bytes whose hash
  // (packing_source_hash) is `source_hash`, `data` holding wanted's bytes past `offset`.
  struct stored_packing {
    dnnl::memory::desc plain;
    dnnl::memory::desc wanted;
    std::size_t offset = 0;
    std::uint64_t source_bytes = 0;
    std::uint64_t source_hash = 0;
    std::shared_ptr<void> data;
  };
  using stored_packings = std::shared_ptr<const std::vector<stored_packing>>;

  // A packing that is still to be written (deferred_packings) is written before it is handed out.
  std::shared_ptr<void> find(const void* values, const dnnl::memory::desc& plain,
                             const dnnl::memory::desc& wanted, std::size_t offset) {
    std::shared_ptr<pending_fill> pending;
    std::shared_ptr<void> found = find_listed(values, plain, wanted, offset, pending);
    if (pending != nullptr) pending->ensure();
    return found;
  }

 private:
  std::shared_ptr<void> find_listed(const void* values, const dnnl::memory::desc& plain,
                                    const dnnl::memory::desc& wanted, std::size_t offset,
                                    std::shared_ptr<pending_fill>& pending) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const entry& e : entries_) {
      if (e.values == values && e.offset == offset && e.plain == plain && e.wanted == wanted) {
        if (std::shared_ptr<void> held = e.data.lock()) {
          pending = e.pending;
          return held;
        }
      }
    }
    // A stored packing of the same layouts whose source has the same bytes (by their hash) is
    // taken as this packing, and listed for the values from then on.
    const std::uint64_t bytes = plain.get_size();
    bool hashed = false;
    std::uint64_t hash = 0;
    for (const stored_packings& list : offered_) {
      for (const stored_packing& s : *list) {
        if (s.offset != offset || s.source_bytes != bytes || !(s.plain == plain) || !(s.wanted == wanted))
          continue;
        if (!hashed) hash = packing_source_hash(values, bytes);
        hashed = true;
        if (s.source_hash != hash) continue;
        entries_.push_back(entry{values, plain, wanted, offset, s.data, true, nullptr});
        return s.data;
      }
    }
    return nullptr;
  }

 public:
  // The packings that kernels hold now of values within [begin, begin + size) and that were added
  // as worth storing.
  std::vector<held_packing> held_packings_within(const void* begin, std::uint64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<held_packing> held;
    const auto* low = static_cast<const char*>(begin);
    for (const entry& e : entries_) {
      const auto* at = static_cast<const char*>(e.values);
      if (!e.worth_storing || at < low || at >= low + size) continue;
      if (std::shared_ptr<void> data = e.data.lock())
        held.push_back({e.values, e.plain, e.wanted, e.offset, data});
    }
    return held;
  }

  // Offers stored packings to the finds until they are withdrawn: a plan built meanwhile takes
  // those of its kernels instead of packing again.
  void offer(const stored_packings& list) {
    std::lock_guard<std::mutex> guard(lock_);
    offered_.push_back(list);
  }
  void withdraw(const stored_packings& list) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(offered_, list);
  }

  // The hash that identifies the plain values of a stored packing: 64-bit words in four lanes
  // (multiply and rotate), the tail bytes one by one, then the lanes and the size mixed.
  static std::uint64_t packing_source_hash(const void* values, std::uint64_t size) {
    constexpr std::uint64_t prime = 0x9e3779b97f4a7c15ull;
    const auto* bytes = static_cast<const unsigned char*>(values);
    std::uint64_t lanes[4] = {1, 2, 3, 4};
    std::uint64_t at = 0;
    for (; at + 32 <= size; at += 32) {
      for (int l = 0; l < 4; ++l) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at + 8 * l, 8);
        lanes[l] = ((lanes[l] ^ word) * prime);
        lanes[l] = (lanes[l] << 29) | (lanes[l] >> 35);
      }
    }
    std::uint64_t h = size * prime;
    for (; at < size; ++at) h = (h ^ bytes[at]) * prime;
    for (const std::uint64_t lane : lanes) {
      h = (h ^ lane) * prime;
      h ^= h >> 31;
    }
    return h;
  }

  // Whether a kernel holds a packing of the values other than `plain` into `wanted`: a plan of
  // another thread count packed them for a kernel of its own, which a plan may take rather than
  // hold the weights a second time in a layout of its own.
  bool holds_other_packing(const void* values, const dnnl::memory::desc& plain,
                           const dnnl::memory::desc& wanted) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const entry& e : entries_) {
      if (e.values == values && !(e.plain == plain && e.wanted == wanted) && !e.data.expired()) return true;
    }
    return false;
  }

  // The packed blocks that kernels hold now, and their bytes.
  std::size_t held_blocks() {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t count = 0;
    for (const entry& e : entries_) count += e.data.expired() ? 0 : 1;
    return count;
  }

  // `worth_storing`: the packing computes more than it moves (a transform, not a reordering of
  // its values), so that an export keeps it for an import to read rather than to compute again.
  // `pending`: what writes the block, when it is not written yet.
  void add(const void* values, const dnnl::memory::desc& plain, const dnnl::memory::desc& wanted,
           std::size_t offset, const std::shared_ptr<void>& data, bool worth_storing = false,
           std::shared_ptr<pending_fill> pending = nullptr) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(entries_, [](const entry& e) { return e.data.expired(); });
    entries_.push_back(entry{values, plain, wanted, offset, data, worth_storing, std::move(pending)});
  }

 private:
  struct entry {
    const void* values;
    dnnl::memory::desc plain;
    dnnl::memory::desc wanted;
    std::size_t offset;
    std::weak_ptr<void> data;
    bool worth_storing;
    std::shared_ptr<pending_fill> pending;
  };
  std::mutex lock_;
  std::vector<entry> entries_;
  std::vector<stored_packings> offered_;
};

// A new block of `bytes` for the packing `wanted` of `values` (of `plain`), listed in the cache of
// packed weights, cut from the calling thread's packing_chunks where it has them: `write` writes it
// now, given the block, or, under the calling thread's deferral
// (deferred_packings) when the packing is not worth storing, once every kernel is made, so it must
// hold copies of what it reads, not references to the caller's locals or members.
inline std::shared_ptr<void> new_packing(const void* values, const dnnl::memory::desc& plain,
                                         const dnnl::memory::desc& wanted, std::size_t offset,
                                         std::size_t bytes, bool worth_storing,
                                         std::function<void(void*)> write) {
  packed_weights_cache& cache = packed_weights_cache::instance();
  deferred_packings* deferral = worth_storing ? nullptr : deferred_packings::current();
  if (deferral == nullptr) {
    packing_chunks* chunks = packing_chunks::current();
    std::shared_ptr<void> data =
        chunks != nullptr ? chunks->allocate(bytes)
                          : std::shared_ptr<void>(allocate_aligned(bytes).release(), aligned_block_deleter());
    write(data.get());
    cache.add(values, plain, wanted, offset, data, worth_storing);
    return data;
  }
  std::shared_ptr<void> data = deferral->allocate(bytes);
  auto pending =
      std::make_shared<pending_fill>([block = data.get(), write = std::move(write)] { write(block); });
  cache.add(values, plain, wanted, offset, data, false, pending);
  deferral->add(std::move(pending), data, bytes);
  return data;
}

// The packing `wanted` of the values `values` (of `plain`) that a kernel writes itself (`fill`
// writes it into a block of wanted's size, every value of it): from the cache of packed weights
// when a kernel of the same values made it, else made and added there (new_packing, whose rule
// for what `fill` holds applies). A layout that oneDNN does not name is described by a dense one
// of its own dimensions, which no other kind of packing of the same plain values uses.
// `worth_storing`: see packed_weights_cache::add; a reordering costs about what reading it back
// costs, and is made again at an import.
template <typename Fill>
std::shared_ptr<void> own_packing(const float* values, const dnnl::memory::desc& plain,
                                  const dnnl::memory::desc& wanted, Fill&& fill, bool worth_storing = false) {
  if (std::shared_ptr<void> held = packed_weights_cache::instance().find(values, plain, wanted, 0))
    return held;
  return new_packing(values, plain, wanted, 0, wanted.get_size(), worth_storing,
                     [fill = std::function<void(float*)>(std::forward<Fill>(fill))](void* block) {
                       fill(static_cast<float*>(block));
                     });
}

// The weights of `plain` in the layout `wanted`, in memory of their own (or of another kernel
// that packed the same). `offset` places them that many bytes past a 64-byte boundary (see the
// matrix product's kernel).
inline packed_weights pack_weights(const dnnl::memory::desc& plain, const void* values,
                                   const dnnl::memory::desc& wanted, std::size_t offset = 0) {
  packed_weights packed;
  packed.desc = wanted;
  packed.offset = offset;
  packed.data = packed_weights_cache::instance().find(values, plain, wanted, offset);
  if (packed.data != nullptr) return packed;
  packed.data = new_packing(values, plain, wanted, offset, wanted.get_size() + offset, false,
                            [plain, wanted, values, offset](void* block) {
                              const dnnl::engine& engine = cpu_engine();
                              dnnl::stream stream(engine);
                              dnnl::memory from(plain, engine, const_cast<void*>(values));
                              dnnl::memory to(wanted, engine, static_cast<char*>(block) + offset);
                              dnnl::reorder(from, to).execute(stream, from, to);
                              stream.wait();
                            });
  return packed;
}

// An operand as the caller holds it (`plain`) and as the primitive takes it (`wanted`), with the
// reorder between them when they differ, made once.
struct operand_layout {
  dnnl::memory::desc plain;
  dnnl::memory::desc wanted;
  std::unique_ptr<dnnl::reorder> to_wanted;  // plain -> wanted (inputs)
  std::unique_ptr<dnnl::reorder> to_plain;   // wanted -> plain (outputs)

  void set_input(const dnnl::memory::desc& caller, const dnnl::memory::desc& primitive) {
    plain = caller;
    wanted = primitive;
    if (caller != primitive) {
      to_wanted = std::make_unique<dnnl::reorder>(
          dnnl::reorder::primitive_desc(cpu_engine(), caller, cpu_engine(), primitive));
    }
  }
  void set_output(const dnnl::memory::desc& caller, const dnnl::memory::desc& primitive) {
    plain = caller;
    wanted = primitive;
    if (caller != primitive) {
      to_plain = std::make_unique<dnnl::reorder>(
          dnnl::reorder::primitive_desc(cpu_engine(), primitive, cpu_engine(), caller));
    }
  }

  // The memory the primitive reads for the caller's `data`: the data itself, or the calling
  // thread's buffer `slot` with the data reordered into it.
  dnnl::memory input(dnnl::stream& stream, const void* data, buffer_slot slot) const {
    dnnl::memory user(plain, cpu_engine(), const_cast<void*>(data));
    if (!to_wanted) return user;
    dnnl::memory held(wanted, cpu_engine(), thread_buffer(slot, wanted.get_size()));
    to_wanted->execute(stream, user, held);
    return held;
  }
  // The memory the primitive writes for the caller's `data`; finish_output then moves it there.
  dnnl::memory output(void* data, buffer_slot slot) const {
    if (!to_plain) return dnnl::memory(plain, cpu_engine(), data);
    return dnnl::memory(wanted, cpu_engine(), thread_buffer(slot, wanted.get_size()));
  }
  void finish_output(dnnl::stream& stream, const dnnl::memory& written, void* data) const {
    if (!to_plain) return;
    dnnl::memory user(plain, cpu_engine(), data);
    to_plain->execute(stream, const_cast<dnnl::memory&>(written), user);
  }
};

// The text that names a memory layout to other kernels (kernel.hpp): the description's bytes.
// Equal texts are equal descriptions.
inline std::string layout_text(const dnnl::memory::desc& desc) {
  return "dnnl:" + std::string(reinterpret_cast<const char*>(&desc.data), sizeof(desc.data));
}

// The layout an operand could keep between two kernels instead of the plain one: the primitive's
// own when it differs from the plain one (channels padded to a whole block take more bytes: the
// plan gives such a value the layout's size); "" otherwise.
inline std::string native_layout_of(const dnnl::memory::desc& plain, const dnnl::memory::desc& wanted) {
  if (plain == wanted || wanted.get_size() < plain.get_size()) return {};
  return layout_text(wanted);
}

// Primitive attributes of every kernel: the scratchpad is the caller's (a thread buffer), so
// that one primitive runs from several threads at once.
inline dnnl::primitive_attr user_scratchpad_attr() {
  dnnl::primitive_attr attr;
  attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  return attr;
}

inline void add_scratchpad(std::unordered_map<int, dnnl::memory>& args,
                           const dnnl::memory::desc& scratchpad) {
  if (scratchpad.get_size() == 0) return;
  args[DNNL_ARG_SCRATCHPAD] =
      dnnl::memory(scratchpad, cpu_engine(), thread_buffer(buffer_slot::scratchpad, scratchpad.get_size()));
}

// Whether every tensor is dense (a strided view goes the node's host evaluation instead).
inline bool all_dense(const tensor_list& tensors) {
  for (const core::tensor_handle& t : tensors)
    if (!core::handle_is_set(t) || !core::tensor_handle_is_dense(t)) return false;
  return true;
}

// The output that a kernel over dense memory writes, given `shape`; null when the run's inputs are
// not the `input_count` dense tensors the kernel was made for or the output is not dense: then
// `fallback` has run the run's tensors instead, and the caller returns.
inline core::tensor_handle* dense_output_or_fallback(tensor_list& outputs, const tensor_list& inputs,
                                                     std::size_t input_count, const core::static_shape& shape,
                                                     const kernel* fallback, const kernel_context& context) {
  if (inputs.size() == input_count && all_dense(inputs)) {
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    if (core::tensor_handle_is_dense(out)) return &out;
  }
  fallback->run(outputs, inputs, context);
  return nullptr;
}

// What the kernels that may take a fused sum share (the convolutions and the matrix products): the
// data at input 0 and, when the tail adds a tensor, that tensor as the last of `input_count_`
// inputs; and which of the layouts each kernel names for them and for the output the plan builder
// chose. Each of these kernels copies (or reorders) the added tensor into its destination before
// the primitive adds to it, or reads each of its elements just before it writes the output's at the
// same place: the output may take the added tensor's bytes when both are in one layout.
class fused_sum_kernel : public kernel {
 public:
  void use_native_output_layout() override { native_output_ = true; }
  void use_native_input_layout(std::size_t index) override {
    if (index == 0) native_input_ = true;
    if (is_added(index)) native_added_ = true;
  }
  int output_over_input() const override {
    return adds_tensor_ && native_added_ == native_output_ ? static_cast<int>(input_count_) - 1 : -1;
  }

 protected:
  // Whether input `index` is the added tensor.
  bool is_added(std::size_t index) const { return adds_tensor_ && index + 1 == input_count_; }
  // The added tensor's data, or null without one.
  const void* added_data(const tensor_list& inputs) const {
    return adds_tensor_ ? core::tensor_handle_data(inputs.back()) : nullptr;
  }

  bool adds_tensor_ = false;
  std::size_t input_count_ = 0;
  bool native_input_ = false;   // input 0 arrives in the kernel's own layout
  bool native_output_ = false;  // the output stays in the kernel's own layout
  bool native_added_ = false;   // the added tensor arrives in the output's layout
};

// The kernel for a node that the primitives do not take: its host evaluation when it has one.
inline kernel_ptr fallback_kernel(const graph::node_base& node) {
  if (node.has_evaluate()) return make_host_evaluation_kernel(node);
  return nullptr;
}

// What a fused tail asks of the primitive: its bias (one value per output channel), the
// post-operations after it, and whether one of them adds another tensor (oneDNN's sum, which
// adds what the destination holds when the primitive runs).
struct primitive_tail {
  std::vector<float> bias;
  dnnl::post_ops post_ops;
  bool adds_tensor = false;
  bool swish_after = false;  // a last swish that the kernel computes after the primitive
  bool tanh_after = false;   // a last tanh, the same
  // A last hard sigmoid gate that the kernel computes after the primitive (hard_sigmoid_gate_after),
  // of these alpha and beta.
  bool gate_after = false;
  float gate_alpha = 0.0f;
  float gate_beta = 0.0f;
  // The relus and clamps that end the tail (before a last swish the kernel computes) where one of
  // them is a clamp, which the kernel applies over the destination after the primitive, in order.
  std::vector<dnnl_other::value_bounds> bounds_after;
  // Where the post-operations are the relus alone, or the relus and the sum: the same with oneDNN's
  // relu, max(x, 0), which needs no exponential but gives a NaN 0; a kernel may run them where no
  // sum can be NaN (plain_relus_primitive).
  std::optional<dnnl::post_ops> relu_post_ops;
};

// The largest magnitude of the input values with which no sum of a convolution of these weights
// and bias can overflow, and so none be NaN: half the largest float, less the largest bias, over
// the sum of the weights' magnitudes (in double precision); 0 where a weight or the bias is not
// finite. Inputs within it let a primitive run plain relus (primitive_tail::relu_post_ops).
inline float plain_relus_limit(const float* weights, std::uint64_t count, const std::vector<float>& bias) {
  double total = 0.0, largest_bias = 0.0;
  for (std::uint64_t i = 0; i < count; ++i) total += std::fabs(static_cast<double>(weights[i]));
  for (float b : bias) largest_bias = std::max(largest_bias, std::fabs(static_cast<double>(b)));
  if (!std::isfinite(total) || !std::isfinite(largest_bias)) return 0.0f;
  const double room = 0.5 * std::numeric_limits<float>::max() - largest_bias;
  if (total == 0.0) return std::numeric_limits<float>::max();
  return static_cast<float>(std::min<double>(room / total, std::numeric_limits<float>::max()));
}

[[gnu::target("avx2")]] inline bool values_within_avx2(const float* x, std::int64_t count, float limit) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 bound = _mm256_set1_ps(limit);
  __m256 outside = _mm256_setzero_ps();
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8)
    outside = _mm256_or_ps(
        outside, _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), bound, _CMP_NLE_UQ));
  bool any = _mm256_movemask_ps(outside) != 0;
  for (; i < count; ++i) any = any || !(std::fabs(x[i]) <= limit);
  return !any;
}

// Whether every value of a[0, a_count) is within a_limit in magnitude and every one of b[0, b_count)
// within b_limit (a NaN is not), over the run's threads in one parallel region for both.
inline bool values_within_both(const float* a, std::int64_t a_count, float a_limit, const float* b,
                               std::int64_t b_count, float b_limit) {
  const auto within = [](const float* x, std::int64_t count, float limit) {
    if (has_avx2()) return values_within_avx2(x, count, limit);
    for (std::int64_t i = 0; i < count; ++i)
      if (!(std::fabs(x[i]) <= limit)) return false;
    return true;
  };
  std::atomic<bool> outside{false};
  parallel_parts(a_count + b_count, 16384, [&](std::int64_t begin, std::int64_t end) {
    bool ok = begin >= a_count || within(a + begin, std::min(end, a_count) - begin, a_limit);
    if (ok && end > a_count) {
      const std::int64_t from = std::max(begin, a_count) - a_count;
      ok = within(b + from, end - a_count - from, b_limit);
    }
    if (!ok) outside.store(true, std::memory_order_relaxed);
  });
  return !outside.load(std::memory_order_relaxed);
}

// The tail as the primitive takes it; nullopt when it cannot (a second added tensor, a bias whose
// values are not one per channel). With `own_last_swish`, on AVX2 and FMA, a swish that ends the
// tail is left to the kernel (swish_after): oneDNN's swish post-operation takes 1.7 times as long
// as swish_in_place_avx2 with its pass over the output. A hard sigmoid gate, which oneDNN has no
// post-operation for, and a tanh are taken only so, ending the tail (gate_after, tanh_after);
// without `own_last_swish`, or before another step, they are not taken.
//
// Relus and clamps keep a NaN, as the host evaluation does, where oneDNN's relu and clip give it
// the lower end (bounds_avx2.hpp). A relu is an elu of factor 0, x where x > 0 else 0 (e^x - 1),
// which keeps a NaN (0 NaN) and gives -inf and the negative values -0, followed by x + 0, which
// makes the -0 +0: two post-operations in the primitive's registers. Against oneDNN's relu, the
// exponential makes the primitive of ResNet-18's 64-channel 3x3 convolution over 56x56 3-4% slower
// on one thread and about 5% on eight; a pass of the kernel's own over the destination cost 1% on
// one thread and 10% on eight (a parallel region more, whose threads a busy machine holds up). A
// clamp has no such form: the relus and clamps that end the tail (but for its last
// swish, when the kernel takes it), where one of them is a clamp, go to bounds_after, and a tail
// with a clamp before another step, or with one whose range leaves out 0 (the padded channels of a
// blocked destination must stay 0), is not taken. With `for_primitive` false (the own kernels,
// which take the bias alone from here and bound each value themselves) none is refused.
inline std::optional<primitive_tail> tail_of(const fused_tail& tail, std::uint64_t channels,
                                             bool own_last_swish = false, bool for_primitive = true) {
  primitive_tail made;
  dnnl::post_ops relus;
  bool relus_alone = for_primitive;
  bool elus = false;  // a relu runs as the elu and the sum above
  const bool last_swish =
      own_last_swish && !tail.empty() && tail.back().what == fused_operation::kind::swish && has_avx2_fma();
  // The relus and clamps from `bounded_from` to `bounded_end` (the last swish or the end) end the
  // tail; whether a clamp is among them.
  const std::size_t bounded_end = tail.size() - (last_swish ? 1 : 0);
  std::size_t bounded_from = bounded_end;
  bool clamps = false;
  while (bounded_from > 0 && (tail[bounded_from - 1].what == fused_operation::kind::relu ||
                              tail[bounded_from - 1].what == fused_operation::kind::clamp)) {
    clamps = clamps || tail[bounded_from - 1].what == fused_operation::kind::clamp;
    --bounded_from;
  }
  for (std::size_t k = 0; k < tail.size(); ++k) {
    const fused_operation& op = tail[k];
    const bool relu = op.what == fused_operation::kind::relu;
    if (for_primitive && (relu || op.what == fused_operation::kind::clamp)) {
      if (k >= bounded_from && k < bounded_end && clamps) {
        relus_alone = false;
        if (!relu && (op.low > 0.0f || op.high < 0.0f)) return std::nullopt;
        made.bounds_after.push_back(
            relu ? dnnl_other::value_bounds{0.0f, std::numeric_limits<float>::infinity()}
                 : dnnl_other::value_bounds{op.low, op.high});
      } else if (relu) {
        made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_elu, 0.0f, 0.0f);
        made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_linear, 1.0f, 0.0f);
        relus.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
        elus = true;
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (op.what != fused_operation::kind::channel_bias && op.what != fused_operation::kind::add_tensor)
      relus_alone = false;
    switch (op.what) {
      case fused_operation::kind::channel_bias: {
        if (k != 0 || core::tensor_handle_element_type(op.bias) != core::element_type_f32)
          return std::nullopt;
        const std::uint64_t count = core::tensor_handle_element_count(op.bias);
        if (count != 1 && count != channels) return std::nullopt;
        const float* values = static_cast<const float*>(core::tensor_handle_data(op.bias));
        made.bias.resize(channels);
        for (std::uint64_t c = 0; c < channels; ++c) made.bias[c] = values[count == 1 ? 0 : c];
        break;
      }
      case fused_operation::kind::relu:
      case fused_operation::kind::clamp:
        break;  // the own kernels' (for_primitive false), which bound each value themselves
      case fused_operation::kind::swish:
        if (last_swish && k + 1 == tail.size()) {
          made.swish_after = true;
        } else {
          made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_swish, 1.0f, 0.0f);
        }
        break;
      case fused_operation::kind::hard_swish:
        made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_hardswish, 0.0f, 0.0f);
        break;
      case fused_operation::kind::gelu_erf:
        made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
        break;
      case fused_operation::kind::leaky_relu:
        // x > 0 ? x : x * slope in the primitive's registers (a NaN times the slope stays NaN).
        made.post_ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, op.low, 0.0f);
        break;
      case fused_operation::kind::gelu_tanh:
        // The own kernels' step alone: oneDNN's post-operation takes tanh's slow form, and its
        // 1 + tanh loses the small values below 0. A primitive's tail ends before it, and the
        // GELU runs as its own step.
        if (for_primitive) return std::nullopt;
        break;
      case fused_operation::kind::hard_sigmoid_gate:
      case fused_operation::kind::tanh:
        // Taken only as the kernel's own pass, ending the tail: oneDNN has no post-operation for
        // the gate, and its tanh looks its polynomial up with gathers, which AMD's processors run
        // slowly.
        if (!for_primitive) break;  // the own kernels' steps
        if (!own_last_swish || k + 1 != tail.size() || !has_avx2()) return std::nullopt;
        if (op.what == fused_operation::kind::tanh) {
          made.tanh_after = true;
        } else {
          made.gate_after = true;
          made.gate_alpha = op.low;
          made.gate_beta = op.high;
        }
        break;
      case fused_operation::kind::add_tensor:
        if (made.adds_tensor) return std::nullopt;
        made.adds_tensor = true;
        made.post_ops.append_sum(1.0f);
        relus.append_sum(1.0f);
        break;
    }
  }
  if (relus_alone && elus) made.relu_post_ops = relus;
  return made;
}

// The convolution primitive of `pd` (made from `d` with the tail's post-operations) with the
// tail's relus as oneDNN's relu instead (primitive_tail::relu_post_ops), for the runs whose data
// is within `limit` (plain_relus_limit of the filter's `count` weights and the tail's bias,
// values_within_both): no sum of them can be NaN, and the relus need no exponential, which took a fifth
// of the time of a PointNet's 1x1 convolutions of 64 and 128 channels over 1,024 points. Of a tail
// that adds a tensor, the runs whose added tensor holds no NaN too (a finite sum plus an infinity
// is no NaN): ResNet-50's 1x1 convolutions of 64 to 256 channels over 56x56 with the residual sum
// took 1.48 ms on one thread with the exponential, 1.08 without. Null where the tail has other
// steps, a weight or the bias is not finite, or oneDNN makes another implementation or other
// layouts of it.
inline std::unique_ptr<dnnl::primitive> plain_relus_primitive(
    const primitive_tail& tail, const dnnl::convolution_forward::desc& d,
    const dnnl::convolution_forward::primitive_desc& pd, const float* weights, std::uint64_t count,
    float& limit) {
  if (!tail.relu_post_ops) return nullptr;
  limit = plain_relus_limit(weights, count, tail.bias);
  if (limit <= 0.0f) return nullptr;
  dnnl::primitive_attr attr = user_scratchpad_attr();
  attr.set_post_ops(*tail.relu_post_ops);
  const auto plain = avx2_description<dnnl::convolution_forward::primitive_desc>(d, attr, cpu_engine());
  if (plain.impl_info_str() != pd.impl_info_str() || plain.src_desc() != pd.src_desc() ||
      plain.weights_desc() != pd.weights_desc() || plain.dst_desc() != pd.dst_desc() ||
      plain.scratchpad_desc().get_size() > pd.scratchpad_desc().get_size())
    return nullptr;
  return std::make_unique<dnnl::convolution_forward>(plain);
}

}  // namespace inferium::compute::dnnl_conv
