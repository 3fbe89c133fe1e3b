# Host services: task arenas and parallel loops (oneTBB), run-time code generation (Xbyak).
find_package(TBB REQUIRED)
find_package(xbyak REQUIRED)
list(APPEND INFERIUM_PUBLIC_LIBS TBB::tbb)
list(APPEND INFERIUM_PRIVATE_LIBS xbyak::xbyak)

# Typed XML attribute readers and cached-blob headers (pugixml).
find_package(pugixml REQUIRED)
list(APPEND INFERIUM_PUBLIC_LIBS pugixml::pugixml)
