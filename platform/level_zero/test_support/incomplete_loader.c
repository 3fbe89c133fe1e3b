/* A loader library with every entry point the back-end resolves except zeCommandListReset. The
   entry points only answer "uninitialised"; tests load it to see the whole load fail. */

#include <stdio.h>

/* Announces every load, so that tests can count how often the library was loaded. */
__attribute__((constructor)) static void announce_load(void) {
  fputs("incomplete loader loaded\n", stdout);
  fflush(stdout);
}

#define INCOMPLETE_ENTRY(name) \
  __attribute__((visibility("default"))) int name(void) { return 0x78000001; }

INCOMPLETE_ENTRY(zeCommandListAppendBarrier)
INCOMPLETE_ENTRY(zeCommandListAppendEventReset)
INCOMPLETE_ENTRY(zeCommandListAppendMemoryCopy)
INCOMPLETE_ENTRY(zeCommandListAppendSignalEvent)
INCOMPLETE_ENTRY(zeCommandListAppendWaitOnEvents)
INCOMPLETE_ENTRY(zeCommandListAppendWriteGlobalTimestamp)
INCOMPLETE_ENTRY(zeCommandListClose)
INCOMPLETE_ENTRY(zeCommandListCreate)
INCOMPLETE_ENTRY(zeCommandListDestroy)
INCOMPLETE_ENTRY(zeCommandQueueCreate)
INCOMPLETE_ENTRY(zeCommandQueueDestroy)
INCOMPLETE_ENTRY(zeCommandQueueExecuteCommandLists)
INCOMPLETE_ENTRY(zeContextCreate)
INCOMPLETE_ENTRY(zeContextDestroy)
INCOMPLETE_ENTRY(zeDeviceGet)
INCOMPLETE_ENTRY(zeDeviceGetCommandQueueGroupProperties)
INCOMPLETE_ENTRY(zeDeviceGetProperties)
INCOMPLETE_ENTRY(zeDevicePciGetPropertiesExt)
INCOMPLETE_ENTRY(zeDeviceGetExternalMemoryProperties)
INCOMPLETE_ENTRY(zeDriverGet)
INCOMPLETE_ENTRY(zeDriverGetApiVersion)
INCOMPLETE_ENTRY(zeDriverGetExtensionFunctionAddress)
INCOMPLETE_ENTRY(zeDriverGetExtensionProperties)
INCOMPLETE_ENTRY(zeDriverGetProperties)
INCOMPLETE_ENTRY(zeEventCreate)
INCOMPLETE_ENTRY(zeEventDestroy)
INCOMPLETE_ENTRY(zeEventHostReset)
INCOMPLETE_ENTRY(zeEventHostSynchronize)
INCOMPLETE_ENTRY(zeEventPoolCreate)
INCOMPLETE_ENTRY(zeEventPoolDestroy)
INCOMPLETE_ENTRY(zeFenceCreate)
INCOMPLETE_ENTRY(zeFenceDestroy)
INCOMPLETE_ENTRY(zeFenceHostSynchronize)
INCOMPLETE_ENTRY(zeFenceReset)
INCOMPLETE_ENTRY(zeInit)
INCOMPLETE_ENTRY(zeMemAllocDevice)
INCOMPLETE_ENTRY(zeMemAllocHost)
INCOMPLETE_ENTRY(zeMemFree)
INCOMPLETE_ENTRY(zeMemGetAllocProperties)
INCOMPLETE_ENTRY(zeCommandListGetNextCommandIdExp)
INCOMPLETE_ENTRY(zeCommandListUpdateMutableCommandsExp)
