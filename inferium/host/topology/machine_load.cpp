#include "inferium/host/topology/machine_load.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <vector>

namespace inferium::host {

namespace {

// The least time between two samples of the load, for the processors and for a thread.
constexpr std::chrono::milliseconds sample_interval(250);

// Reads the start of the file `path` into `buffer`, at most `size` bytes; the bytes read (0 when the
// file cannot be read). The files of /proc read here give their numbers first.
std::size_t read_start_of(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, buffer + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled;
}

// The processors this process may run on, into `set`; false when the mask cannot be read. Where
// the OpenMP runtime binds its threads to places (OMP_PROC_BIND, OMP_PLACES), it has bound the
// process's first thread to the first place when it started, so that thread's mask no longer
// holds the others: the processors are then those of all the places, which the runtime took from
// the process's mask before. With only the thread's mask, such a process ran every model on one
// thread (ResNet-18 on eight cores 28 ms a run against 5.1).
bool usable_processor_set(cpu_set_t& set) {
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  const int places = omp_get_num_places();
  for (int place = 0; place < places; ++place) {
    const int count = omp_get_place_num_procs(place);
    if (count <= 0) continue;
    std::vector<int> ids(static_cast<std::size_t>(count));
    omp_get_place_proc_ids(place, ids.data());
    for (const int id : ids)
      if (id >= 0 && id < CPU_SETSIZE) CPU_SET(id, &set);
  }
  return true;
}

}  // namespace

std::vector<int> usable_processors() {
  cpu_set_t set;
  std::vector<int> ids;
  if (!usable_processor_set(set)) return ids;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) ids.push_back(cpu);
  return ids;
}

bool openmp_binds_threads() { return omp_get_num_places() > 0; }

int usable_processor_count() {
  cpu_set_t set;
  if (usable_processor_set(set)) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

double run_queue_wait_share() {
  struct sample {
    int count = 0;  // samples taken, up to two
    std::chrono::steady_clock::time_point at;
    std::int64_t running = 0;
    std::int64_t waiting = 0;
  };
  thread_local sample last;
  const auto now = std::chrono::steady_clock::now();
  if (last.count > 0 && now - last.at < sample_interval) return -1;
  char text[96];
  const std::size_t got = read_start_of("/proc/thread-self/schedstat", text, sizeof(text));
  if (got == 0) return -1;
  const char* p = text;
  const char* const end = text + got;
  std::int64_t running = 0;
  std::int64_t waiting = 0;
  auto [q, e] = std::from_chars(p, end, running);
  if (e != std::errc() || q == end || *q != ' ') return -1;
  auto [r, f] = std::from_chars(q + 1, end, waiting);
  if (f != std::errc()) return -1;
  double share = -1;
  // The thread's first interval covers the start of its runs (their teams' threads starting, the
  // last of a compile's work) and tells nothing of the machine's load.
  if (last.count >= 2) {
    const double ran = static_cast<double>(running - last.running);
    const double waited = static_cast<double>(waiting - last.waiting);
    if (ran + waited > 0) share = std::clamp(waited / (ran + waited), 0.0, 1.0);
  }
  last = sample{std::min(last.count + 1, 2), now, running, waiting};
  return share;
}

std::int64_t busy_ticks_of(std::string_view stat_text, const std::vector<int>& cpus) {
  // Lines "cpuN user nice system idle iowait irq softirq steal ..." after the machine's "cpu" line.
  std::int64_t sum = 0;
  std::size_t found = 0;
  std::size_t at = 0;
  while (at < stat_text.size()) {
    std::size_t end = stat_text.find('\n', at);
    if (end == std::string_view::npos) end = stat_text.size();
    const std::string_view line = stat_text.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, 3) != "cpu") break;
    if (line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    const char* const last = line.data() + line.size();
    int cpu = 0;
    auto [q, error] = std::from_chars(line.data() + 3, last, cpu);
    if (error != std::errc() || !std::binary_search(cpus.begin(), cpus.end(), cpu)) continue;
    std::int64_t fields[8] = {};
    bool whole = true;
    for (std::int64_t& field : fields) {
      while (q < last && *q == ' ') ++q;
      const auto [r, e] = std::from_chars(q, last, field);
      if (e != std::errc()) {
        whole = false;
        break;
      }
      q = r;
    }
    if (!whole) continue;
    // user, nice, system, (idle, iowait), irq, softirq, steal
    sum += fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    ++found;
  }
  return found == cpus.size() ? sum : -1;
}

namespace {

// The last sample of /proc/stat and of this process's processor time, and the estimate made from
// the last two.
struct load_samples {
  std::mutex lock;
  bool sampled = false;
  std::chrono::steady_clock::time_point at;
  std::int64_t busy_ticks = 0;
  std::int64_t own_ns = 0;
  double others = -1;
  std::vector<int> cpus;
  std::vector<char> text = std::vector<char>(256 * 1024);  // the processor lines of a few thousand processors
};

std::int64_t own_processor_ns() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

double others_busy_processors() {
  static load_samples samples;
  std::lock_guard<std::mutex> guard(samples.lock);
  const auto now = std::chrono::steady_clock::now();
  if (samples.sampled && now - samples.at < sample_interval) return samples.others;
  samples.cpus = usable_processors();
  if (samples.cpus.empty()) return samples.others;
  const std::int64_t own = own_processor_ns();
  const std::size_t got = read_start_of("/proc/stat", samples.text.data(), samples.text.size());
  if (got == 0 || own < 0) return samples.others;
  const std::int64_t busy = busy_ticks_of(std::string_view(samples.text.data(), got), samples.cpus);
  if (busy < 0) return samples.others;
  static const double ns_per_tick = 1e9 / static_cast<double>(std::max(1L, sysconf(_SC_CLK_TCK)));
  if (samples.sampled) {
    const double wall = std::chrono::duration<double, std::nano>(now - samples.at).count();
    const double others = (static_cast<double>(busy - samples.busy_ticks) * ns_per_tick -
                           static_cast<double>(own - samples.own_ns)) /
                          wall;
    samples.others = std::clamp(others, 0.0, static_cast<double>(samples.cpus.size()));
  }
  samples.sampled = true;
  samples.at = now;
  samples.busy_ticks = busy;
  samples.own_ns = own;
  return samples.others;
}

}  // namespace inferium::host
