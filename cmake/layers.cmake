# The driver is built in layers, bottom-up, each a folder of src/ and a library that links only
# the libraries below it. Sources include headers as "<folder>/<file>.h"; each folder is made
# visible under that name only to its own library and to what links it (through a directory
# of the build tree that holds one link to the folder), so an include that runs back up a
# layer does not find its header and fails to build.
function(s120_layer_includes target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# s120_layer(<target> <folder> BELOW <libraries> SOURCES <files>): a static library of the
# folder's sources that links the layers below it.
function(s120_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "BELOW;SOURCES")
  add_library(${target} STATIC ${arg_SOURCES})
  s120_layer_includes(${target} ${folder})
  target_link_libraries(${target} PUBLIC ${arg_BELOW})
endfunction()
