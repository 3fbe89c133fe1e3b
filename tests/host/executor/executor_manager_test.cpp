/*
 * Exercises the process-wide executor manager: handing out named executors, reusing idle streams
 * executors, clearing them by name, the shutdown setting and running a task on a chosen core type.
 * The manager lives only as long as somebody holds it, so a test keeps one pointer for as long as
 * it needs the state. Tests that make executors clear them with an empty name, which drops them
 * whatever they are called.
 */
#include "inferium/host/executor/executor_manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "inferium/host/executor/cpu_streams_executor.hpp"

namespace inferium::host {
namespace {

TEST(ExecutorManager, OneManagerWhileHeld) {
  std::shared_ptr<executor_manager> a = executor_manager_instance();
  EXPECT_EQ(executor_manager_instance(), a);
  // The weak pointer can expire only if the accessor function keeps no owning reference of its
  // own, which is what the last check proves.
  std::weak_ptr<executor_manager> weak = a;
  a.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(ExecutorManager, NamedExecutorsAreMadeOnceAndHaveOneWorker) {
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  std::shared_ptr<task_executor> a = manager->get_executor("a");
  EXPECT_EQ(manager->get_executor("a"), a);
  std::shared_ptr<task_executor> b = manager->get_executor("b");
  EXPECT_NE(a, b);
  EXPECT_EQ(manager->executors_count(), 2u);
  auto* streams = dynamic_cast<cpu_streams_executor*>(a.get());
  ASSERT_NE(streams, nullptr);
  EXPECT_EQ(streams->config().streams, 1);
  EXPECT_TRUE(streams->config().stream_info.empty());
  std::thread::id ran_on;
  a->run_and_wait({[&ran_on] { ran_on = std::this_thread::get_id(); }});
  EXPECT_NE(ran_on, std::this_thread::get_id());
  manager->clear_executors("");
}

TEST(ExecutorManager, IdleStreamsExecutorsAreReused) {
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  const executor_config request("idle", 2, 1, core_type_any, false, false);
  std::shared_ptr<streams_executor> first = manager->get_idle_streams_executor(request);
  std::shared_ptr<streams_executor> second = manager->get_idle_streams_executor(request);
  // The first executor is still held here, so it does not count as idle and an equal request has
  // to get a new one.
  EXPECT_NE(first, second);
  // Only the raw address is kept for comparison, because another shared pointer would keep the
  // executor in use.
  streams_executor* first_raw = first.get();
  first.reset();
  // Flags, table and tags do not take part in the match.
  const executor_config similar("idle", 2, 1, core_type_any, false, true, {}, {3});
  EXPECT_EQ(manager->get_idle_streams_executor(similar).get(), first_raw);
  const executor_config other_name("idle2", 2, 1, core_type_any, false, false);
  // The pointer returned just above was a temporary, so the first executor is idle again and only
  // the different name keeps it from being handed out.
  EXPECT_NE(manager->get_idle_streams_executor(other_name).get(), first_raw);
  // The three are the first, the second and the one made for the other name; the similar request
  // added none.
  EXPECT_EQ(manager->streams_executors_count(), 3u);
  manager->clear_executors("");
}

TEST(ExecutorManager, ClearExecutorsById) {
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  std::shared_ptr<task_executor> kept = manager->get_executor("x");
  manager->get_executor("y");
  // The returned pointers are dropped at once, so the later request for "x" finds this executor
  // idle. Whether it is reused or not, clearing "x" must leave only the one named "y".
  manager->get_idle_streams_executor(executor_config("x", 1, 1));
  manager->get_idle_streams_executor(executor_config("y", 1, 1));
  manager->get_idle_streams_executor(executor_config("x", 1, 1));
  manager->clear_executors("x");
  EXPECT_EQ(manager->executors_count(), 1u);
  EXPECT_EQ(manager->streams_executors_count(), 1u);
  // A holder keeps its executor working after the manager dropped it.
  int ran = 0;
  kept->run_and_wait({[&ran] { ++ran; }});
  EXPECT_EQ(ran, 1);
  // The held executor is still alive, so its address cannot have been given to the new one, and
  // unequal pointers do prove a new object.
  EXPECT_NE(manager->get_executor("x"), kept);
  manager->clear_executors("");
  EXPECT_EQ(manager->executors_count(), 0u);
  EXPECT_EQ(manager->streams_executors_count(), 0u);
}

TEST(ExecutorManager, ShutdownSetting) {
  {
    std::shared_ptr<executor_manager> manager = executor_manager_instance();
    EXPECT_FALSE(manager->shutdown());
    manager->set_shutdown(true);
    EXPECT_TRUE(manager->shutdown());
    manager->set_shutdown(false);
    EXPECT_FALSE(manager->shutdown());
    manager->set_shutdown(true);
    manager->get_executor("s")->run_and_wait({[] {}});
    manager->clear_executors("");
  }
  // The ended manager finalised the task library; a new one starts from the defaults.
  EXPECT_FALSE(executor_manager_instance()->shutdown());
}

TEST(ExecutorManager, ShutdownProperty) {
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  EXPECT_FALSE(core::any_as_bool(manager->get_property(executor_manager_shutdown_key)));
  // An unknown key next to a known one is passed over when setting, while reading an unknown key
  // further down throws.
  manager->set_property({{executor_manager_shutdown_key, core::make_any_value(true)}, {"OTHER", "x"}});
  EXPECT_TRUE(core::any_as_bool(manager->get_property(executor_manager_shutdown_key)));
  // A text value is read as a bool; one that is not a bool leaves the setting as it was.
  manager->set_property({{executor_manager_shutdown_key, "NO"}});
  EXPECT_FALSE(manager->shutdown());
  EXPECT_ANY_THROW(
      manager->set_property({{executor_manager_shutdown_key, core::make_any_value(std::int32_t{3})}}));
  EXPECT_FALSE(manager->shutdown());
  try {
    manager->get_property("STREAMS");
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    // The message has to name the rejected key in quotes, so that a user can see which one was
    // wrong.
    EXPECT_NE(std::string(e.what()).find("'STREAMS'"), std::string::npos) << e.what();
  }
}

TEST(ExecutorManager, RunOnCoreTypeRunsTheTaskOnAnotherThread) {
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  std::thread::id ran_on;
  manager->run_on_core_type(core_type_main, [&ran_on] { ran_on = std::this_thread::get_id(); });
  // A default id would mean that the task has not run. The call must therefore wait for the task,
  // which also writes to a local variable of this test.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(ExecutorManager, RunOnCoreTypeWithoutFreeProcessorsStillRunsTheTask) {
  cpu_topology& topology = cpu_topology_instance();
  const std::int32_t all = topology.copy_type_table().at(0)[type_column::all];
  // One single-thread stream for each free processor, with reservation, takes the whole process
  // topology, which is the one the manager works on.
  executor_config everything("everything", all, 1, core_type_any, true, false);
  ASSERT_TRUE(topology.copy_type_table().empty());
  std::shared_ptr<executor_manager> manager = executor_manager_instance();
  std::thread::id ran_on;
  manager->run_on_core_type(core_type_main, [&ran_on] { ran_on = std::this_thread::get_id(); });
  // With no processor left for a worker, the task falls back to the calling thread instead of
  // being dropped.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The topology outlives this test, so the processors must be given back or later tests in the
  // same program would find none free.
  for (const auto& list : everything.stream_processors) topology.set_owner(list, processor_free);
}

}  // namespace
}  // namespace inferium::host
