# Collects the sources of one folder (recursively) into a list variable.
function(inferium_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Links a program against the internal form of the library, libinferium_internal.so: the same
# objects as libinferium.so, with every symbol exported, so the program reaches internal code. The
# program takes the library's place in its process:
# - it sits in the library's folder, beside the libraries and programs it starts or loads;
# - it answers to the library's file name, so that a library loaded into it that needs
#   libinferium.so (a model reader, a fixture plugin, the graph executor) binds to the internal
#   library's code and data instead of loading a second engine.
# - it compiles as position-independent code (-fPIC, from the internal library's link interface),
#   so it reaches the library's protected data through its global offset table.
# A change of the library relinks the library alone (CMAKE_LINK_DEPENDS_NO_SHARED), not the programs.
function(inferium_link_internal target)
  target_link_libraries(${target} PRIVATE inferium_internal)
  target_link_options(${target} PRIVATE "-Wl,-soname,$<TARGET_FILE_NAME:inferium>")
  set_target_properties(${target} PROPERTIES
    ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY ${INFERIUM_LIBRARY_DIR})
endfunction()

# Links the library's objects into a program itself, for a program that needs the library's code in
# its own file: the library finds its neighbours (the Level Zero loader among them) in the folder of
# the module that holds its code, so such a program finds them in its own folder. It is relinked after
# every change of the library.
function(inferium_link_objects target)
  get_property(_objects GLOBAL PROPERTY INFERIUM_OBJECTS)
  target_sources(${target} PRIVATE ${_objects})
  target_link_libraries(${target} PRIVATE inferium_internal_interface)
  target_link_options(${target} PRIVATE "-Wl,-soname,$<TARGET_FILE_NAME:inferium>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# A shared library that must not leave a symbol unresolved: a use of something the engine library
# does not export fails the link instead of the later load. Sanitizer builds resolve the sanitizer
# runtime in the program, so they leave the check out.
function(inferium_no_undefined target)
  if(NOT INFERIUM_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
