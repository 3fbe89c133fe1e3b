#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {

packed_weights_cache& packed_weights_cache::instance() {
  static packed_weights_cache cache;
  return cache;
}

namespace {

thread_local deferred_packings* current_deferral = nullptr;
thread_local packing_chunks* current_chunks = nullptr;

}  // namespace

packing_chunks::packing_chunks() : previous_(current_chunks) { current_chunks = this; }

packing_chunks::~packing_chunks() { current_chunks = previous_; }

packing_chunks* packing_chunks::current() { return current_chunks; }

packing_chunks::on_thread::on_thread(packing_chunks* chunks) : previous_(current_chunks) {
  current_chunks = chunks;
}

packing_chunks::on_thread::~on_thread() { current_chunks = previous_; }

std::shared_ptr<void> packing_chunks::allocate(std::size_t bytes) {
  constexpr std::size_t huge_page = 2u << 20;
  constexpr std::size_t least_chunk = 32u << 20;
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64;
  std::lock_guard<std::mutex> guard(lock_);
  if (chunk_ == nullptr || rounded > chunk_size_ - chunk_used_) {
    const std::size_t size = std::max(least_chunk, (rounded + huge_page - 1) / huge_page * huge_page);
    void* block = ::operator new(size, std::align_val_t(huge_page));
    host::advise_huge_pages(block, size);
    chunk_ = std::shared_ptr<void>(block, [](void* p) { ::operator delete(p, std::align_val_t(huge_page)); });
    chunk_size_ = size;
    chunk_used_ = 0;
  }
  std::shared_ptr<void> cut(chunk_, static_cast<char*>(chunk_.get()) + chunk_used_);
  chunk_used_ += rounded;
  return cut;
}

deferred_packings::deferred_packings() : previous_(current_deferral) { current_deferral = this; }

deferred_packings::~deferred_packings() { current_deferral = previous_; }

deferred_packings* deferred_packings::current() { return current_deferral; }

void deferred_packings::add(std::shared_ptr<pending_fill> fill, std::weak_ptr<void> block,
                            std::size_t bytes) {
  jobs_.push_back(job{std::move(fill), std::move(block)});
  job_bytes_ += bytes;
}

std::shared_ptr<void> deferred_packings::allocate(std::size_t bytes) { return chunks_.allocate(bytes); }

void deferred_packings::fill_all() {
  struct work {
    std::vector<job> jobs;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
  } w;
  w.jobs = std::move(jobs_);
  jobs_.clear();
  // Starting the team and faulting one block's pages from several threads cost more than a few
  // MiB take on one thread (ShuffleNet's 9 MiB: 2.4 ms on one, 7.9 on six).
  constexpr std::size_t least_parallel_bytes = 24u << 20;
  const bool parallel = job_bytes_ >= least_parallel_bytes;
  job_bytes_ = 0;
  // Each thread of the calling thread's team takes the next block until none is left; a reorder's
  // own parallel loop inside runs on its thread alone (OpenMP does not nest here).
  const auto take = [](void* context) {
    work& in = *static_cast<work*>(context);
    for (std::size_t i = in.next++; i < in.jobs.size(); i = in.next++) {
      const job& j = in.jobs[i];
      std::shared_ptr<void> held = j.block.lock();
      if (held == nullptr) continue;
      try {
        j.fill->ensure();
      } catch (...) {
        std::lock_guard<std::mutex> guard(in.lock);
        if (!in.failure) in.failure = std::current_exception();
      }
    }
  };
  const int team = static_cast<int>(std::min<std::size_t>(w.jobs.size(), std::max(1, omp_get_max_threads())));
  if (parallel && team > 1) {
    host::on_openmp_team(team, take, &w);
  } else {
    // On this thread alone, and each reorder too: a team started for every small block costs
    // more than the block.
    const host::scoped_thread_count alone(1);
    take(&w);
  }
  if (w.failure) std::rethrow_exception(w.failure);
}

}  // namespace inferium::compute::dnnl_conv
