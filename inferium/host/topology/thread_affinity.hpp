#pragma once
// Thread affinity: saving the process mask, pinning the calling thread to one processor and
// restoring the saved mask. Masks are processor sets of any size, so ids above 63 work.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace inferium::host {

// A processor set as the system reports it.
class affinity_mask {
 public:
  explicit affinity_mask(std::vector<std::int32_t> processors) : processors_(std::move(processors)) {}
  const std::vector<std::int32_t>& processors() const { return processors_; }

 private:
  std::vector<std::int32_t> processors_;
};

using affinity_mask_holder = std::unique_ptr<affinity_mask>;

// Processors of the process affinity (empty when the query fails).
std::vector<std::int32_t> process_affinity_processors();
// Processors the calling thread may run on (empty when the query fails).
std::vector<std::int32_t> thread_affinity_processors();

// {holder of the process affinity mask (empty when the query fails), 0}.
std::pair<affinity_mask_holder, std::int32_t> save_process_affinity_mask();

// Gives the calling thread the saved mask; false for an empty holder or a failed call.
bool restore_thread_affinity_mask(std::int32_t count, const affinity_mask_holder& mask);

// Pins the calling thread to processors[index]; false when the index lies outside the list or the
// call fails. The counts and the mask holder are not used.
bool pin_thread_to_processor(std::int32_t index, std::int32_t count_a, std::int32_t count_b,
                             const affinity_mask_holder& mask, const std::vector<std::int32_t>& processors);

}  // namespace inferium::host
