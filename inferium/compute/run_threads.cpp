#include "inferium/compute/run_threads.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute {

namespace {

// The words of the performance goals that ask for throughput rather than latency.
constexpr const char* throughput_goals[] = {"HIGH_YIELD", "COMBINED_DEVICE_YIELD"};

// The request count of a throughput goal `goal` (0: none given, or no limit); none for the other
// goals. A count's text that is not a count is a general error naming `request_count_name`.
std::optional<unsigned long long> throughput_request_count(const std::string& goal,
                                                           const std::string& request_count,
                                                           const std::string& request_count_name) {
  if (std::find(std::begin(throughput_goals), std::end(throughput_goals), goal) == std::end(throughput_goals))
    return std::nullopt;
  if (request_count.empty()) return 0;
  unsigned long long count = 0;
  const auto [end, error] =
      std::from_chars(request_count.data(), request_count.data() + request_count.size(), count);
  if (error != std::errc() || end != request_count.data() + request_count.size()) {
    INFERIUM_THROW("The device's options give ", request_count_name, " the value '", request_count,
                   "', which is not a request count");
  }
  return count;
}

// The hardware threads that runs in flight hold, the runs that hold them and the runs that wait
// for theirs.
std::mutex budget_lock;
std::condition_variable budget_freed;
int threads_in_use = 0;
int runs_in_flight = 0;
int runs_waiting = 0;
int most_threads_in_use = 0;
int most_runs = 0;
// The most runs seen in flight or waiting at once lately, and when they were last seen: requests
// that follow each other closely are only sometimes in flight together when one of them starts, and
// a run that took every thread because it found itself alone would make the next ones wait for it.
int recent_runs = 0;
std::chrono::steady_clock::time_point recent_runs_seen;
constexpr std::chrono::milliseconds recent_runs_span(500);

// The runs that share the machine now, as a run that starts counts them (under budget_lock).
int sharing_runs() {
  const int now = runs_in_flight + runs_waiting;
  const auto at = std::chrono::steady_clock::now();
  if (now >= recent_runs || at - recent_runs_seen > recent_runs_span) {
    recent_runs = now;
    recent_runs_seen = at;
  }
  return std::max(now, recent_runs);
}

int taken_share(int threads, int hardware_threads) {
  const int fitted = std::max(1, std::min(threads, hardware_threads));
  std::unique_lock<std::mutex> lock(budget_lock);
  ++runs_waiting;
  int share = fitted;
  budget_freed.wait(lock, [&] {
    // A run that asks for every thread (the latency goal) takes them all while it is alone; with
    // other runs in flight or waiting it takes its part of the machine, so that runs go side by side
    // rather than in turns (latency_share).
    share = fitted < hardware_threads ? fitted : latency_share(hardware_threads, sharing_runs());
    return threads_in_use == 0 || threads_in_use + share <= hardware_threads;
  });
  --runs_waiting;
  ++runs_in_flight;
  threads_in_use += share;
  most_threads_in_use = std::max(most_threads_in_use, threads_in_use);
  most_runs = std::max(most_runs, runs_in_flight);
  return share;
}

}  // namespace

int hardware_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

int run_thread_count(const std::string& goal, const std::string& request_count,
                     const std::string& request_count_name, int hardware_threads) {
  const std::optional<unsigned long long> count =
      throughput_request_count(goal, request_count, request_count_name);
  // No throughput goal, or no limit on the requests: the latency share.
  if (!count || *count == 0) return hardware_threads;
  return static_cast<int>(
      std::max<unsigned long long>(1, static_cast<unsigned long long>(hardware_threads) / *count));
}

int side_by_side_run_count(const std::string& goal, const std::string& request_count,
                           const std::string& request_count_name, int hardware_threads) {
  const std::optional<unsigned long long> count =
      throughput_request_count(goal, request_count, request_count_name);
  if (count && *count == 0) return std::max(1, hardware_threads);
  return concurrent_run_count(run_thread_count(goal, request_count, request_count_name, hardware_threads),
                              hardware_threads);
}

int latency_share(int hardware_threads, int runs) {
  int share = std::max(1, hardware_threads);
  for (int parts = 1; parts < runs && share > 1; parts *= 2) share /= 2;
  return share;
}

int concurrent_run_count(int run_threads, int hardware_threads) {
  return std::max(1, hardware_threads / std::max(1, run_threads));
}

scoped_thread_count::scoped_thread_count(int threads) : previous_(omp_get_max_threads()) {
  omp_set_num_threads(std::max(1, threads));
}

scoped_thread_count::~scoped_thread_count() { omp_set_num_threads(previous_); }

namespace {

thread_local int run_team = 0;
thread_local int run_crowded_share = 0;

bool follows_load() {
  static const bool follows = host::read_env_flag("INFERIUM_FOLLOW_LOAD", true);
  return follows;
}

}  // namespace

scoped_run_team::scoped_run_team(int threads, int crowded_share)
    : previous_(run_team), previous_crowded_share_(run_crowded_share), count_(threads) {
  run_team = std::max(1, threads);
  run_crowded_share = std::max(0, crowded_share);
}

scoped_run_team::~scoped_run_team() {
  run_team = previous_;
  run_crowded_share = previous_crowded_share_;
}

int current_run_team() { return run_team; }

int current_run_crowded_share() { return run_crowded_share; }

bool crowded_run_takes_whole_share(std::int64_t one_ns, std::int64_t whole_ns, std::uint32_t run) {
  if (one_ns <= 0) return false;
  if (whole_ns <= 0) return true;
  const bool whole_faster = whole_ns < one_ns;
  return run % 16 == 15 ? !whole_faster : whole_faster;
}

namespace {

// The sleeping OpenMP threads that shorten every team's waits (shorten_openmp_waits): a thread of
// ours starts a team of as many threads as the processors and one more, and each of them waits on
// a condition until it is let go.
class parked_openmp_threads {
 public:
  void set(bool parked) {
    if (parked == on_.load()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (parked == holder_.joinable()) return;
    if (parked) {
      {
        std::lock_guard<std::mutex> park(park_lock_);
        released_ = false;
      }
      const int count = std::max(1, omp_get_num_procs()) + 1;
      holder_ = std::thread([this, count] { host::on_openmp_team(count, &park, this); });
    } else {
      {
        std::lock_guard<std::mutex> park(park_lock_);
        released_ = true;
      }
      let_go_.notify_all();
      holder_.join();
    }
    on_.store(parked);
  }

  bool on() const { return on_.load(); }

 private:
  static void park(void* self) {
    parked_openmp_threads& p = *static_cast<parked_openmp_threads*>(self);
    std::unique_lock<std::mutex> park(p.park_lock_);
    p.let_go_.wait(park, [&p] { return p.released_; });
  }

  std::atomic<bool> on_{false};
  std::mutex lock_;  // over holder_
  std::thread holder_;
  std::mutex park_lock_;  // over released_
  std::condition_variable let_go_;
  bool released_ = false;
};

// Never destroyed: threads still parked when the process ends end with it, and a child process
// (fork) that holds the object but not its threads never joins them.
parked_openmp_threads& parked_threads() {
  static parked_openmp_threads* const parked = new parked_openmp_threads;
  return *parked;
}

}  // namespace

void shorten_openmp_waits(bool shortened) { parked_threads().set(shortened); }

bool openmp_waits_shortened() { return parked_threads().on(); }

int team_under_load(int taken, int hardware_threads, int other_runs, double others_busy, double waiting,
                    int previous) {
  const int share = std::max(1, taken);
  int team = share;
  if (others_busy >= 0) {
    const int busy = static_cast<int>(std::floor(others_busy + 0.25));
    team = std::clamp(hardware_threads - busy - other_runs, 1, share);
  }
  if (waiting > 0.1) return 1;
  if (previous > 0 && waiting < 0) team = std::min(team, previous);
  return team;
}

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

}  // namespace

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

// The last sample of /proc/stat and of this process's processor time, taken by the runs as they
// start, and the estimate made from the last two.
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
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return samples.others;
  samples.cpus.clear();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) samples.cpus.push_back(cpu);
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

namespace {

// The team the last run chose, which the next one starts from while the machine's load is the same,
// and whether the last sample found the runs crowded: down to one thread, which still waited.
std::atomic<int> last_team{0};
std::atomic<bool> last_crowded{false};

int team_for_run(int taken, int hardware_threads) {
  if (!follows_load()) return taken;
  const double others = others_busy_processors();
  const double waiting = run_queue_wait_share();
  const int team = team_under_load(taken, hardware_threads, run_threads_in_use() - taken, others, waiting,
                                   last_team.load());
  last_team.store(team);
  if (waiting >= 0) {
    last_crowded.store(team == 1 && waiting > 0.1);
  } else if (team > 1) {
    last_crowded.store(false);
  }
  return team;
}

bool crowded_run(int taken, int team) {
  const bool crowded = taken > 1 && team == 1 && follows_load() && last_crowded.load();
  if (!crowded) shorten_openmp_waits(false);
  return crowded;
}

}  // namespace

run_thread_share::run_thread_share(int threads, int hardware_threads)
    : taken_(taken_share(threads, hardware_threads)),
      team_(team_for_run(taken_, hardware_threads)),
      crowded_(crowded_run(taken_, team_)),
      run_team_(team_, crowded_ ? taken_ : 0) {}

run_thread_share::~run_thread_share() {
  {
    std::lock_guard<std::mutex> lock(budget_lock);
    threads_in_use -= taken_;
    --runs_in_flight;
  }
  budget_freed.notify_all();
}

int run_threads_in_use() {
  std::lock_guard<std::mutex> lock(budget_lock);
  return threads_in_use;
}

int most_run_threads_in_use(bool restart) {
  std::lock_guard<std::mutex> lock(budget_lock);
  const int most = most_threads_in_use;
  if (restart) most_threads_in_use = threads_in_use;
  return most;
}

int most_runs_in_flight(bool restart) {
  std::lock_guard<std::mutex> lock(budget_lock);
  const int most = most_runs;
  if (restart) most_runs = runs_in_flight;
  return most;
}

namespace {

// The kernel's struct sched_attr (include/uapi/linux/sched/types.h), its first version's fields.
struct scheduling_attributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for SCHED_OTHER: the slice the thread asks for, in nanoseconds
  std::uint64_t deadline;
  std::uint64_t period;
};

constexpr std::uint64_t short_slice_ns = 300000;

// Sets the calling thread's request length to `slice_ns` when it runs under SCHED_OTHER; its
// earlier one in `previous_ns`. False when the thread keeps its slice (another policy, or a kernel
// that takes no request length).
bool set_slice(std::uint64_t slice_ns, std::uint64_t* previous_ns) {
  scheduling_attributes now{};
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof(now), 0) != 0 || now.policy != SCHED_OTHER) return false;
  if (previous_ns != nullptr) *previous_ns = now.runtime;
  if (now.runtime == slice_ns) return false;
  scheduling_attributes wanted = now;
  wanted.size = sizeof(wanted);
  wanted.flags = now.flags & 0x01;  // SCHED_FLAG_RESET_ON_FORK stays as it was
  wanted.runtime = slice_ns;
  return ::syscall(SYS_sched_setattr, 0, &wanted, 0) == 0;
}

void ask_short_slice_here(void*) {
  thread_local bool asked = false;
  if (asked || omp_get_thread_num() == 0) return;
  asked = true;
  set_slice(short_slice_ns, nullptr);
}

bool asks_short_slices() {
  static const bool asks = host::read_env_flag("INFERIUM_SHORT_SLICES", true);
  return asks;
}

}  // namespace

scoped_short_slices::scoped_short_slices(int team) {
  if (!asks_short_slices() || team <= 1) return;
  // libgomp keeps a team's threads from one region to the next while the team's size stays; a
  // team of another size may start new ones.
  thread_local int last_team = 0;
  if (team != last_team) {
    last_team = team;
    host::on_openmp_team(team, &ask_short_slice_here, nullptr);
  }
  restore_ = set_slice(short_slice_ns, &previous_ns_);
}

scoped_short_slices::~scoped_short_slices() {
  if (restore_) set_slice(previous_ns_, nullptr);
}

int kernel_thread_count() { return host::parallel_thread_count(); }

void run_on_passing_thread(int threads, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread passing([&] {
    try {
      const scoped_thread_count count(threads);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  passing.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace inferium::compute
