// The wait of the model units for a started inference: a request that passes its wait limit is
// stopped, and one that does not come to its end after the stop is given a bounded time, logged
// and left running with its memory still mapped, until a later look finds it ended.

#include "inferium/units/model/pending_inference.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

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

}  // namespace
}  // namespace inferium::units
