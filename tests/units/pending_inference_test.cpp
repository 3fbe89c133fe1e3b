// The wait of the model units for a started inference: a request that passes its wait limit is
// stopped, and one that does not come to its end after the stop is given a bounded time, logged
// and left running with its memory still mapped, until a later look finds it ended. Dropped in
// that state (as a unit that goes drops it), it keeps the mapped frames until the request ends.

#include "inferium/units/model/pending_inference.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/log_capture.hpp"

namespace inferium::units {
namespace {

// A request that is always still running until the test lets it end; its stop does nothing.
class stuck_request final : public dispatcher::infer_request_impl {
 public:
  std::atomic<bool> ended{false};
  std::atomic<int> stops{0};

  std::vector<dispatcher::profiling_record> profiling_records() const override { return {}; }
  core::tensor_handle get_tensor(const graph::const_output_port&) const override { return {}; }
  void set_tensor(const graph::const_output_port&, const core::tensor_handle&) override {}
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override { return {}; }
  const std::vector<graph::const_output_port>& inputs() const override { return ports_; }
  const std::vector<graph::const_output_port>& outputs() const override { return ports_; }
  void run() override {}
  bool wait_for(const std::int64_t& timeout_ms) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ended && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ended;
  }
  void stop() override { ++stops; }

 private:
  std::vector<graph::const_output_port> ports_;
};

TEST(pending_inference, a_stopped_request_that_does_not_end_is_waited_for_a_bounded_time) {
  auto request = std::make_shared<stuck_request>();
  auto frame = std::make_shared<unit_support::host_port>(port_data_type{17}, std::vector<std::int64_t>{2, 2});
  auto wrapper = wrap_unit_port<host_port_wrapper>(nullptr, frame);
  ASSERT_NE(wrapper, nullptr);
  unit_result_value<port_mapping> mapped = map_port_wrapper(wrapper, 1);
  ASSERT_TRUE(mapped.status >= 0 && mapped.value);

  pending_inference pending;
  pending.request = dispatcher::infer_request_handle_construct(request, nullptr);
  pending.mappings.push_back(*mapped.value);
  pending.wait_limit_ms = 0;
  pending.end_limit_ms = 20;
  ASSERT_EQ(frame->open_mappings(), 1);

  testing::captured_unit_log log(4);
  std::future<void> finished = std::async(std::launch::async, [&] { pending.finish(); });
  if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the request end so that the waiting thread comes back, and report the hang.
    request->ended = true;
    finished.wait();
    FAIL() << "the wait for a stopped request did not end";
  }
  EXPECT_EQ(request->stops, 1);
  EXPECT_TRUE(pending.cancelled);
  EXPECT_FALSE(pending.ended());
  // The request may still write the frame: it stays mapped.
  EXPECT_EQ(frame->open_mappings(), 1);
  bool logged = false;
  for (const auto& line : log.lines)
    logged |= line.level == 4 && line.text.find("did not end within 20 ms") != std::string::npos;
  EXPECT_TRUE(logged);

  // A later look (without waiting) finds it still running, then ended: the frame is given back.
  pending.finish();
  EXPECT_FALSE(pending.ended());
  request->ended = true;
  pending.finish();
  EXPECT_TRUE(pending.ended());
  EXPECT_EQ(frame->open_mappings(), 0);
  EXPECT_EQ(request->stops, 1);
}

TEST(pending_inference, a_request_that_ends_in_time_gives_its_frames_back_at_once) {
  auto request = std::make_shared<stuck_request>();
  request->ended = true;
  pending_inference pending;
  pending.request = dispatcher::infer_request_handle_construct(request, nullptr);
  pending.wait_limit_ms = 1000;
  pending.finish();
  EXPECT_FALSE(pending.cancelled);
  EXPECT_TRUE(pending.ended());
  EXPECT_EQ(request->stops, 0);
}

// A run that goes on after its stop: held at a gate until the test opens it, then it writes every
// byte of the frame it was given and ends. It writes only into a frame that is still alive (it
// notes whether it was), so that the test's own memory is never overrun when the frame is not kept.
struct held_run {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool ended = false;
  bool wrote_into_a_live_frame = false;

  void go_on(const std::weak_ptr<unit_support::host_port>& frame, void* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return open; });
    if (std::shared_ptr<unit_support::host_port> alive = frame.lock()) {
      std::memset(data, 0x5a, size);
      wrote_into_a_live_frame = true;
    }
    ended = true;
    changed.notify_all();
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// The request of a held run: it has ended once the run has; its stop does nothing.
class held_run_request final : public dispatcher::infer_request_impl {
 public:
  explicit held_run_request(std::shared_ptr<held_run> run) : run_(std::move(run)) {}
  std::vector<dispatcher::profiling_record> profiling_records() const override { return {}; }
  core::tensor_handle get_tensor(const graph::const_output_port&) const override { return {}; }
  void set_tensor(const graph::const_output_port&, const core::tensor_handle&) override {}
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override { return {}; }
  const std::vector<graph::const_output_port>& inputs() const override { return ports_; }
  const std::vector<graph::const_output_port>& outputs() const override { return ports_; }
  void run() override {}
  bool wait_for(const std::int64_t& timeout_ms) override {
    std::unique_lock<std::mutex> lock(run_->mutex);
    return run_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [this] { return run_->ended; });
  }
  void stop() override {}

 private:
  std::shared_ptr<held_run> run_;
  std::vector<graph::const_output_port> ports_;
};

TEST(pending_inference,
     dropped_while_its_stopped_request_goes_on_it_keeps_the_frames_until_the_request_ends) {
  auto run = std::make_shared<held_run>();
  auto request = std::make_shared<held_run_request>(run);
  const std::weak_ptr<held_run_request> request_alive = request;
  auto frame = std::make_shared<unit_support::host_port>(port_data_type{17}, std::vector<std::int64_t>{4, 4});
  const std::weak_ptr<unit_support::host_port> frame_alive = frame;
  unit_result_value<port_mapping> mapped =
      map_port_wrapper(wrap_unit_port<host_port_wrapper>(nullptr, frame), 1);
  ASSERT_TRUE(mapped.status >= 0 && mapped.value && mapped.value->byte_size > 0);
  std::thread running([run, frame_alive, data = mapped.value->data, size = mapped.value->byte_size] {
    run->go_on(frame_alive, data, size);
  });

  auto pending = std::make_shared<pending_inference>();
  pending->request = dispatcher::infer_request_handle_construct(std::move(request), nullptr);
  pending->hold(*mapped.value);
  mapped = {};
  pending->wait_limit_ms = 0;
  pending->end_limit_ms = 20;
  pending->finish();
  ASSERT_FALSE(pending->ended());

  // The unit and its context let go of everything: the pending inference is the frame's last owner.
  frame.reset();
  std::future<void> dropped = std::async(std::launch::async, [&pending] { pending.reset(); });
  const bool returned = dropped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "dropping the pending inference waits for its request";
  EXPECT_FALSE(frame_alive.expired()) << "the frame's memory was given back while the request may write it";
  if (std::shared_ptr<unit_support::host_port> still = frame_alive.lock()) {
    EXPECT_EQ(still->open_mappings(), 1);
  }

  run->open_gate();
  running.join();
  if (!returned) dropped.wait();
  EXPECT_TRUE(run->wrote_into_a_live_frame);
  // Once the request has ended the mapping is handed back and the frame and the request go.
  for (int waited = 0; !(frame_alive.expired() && request_alive.expired()) && waited < 1000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(frame_alive.expired());
  EXPECT_TRUE(request_alive.expired());
}

}  // namespace
}  // namespace inferium::units
