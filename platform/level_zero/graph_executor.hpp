#pragma once
// Entry points of the graph-executor library, which the host runtime loads on first use: it
// compiles a serialized model into a compiled-graph blob, and prepares a blob's model once into
// an execution plan that each graph execution runs on the host.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INFERIUM_GRAPH_EXECUTOR_LIBRARY "libinferium_graph_executor.so"
// The result of a compile, a prepare or a run that failed for want of memory (any other failure
// is 1); its log says what ran out.
#define INFERIUM_GRAPH_OUT_OF_MEMORY 2

// Compiles the serialized model (version, section count, description, weights). On success
// returns 0 and a blob to release with inferium_graph_free; else nonzero and a message in `log`
// (also to release), which may be null.
typedef int (*inferium_graph_compile_fn)(const uint8_t* model, size_t size, uint8_t** blob, size_t* blob_size,
                                         char** log);
// Makes a blob ready to run: reads its model once and builds its execution plan. `build_flags` is
// the text the graph was created with (its "--config" part holds the device's options as
// KEY="value" entries; the performance goal and the request count set how many threads one run
// uses), or "". On success returns
// 0 and a program to run with inferium_graph_run and to release with inferium_graph_release;
// else nonzero and a message in `log` (a model holding an operation the host device cannot run is
// refused here, naming the operation).
typedef int (*inferium_graph_prepare_fn)(const uint8_t* blob, size_t size, const char* build_flags,
                                         void** program, char** log);
// The same for a blob whose bytes `keeper` holds: the program's constants read the blob's weights
// in place and hold the keeper, which the program releases with `release_keeper` once the last of
// them goes (also when preparing fails), so that the blob's bytes may outlive their graph.
typedef int (*inferium_graph_prepare_kept_fn)(const uint8_t* blob, size_t size, const char* build_flags,
                                              void* keeper, void (*release_keeper)(void*), void** program,
                                              char** log);
// Runs a prepared program with the arguments in blob order; several threads may run one program.
// A variable of the model of static shape is a state input, its reset marker and a state output
// (names with the back-end's state prefixes and the variable's id): the run reads the variable
// from the first, or starts it from its initial value while the marker byte is non-zero, writes
// its new value into the third and clears the marker once the variable was written, so the values
// belong to whoever binds the buffers, not to the program. The values of the other variables (of
// open shape, or inside bodies) stay in the program, shared by every run of it.
typedef int (*inferium_graph_run_fn)(void* program, const void* const* arguments, uint32_t count, char** log);
typedef void (*inferium_graph_release_fn)(void* program);
// Lists the layers of the serialized model that the host device runs, each name in angle brackets
// ("<a><b>"), as a text to release with inferium_graph_free; nonzero and a message in `log` when
// the model cannot be read.
typedef int (*inferium_graph_query_fn)(const uint8_t* model, size_t size, char** layers, char** log);
typedef void (*inferium_graph_free_fn)(void* memory);
// Copies a blob whose weights section starts at `weights_at` into memory whose pages a prepared
// program may give back once it has packed the weights (a map of an unnamed temporary file), to
// release with inferium_graph_free; a blob that lies in such a map already (an import's) is mapped
// again from the same file pages instead. Returns 0 and the copy, or nonzero when the blob is too small
// to gain from it or no such memory can be had (the caller keeps a copy of its own).
typedef int (*inferium_graph_store_fn)(const uint8_t* blob, size_t size, uint64_t weights_at, uint8_t** copy);

int inferium_graph_compile(const uint8_t* model, size_t size, uint8_t** blob, size_t* blob_size, char** log);
int inferium_graph_query(const uint8_t* model, size_t size, char** layers, char** log);
int inferium_graph_prepare(const uint8_t* blob, size_t size, const char* build_flags, void** program,
                           char** log);
int inferium_graph_prepare_kept(const uint8_t* blob, size_t size, const char* build_flags, void* keeper,
                                void (*release_keeper)(void*), void** program, char** log);
int inferium_graph_run(void* program, const void* const* arguments, uint32_t count, char** log);
void inferium_graph_release(void* program);
void inferium_graph_free(void* memory);
int inferium_graph_store(const uint8_t* blob, size_t size, uint64_t weights_at, uint8_t** copy);

#ifdef __cplusplus
}
#endif
