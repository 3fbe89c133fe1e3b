// The host Level Zero runtime itself: devices, memory classification, events and fences with
// time-outs, and fault injection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

// Brings up the runtime by plain API calls, without the library's own state: driver, two devices,
// then one context that the tests allocate and submit in. Each step needs the handle from the one
// before, so a failed step ends the set-up.
class host_runtime : public testing::host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    ASSERT_EQ(zeInit(ZE_INIT_FLAG_VPU_ONLY), ZE_RESULT_SUCCESS);
    uint32_t count = 1;
    ASSERT_EQ(zeDriverGet(&count, &driver_), ZE_RESULT_SUCCESS);
    // The count goes in as the capacity of devices_ and comes back as the number of handles
    // written, so it is checked again after the call.
    uint32_t devices = 2;
    ASSERT_EQ(zeDeviceGet(driver_, &devices, devices_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(devices, 2u);
    ze_context_desc_t desc{ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
    ASSERT_EQ(zeContextCreate(driver_, &desc, &context_), ZE_RESULT_SUCCESS);
  }
  void TearDown() override {
    // The context goes before the base class tears down, and its result is checked. Tests must
    // destroy their own queues, lists and events first.
    EXPECT_EQ(zeContextDestroy(context_), ZE_RESULT_SUCCESS);
    host_runtime_test::TearDown();
  }

  // A queue and a command list on the accelerator, for the tests of submitted work.
  ze_command_queue_handle_t make_queue(ze_command_queue_mode_t mode = ZE_COMMAND_QUEUE_MODE_DEFAULT) {
    ze_command_queue_desc_t desc{ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, mode,
                                 ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ze_command_queue_handle_t queue = nullptr;
    // A function that returns a value cannot use the fatal ASSERT macros, so a failure is only
    // recorded here and the handle stays null. Callers that go on to use the queue can assert that
    // it is not null.
    EXPECT_EQ(zeCommandQueueCreate(context_, devices_[0], &desc, &queue), ZE_RESULT_SUCCESS);
    return queue;
  }
  ze_command_list_handle_t make_list() {
    ze_command_list_desc_t desc{ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    EXPECT_EQ(zeCommandListCreate(context_, devices_[0], &desc, &list), ZE_RESULT_SUCCESS);
    return list;
  }

  ze_driver_handle_t driver_ = nullptr;
  // Index 0 is the integrated accelerator and index 1 the GPU, as the first test establishes.
  // Queues and lists are made on index 0.
  ze_device_handle_t devices_[2] = {};
  ze_context_handle_t context_ = nullptr;
};

TEST_F(host_runtime, offers_an_accelerator_and_a_gpu) {
  const std::pair<ze_device_type_t, bool> expected[2] = {{ZE_DEVICE_TYPE_VPU, true},
                                                         {ZE_DEVICE_TYPE_GPU, false}};
  for (int i = 0; i < 2; ++i) {
    ze_device_luid_ext_properties_t luid{};
    luid.stype = ZE_STRUCTURE_TYPE_DEVICE_LUID_EXT_PROPERTIES;
    ze_device_properties_t properties{};
    properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
    // The LUID record is chained to the properties record, so one query fills both. The call must
    // follow the chain without changing it, which the pNext check below confirms.
    properties.pNext = &luid;
    ASSERT_EQ(zeDeviceGetProperties(devices_[i], &properties), ZE_RESULT_SUCCESS);
    EXPECT_EQ(properties.type, expected[i].first);
    EXPECT_EQ((properties.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) != 0, expected[i].second);
    EXPECT_EQ(properties.pNext, &luid);
    EXPECT_NE(luid.nodeMask, 0u);

    ze_pci_ext_properties_t pci{};
    pci.stype = ZE_STRUCTURE_TYPE_PCI_EXT_PROPERTIES;
    ASSERT_EQ(zeDevicePciGetPropertiesExt(devices_[i], &pci), ZE_RESULT_SUCCESS);
    EXPECT_NE(pci.address.device, 0u);
    ze_device_external_memory_properties_t external{};
    external.stype = ZE_STRUCTURE_TYPE_DEVICE_EXTERNAL_MEMORY_PROPERTIES;
    ASSERT_EQ(zeDeviceGetExternalMemoryProperties(devices_[i], &external), ZE_RESULT_SUCCESS);
    // No import type is offered, which agrees with the refusal of an imported handle in the test
    // of bad arguments.
    EXPECT_EQ(external.memoryAllocationImportTypes, 0u);

    uint32_t groups = 0;
    // The first call, with a null array, only reports the number of groups. The second fills the
    // records, whose stype has to be set beforehand.
    ASSERT_EQ(zeDeviceGetCommandQueueGroupProperties(devices_[i], &groups, nullptr), ZE_RESULT_SUCCESS);
    std::vector<ze_command_queue_group_properties_t> records(groups);
    for (auto& r : records) r.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES;
    ASSERT_EQ(zeDeviceGetCommandQueueGroupProperties(devices_[i], &groups, records.data()),
              ZE_RESULT_SUCCESS);
    ASSERT_GE(groups, 2u);
    // make_queue and make_list use group ordinal 0, so that group has to accept compute work.
    EXPECT_NE(records[0].flags & ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE, 0u);
  }
}

// Classifies addresses by the allocation that contains them, not just by exact base address, and
// follows the allocations through to their release.
TEST_F(host_runtime, every_live_allocation_is_known) {
  ze_host_mem_alloc_desc_t host_desc{ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  ze_device_mem_alloc_desc_t device_desc{ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  void* host = nullptr;
  void* device = nullptr;
  void* shared = nullptr;
  // The size is no multiple of the alignment, so the end of the allocation, at byte 100, differs
  // from the end of its page. The cases below depend on that.
  ASSERT_EQ(zeMemAllocHost(context_, &host_desc, 100, 4096, &host), ZE_RESULT_SUCCESS);
  // An alignment of 0 is accepted and leaves the choice to the runtime, so no alignment is checked
  // for this address.
  ASSERT_EQ(zeMemAllocDevice(context_, &device_desc, 64, 0, devices_[0], &device), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeMemAllocShared(context_, &device_desc, &host_desc, 48, 16, devices_[1], &shared),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shared) % 16, 0u);

  // The host block covers offsets 0 to 99: offset 99 still belongs to it, while offset 100 is one
  // past the end and unknown. The address of a local variable is unknown too, since the runtime
  // did not allocate it.
  const std::vector<std::tuple<const void*, ze_memory_type_t, ze_device_handle_t>> cases = {
      {host, ZE_MEMORY_TYPE_HOST, nullptr},
      {static_cast<char*>(host) + 99, ZE_MEMORY_TYPE_HOST, nullptr},
      {static_cast<char*>(host) + 100, ZE_MEMORY_TYPE_UNKNOWN, nullptr},
      {device, ZE_MEMORY_TYPE_DEVICE, devices_[0]},
      {shared, ZE_MEMORY_TYPE_SHARED, devices_[1]},
      {&host_desc, ZE_MEMORY_TYPE_UNKNOWN, nullptr}};
  for (const auto& [address, type, owner] : cases) {
    // The record starts with an impossible type and the id 99, so a query that leaves fields
    // untouched is noticed. For an unknown address the id must be set back to 0.
    ze_memory_allocation_properties_t properties{ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES, nullptr,
                                                 ZE_MEMORY_TYPE_FORCE_UINT32, 99, 0};
    // Starts as a real device, so the cases that expect null prove that the query writes null
    // rather than skipping the output.
    ze_device_handle_t found = devices_[0];
    ASSERT_EQ(zeMemGetAllocProperties(context_, address, &properties, &found), ZE_RESULT_SUCCESS);
    EXPECT_EQ(properties.type, type) << address;
    EXPECT_EQ(properties.id != 0, type != ZE_MEMORY_TYPE_UNKNOWN) << address;
    EXPECT_EQ(found, owner) << address;
  }
  // Only the base address can be freed. The refused call must leave the block alive, because the
  // loop below still frees it.
  EXPECT_EQ(zeMemFree(context_, static_cast<char*>(host) + 1), ZE_RESULT_ERROR_INVALID_ARGUMENT);
  for (void* address : {host, device, shared}) EXPECT_EQ(zeMemFree(context_, address), ZE_RESULT_SUCCESS);
  ze_memory_allocation_properties_t after{ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES, nullptr,
                                          ZE_MEMORY_TYPE_HOST, 1, 0};
  // The freed address serves only as a value to look up and is not dereferenced. An unknown
  // address is a successful query with an unknown type, and the device output may be null.
  ASSERT_EQ(zeMemGetAllocProperties(context_, host, &after, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(after.type, ZE_MEMORY_TYPE_UNKNOWN);
  // Freeing the same address twice is reported as an invalid argument, since the first free
  // removed it from the known allocations.
  EXPECT_EQ(zeMemFree(context_, host), ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

// Each call breaks one rule, and none may write the output address, which is checked once at the
// end.
TEST_F(host_runtime, refuses_bad_allocation_arguments) {
  ze_host_mem_alloc_desc_t desc{ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* memory = nullptr;
  EXPECT_EQ(zeMemAllocHost(context_, &desc, 0, 0, &memory), ZE_RESULT_ERROR_UNSUPPORTED_SIZE);
  // 48 is a multiple of 16 but not a power of two, so it cannot be an alignment.
  EXPECT_EQ(zeMemAllocHost(context_, &desc, 64, 48, &memory), ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT);
  // The size is 2 to the power of 40 bytes, one tebibyte, and is refused as unsupported rather
  // than reported as lack of memory.
  EXPECT_EQ(zeMemAllocHost(context_, &desc, size_t{1} << 40, 64, &memory), ZE_RESULT_ERROR_UNSUPPORTED_SIZE);
  ze_external_memory_import_win32_handle_t import{ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
                                                  ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, &desc, nullptr};
  // The import request travels in the pNext chain. Size and alignment are valid here, so the
  // refusal comes from the import alone.
  ze_device_mem_alloc_desc_t device_desc{ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0, 0};
  EXPECT_EQ(zeMemAllocDevice(context_, &device_desc, 64, 4096, devices_[0], &memory),
            ZE_RESULT_ERROR_UNSUPPORTED_FEATURE);
  EXPECT_EQ(memory, nullptr);
}

// Two events split the work: the host opens the gate, and the list signals done once it is past
// the gate. Between the two, short waits must time out; afterwards, unlimited waits must succeed.
TEST_F(host_runtime, events_order_commands_and_wait_with_time_outs) {
  ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr, ZE_EVENT_POOL_FLAG_HOST_VISIBLE,
                                 2};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(context_, &pool_desc, 0, nullptr, &pool), ZE_RESULT_SUCCESS);
  ze_event_handle_t gate = nullptr;
  ze_event_handle_t done = nullptr;
  ze_event_desc_t gate_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ze_event_desc_t done_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 1, 0, 0};
  ASSERT_EQ(zeEventCreate(pool, &gate_desc, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeEventCreate(pool, &done_desc, &done), ZE_RESULT_SUCCESS);
  // Index 1 is already taken by a live event. The handle variable is passed again, and the steps
  // below rely on it still naming the first event.
  EXPECT_EQ(zeEventCreate(pool, &done_desc, &done), ZE_RESULT_ERROR_INVALID_ARGUMENT);

  ze_command_queue_handle_t queue = make_queue();
  ze_command_list_handle_t list = make_list();
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(list, nullptr);
  // Zero means not yet written. The list writes here through the pointer, so the variable has to
  // outlive the execution.
  uint64_t stamp = 0;
  // The order of these commands is what the test observes: wait, write the stamp, signal done,
  // then reset the gate. A stamp or signal seen early would mean the wait did not hold back the
  // commands after it.
  ASSERT_EQ(zeCommandListAppendWaitOnEvents(list, 1, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendWriteGlobalTimestamp(list, &stamp, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendSignalEvent(list, done), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendEventReset(list, gate), ZE_RESULT_SUCCESS);
  ze_fence_desc_t fence_desc{ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
  ze_fence_handle_t fence = nullptr;
  ASSERT_EQ(zeFenceCreate(queue, &fence_desc, &fence), ZE_RESULT_SUCCESS);
  // The refused submission must not use up the fence, because the same fence goes with the valid
  // submission after the close.
  EXPECT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, fence), ZE_RESULT_ERROR_INVALID_ARGUMENT)
      << "an open list was executed";
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, fence), ZE_RESULT_SUCCESS);

  // Nothing runs past the wait until the host signals the gate.
  EXPECT_EQ(zeFenceHostSynchronize(fence, 20'000'000), ZE_RESULT_NOT_READY);
  // A time-out of 0 makes the wait a plain poll.
  EXPECT_EQ(zeEventHostSynchronize(done, 0), ZE_RESULT_NOT_READY);
  EXPECT_EQ(stamp, 0u);
  ASSERT_EQ(zeEventHostSignal(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventHostSynchronize(done, UINT64_MAX), ZE_RESULT_SUCCESS);
  // Waiting for done is not enough to check the gate: its reset comes after the signal in the
  // list. The fence is signalled only when the whole list has run, so the gate is queried after
  // this wait.
  EXPECT_EQ(zeFenceHostSynchronize(fence, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(zeEventQueryStatus(gate), ZE_RESULT_NOT_READY);  // reset by the list
  EXPECT_EQ(zeEventHostReset(done), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventQueryStatus(done), ZE_RESULT_NOT_READY);

  EXPECT_EQ(zeFenceDestroy(fence), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandListDestroy(list), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueDestroy(queue), ZE_RESULT_SUCCESS);
  // The pool cannot go while its events live. The refused call leaves it usable, and it is
  // destroyed once both events are gone.
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  EXPECT_EQ(zeEventDestroy(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventDestroy(done), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_SUCCESS);
}

// Uses one list without a wait and one behind a gate. The first shows that the work is complete on
// return; the second shows that the submission itself blocks, and that submissions from two
// threads keep their order.
TEST_F(host_runtime, a_synchronous_queue_runs_each_submission_before_it_returns) {
  ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr, ZE_EVENT_POOL_FLAG_HOST_VISIBLE,
                                 1};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(context_, &pool_desc, 0, nullptr, &pool), ZE_RESULT_SUCCESS);
  ze_event_handle_t gate = nullptr;
  ze_event_desc_t gate_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ASSERT_EQ(zeEventCreate(pool, &gate_desc, &gate), ZE_RESULT_SUCCESS);
  ze_command_queue_handle_t queue = make_queue(ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS);
  // Both lists are closed once and not recorded again; plain is submitted twice, which a closed
  // list allows.
  ze_command_list_handle_t plain = make_list();
  ze_command_list_handle_t gated = make_list();
  uint64_t first = 0, second = 0;
  ASSERT_EQ(zeCommandListAppendWriteGlobalTimestamp(plain, &first, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(plain), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendWaitOnEvents(gated, 1, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendWriteGlobalTimestamp(gated, &second, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(gated), ZE_RESULT_SUCCESS);
  ze_fence_desc_t fence_desc{ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
  ze_fence_handle_t fence = nullptr;
  ASSERT_EQ(zeFenceCreate(queue, &fence_desc, &fence), ZE_RESULT_SUCCESS);

  // The work is done, and its fence signalled, when the submission returns.
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &plain, fence), ZE_RESULT_SUCCESS);
  // No wait comes between the submission and this read, so a non-zero stamp proves that the batch
  // ran inside the call.
  EXPECT_NE(first, 0u);
  EXPECT_EQ(zeFenceQueryStatus(fence), ZE_RESULT_SUCCESS);

  // A submission that waits for a gate returns only after another thread opens it; one made by a
  // second thread meanwhile runs after it, in submission order.
  ASSERT_EQ(zeFenceReset(fence), ZE_RESULT_SUCCESS);
  // Set by the submitting thread and read by this one while that thread may still be blocked,
  // hence atomic.
  std::atomic<bool> returned{false};
  std::thread submitter([&] {
    EXPECT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &gated, fence), ZE_RESULT_SUCCESS);
    returned = true;
  });
  // The pause gives the submitter time to enter the queue ahead of the follower started below. The
  // check of the flag cannot fail just because the submitter is slow, as the flag then simply
  // stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load()) << "the submission returned before its batch ran";
  // Clears the stamp of the first run, so that the follower's run of the same list can be told
  // apart from it.
  first = 0;
  std::thread follower(
      [&] { EXPECT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &plain, nullptr), ZE_RESULT_SUCCESS); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(first, 0u) << "a later submission ran before an earlier one";
  ASSERT_EQ(zeEventHostSignal(gate), ZE_RESULT_SUCCESS);
  // Both threads are joined before the stamps are read again. The gate has to be signalled first,
  // or these joins would not return.
  submitter.join();
  follower.join();
  EXPECT_TRUE(returned.load());
  EXPECT_NE(second, 0u);
  // The follower's stamp may equal the gated one if the clock did not advance between them, but it
  // must not be earlier.
  EXPECT_GE(first, second);
  // Polling is enough for the fence and the queue, because both submissions have already returned.
  EXPECT_EQ(zeFenceHostSynchronize(fence, 0), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueSynchronize(queue, 0), ZE_RESULT_SUCCESS);

  EXPECT_EQ(zeFenceDestroy(fence), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandListDestroy(plain), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandListDestroy(gated), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueDestroy(queue), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventDestroy(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_SUCCESS);
}

TEST_F(host_runtime, injected_fault_hits_only_the_chosen_call) {
  ze_command_queue_desc_t queue_desc{
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_DEFAULT,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_queue_handle_t queue = nullptr;
  ASSERT_EQ(zeCommandQueueCreate(context_, devices_[0], &queue_desc, &queue), ZE_RESULT_SUCCESS);
  ze_fence_desc_t fence_desc{ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
  ze_fence_handle_t fence = nullptr;
  ASSERT_EQ(zeFenceCreate(queue, &fence_desc, &fence), ZE_RESULT_SUCCESS);
  // The count starts at 1 with the next call, and the fault fires once: calls one and two succeed,
  // the third reports the lost device and the fourth succeeds again.
  zeHostInjectFault("zeFenceReset", 3, ZE_RESULT_ERROR_DEVICE_LOST);
  const std::vector<ze_result_t> expected = {ZE_RESULT_SUCCESS, ZE_RESULT_SUCCESS,
                                             ZE_RESULT_ERROR_DEVICE_LOST, ZE_RESULT_SUCCESS};
  for (const ze_result_t result : expected) EXPECT_EQ(zeFenceReset(fence), result);
  zeHostInjectFault("zeFenceReset", 1, ZE_RESULT_ERROR_UNKNOWN);
  // The fault just armed would hit the next reset. Clearing drops it before it fires, so that
  // reset succeeds.
  zeHostClearFaults();
  EXPECT_EQ(zeFenceReset(fence), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeFenceDestroy(fence), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueDestroy(queue), ZE_RESULT_SUCCESS);
}

// Covers the clean-up path of a caller whose wait failed: the fence is given up while the queue
// still refers to it. The gate keeps the batch pending for as long as the test needs.
TEST_F(host_runtime, a_fence_destroyed_after_a_failed_wait_stays_alive_until_its_batch_ends) {
  ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr, ZE_EVENT_POOL_FLAG_HOST_VISIBLE,
                                 1};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(context_, &pool_desc, 0, nullptr, &pool), ZE_RESULT_SUCCESS);
  ze_event_desc_t gate_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ze_event_handle_t gate = nullptr;
  ASSERT_EQ(zeEventCreate(pool, &gate_desc, &gate), ZE_RESULT_SUCCESS);
  ze_command_queue_handle_t queue = make_queue();
  ze_command_list_handle_t list = make_list();
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(list, nullptr);
  uint64_t stamp = 0;
  ASSERT_EQ(zeCommandListAppendWaitOnEvents(list, 1, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendWriteGlobalTimestamp(list, &stamp, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ze_fence_desc_t fence_desc{ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
  ze_fence_handle_t fence = nullptr;
  ASSERT_EQ(zeFenceCreate(queue, &fence_desc, &fence), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, fence), ZE_RESULT_SUCCESS);

  // The wait fails while the batch still waits for the gate, and the caller gives the fence up.
  zeHostInjectFault("zeFenceHostSynchronize", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  // The injected error returns at once. A real wait without limit would hang here, because the
  // gate is still closed.
  ASSERT_EQ(zeFenceHostSynchronize(fence, UINT64_MAX), ZE_RESULT_ERROR_DEVICE_LOST);
  // Destroying a fence with a pending batch succeeds for the caller; its storage has to last until
  // that batch has finished with it.
  ASSERT_EQ(zeFenceDestroy(fence), ZE_RESULT_SUCCESS);
  // A new fence of the same size often takes the freed one's memory: the running batch must not
  // signal it.
  ze_fence_handle_t unused = nullptr;
  ASSERT_EQ(zeFenceCreate(queue, &fence_desc, &unused), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeEventHostSignal(gate), ZE_RESULT_SUCCESS);
  // With the fence gone, the queue is what tells when the batch has ended. This wait also keeps
  // stamp valid for as long as the list can write it.
  EXPECT_EQ(zeCommandQueueSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_NE(stamp, 0u);
  // This fence has not been submitted with any work yet, so a signalled state could only come from
  // the old batch.
  EXPECT_EQ(zeFenceQueryStatus(unused), ZE_RESULT_NOT_READY);

  // A fence given up while two batches still signal it is freed after the second.
  ASSERT_EQ(zeEventHostReset(gate), ZE_RESULT_SUCCESS);
  // Resetting empties the list and opens it for recording again. The queue is idle at this point,
  // so no batch is still running it.
  ASSERT_EQ(zeCommandListReset(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendWaitOnEvents(list, 1, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, unused), ZE_RESULT_SUCCESS);
  // The same list and fence are queued twice, so two pending batches refer to the fence when it is
  // destroyed.
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, unused), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeFenceDestroy(unused), ZE_RESULT_SUCCESS);
  // Unlike the list in the event test, this one does not reset the gate, so one signal releases
  // both batches.
  ASSERT_EQ(zeEventHostSignal(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandListDestroy(list), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueDestroy(queue), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventDestroy(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_SUCCESS);
}

// The counterpart of the fence test for events: the signal command was recorded with a handle that
// is destroyed before the command runs.
TEST_F(host_runtime, an_event_destroyed_while_a_batch_signals_it_stays_alive_until_the_batch_ends) {
  ze_event_pool_desc_t pool_desc{ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr, ZE_EVENT_POOL_FLAG_HOST_VISIBLE,
                                 2};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(context_, &pool_desc, 0, nullptr, &pool), ZE_RESULT_SUCCESS);
  ze_event_desc_t gate_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ze_event_desc_t done_desc{ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 1, 0, 0};
  ze_event_handle_t gate = nullptr;
  ze_event_handle_t done = nullptr;
  ASSERT_EQ(zeEventCreate(pool, &gate_desc, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeEventCreate(pool, &done_desc, &done), ZE_RESULT_SUCCESS);
  ze_command_queue_handle_t queue = make_queue();
  ze_command_list_handle_t list = make_list();
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(zeCommandListAppendWaitOnEvents(list, 1, &gate), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendSignalEvent(list, done), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);

  // The caller gives up the event the waiting batch will signal; a new event takes its slot (and
  // often its memory): the batch must signal neither.
  ASSERT_EQ(zeEventDestroy(done), ZE_RESULT_SUCCESS);
  ze_event_handle_t reused = nullptr;
  // Creation at index 1 succeeds only because the destroyed event gave up its index at once,
  // although the batch that refers to it is still pending.
  ASSERT_EQ(zeEventCreate(pool, &done_desc, &reused), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeEventHostSignal(gate), ZE_RESULT_SUCCESS);
  // The batch has passed its signal command when this returns, so the query below would see a
  // misdirected signal.
  EXPECT_EQ(zeCommandQueueSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventQueryStatus(reused), ZE_RESULT_NOT_READY);

  EXPECT_EQ(zeCommandListDestroy(list), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeCommandQueueDestroy(queue), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventDestroy(reused), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventDestroy(gate), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeEventPoolDestroy(pool), ZE_RESULT_SUCCESS);
}

}  // namespace
}  // namespace inferium::level_zero
