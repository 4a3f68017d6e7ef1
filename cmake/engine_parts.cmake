# The engine's parts reach each other's headers as "PART/name.h". Each part
# gets an include root of its own that holds its folder alone (a link to it),
# so a part sees the headers of the parts it links and no others: the layers
# are drawn by the build, not kept by habit.
function(wsengine_include_root target)
  get_filename_component(part ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/engine/include/${part})
  if(NOT EXISTS ${root}/${part})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${part} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
