# One library per folder of src/, linked to the libraries it uses and exporting only its own
# folder's headers: each library's include root holds a single link, named after the folder, to
# that folder, so "decoder/recognizer.h" resolves only in the libraries that link keldora_decoder.

# keldora_layer(NAME [USES LIB...]): records what NAME may use and adds its folder.
macro(keldora_layer name)
  cmake_parse_arguments(KL "" "" "USES" ${ARGN})
  set_property(GLOBAL PROPERTY KELDORA_USES_${name} "${KL_USES}")
  add_subdirectory(${name})
endmacro()

# keldora_library([SOURCES ...] [PRIVATE_LIBS ...]): the library of the current folder,
# keldora_<folder>; a folder without sources is a header-only library.
function(keldora_library)
  cmake_parse_arguments(KL "" "" "SOURCES;PRIVATE_LIBS" ${ARGN})
  get_filename_component(name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  get_property(uses GLOBAL PROPERTY KELDORA_USES_${name})
  set(root "${PROJECT_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC)
  list(TRANSFORM uses PREPEND keldora_)
  if(KL_SOURCES)
    add_library(keldora_${name} ${KL_SOURCES})
    target_include_directories(keldora_${name} PUBLIC "${root}")
    target_link_libraries(keldora_${name} PUBLIC ${uses} PRIVATE keldora_warnings ${KL_PRIVATE_LIBS})
  else()
    add_library(keldora_${name} INTERFACE)
    target_include_directories(keldora_${name} INTERFACE "${root}")
    target_link_libraries(keldora_${name} INTERFACE ${uses})
  endif()
endfunction()
