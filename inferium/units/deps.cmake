# The processing units format their log and status messages with {fmt}.
find_package(fmt REQUIRED)
list(APPEND INFERIUM_LIBS fmt::fmt)
