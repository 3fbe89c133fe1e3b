# Collects the sources of one folder (recursively) into a list variable.
function(inferium_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Links a program against the internal form of the library: the library's own objects, compiled
# once for the shared library, become part of the program, which so reaches internal code. The
# program takes the library's place in its process:
# - it sits in the library's folder, since the library finds its neighbours (model readers, the
#   Level Zero runtime, the graph executor) in the folder of the module that holds its code;
# - it exports the library's API and answers to the library's file name, so that a library loaded
#   into it that needs libinferium.so (a model reader, a fixture plugin, the graph executor) binds
#   to the program's copy instead of loading a second engine.
function(inferium_link_internal target)
  get_property(_objects GLOBAL PROPERTY INFERIUM_OBJECTS)
  target_sources(${target} PRIVATE ${_objects})
  target_link_libraries(${target} PRIVATE inferium_internal)
  target_link_options(${target} PRIVATE "-Wl,-soname,$<TARGET_FILE_NAME:inferium>")
  # Each such program carries the library's whole debug information; compressed, a build folder of
  # some thirty of them stays a few gigabytes.
  target_link_options(${target} PRIVATE -Wl,--compress-debug-sections=zlib)
  set_target_properties(${target} PROPERTIES
    ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY ${INFERIUM_LIBRARY_DIR})
endfunction()

# A shared library that must not leave a symbol unresolved: a use of something the engine library
# does not export fails the link instead of the later load. Sanitizer builds resolve the sanitizer
# runtime in the program, so they leave the check out.
function(inferium_no_undefined target)
  if(NOT INFERIUM_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
