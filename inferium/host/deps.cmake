# Host services: task arenas and parallel loops (oneTBB), run-time code generation (Xbyak).
find_package(TBB REQUIRED)
find_package(xbyak REQUIRED)
list(APPEND INFERIUM_LIBS TBB::tbb)
# Arena constraints (core type, threads per core) are a preview extension of the task library. Its
# switch changes the layout of the constraints record, so it is defined once for every object of
# the library and for the programs that link its internal form; no public header includes the task
# library.
list(APPEND INFERIUM_DEFINITIONS TBB_PREVIEW_TASK_ARENA_CONSTRAINTS_EXTENSION=1)
list(APPEND INFERIUM_LIBS xbyak::xbyak)

# Typed XML attribute readers and cached-blob headers (pugixml).
find_package(pugixml REQUIRED)
list(APPEND INFERIUM_LIBS pugixml::pugixml)

# The library's own parallel loops run on the OpenMP team of the calling thread, the team that
# oneDNN's primitives run on during device runs (executor/parallel_parts.cpp, the one source
# compiled as an OpenMP program). The compiler ships omp.h, and the runtime library is the one
# oneDNN links.
find_package(OpenMP REQUIRED COMPONENTS CXX)
list(APPEND INFERIUM_LIBS ${OpenMP_CXX_LIBRARIES})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/host/executor/parallel_parts.cpp
                            PROPERTIES COMPILE_OPTIONS "${OpenMP_CXX_FLAGS}")
