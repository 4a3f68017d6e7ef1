# The engine's parts reach each other's headers as "PART/name.h". Each part
# gets an include root of its own in the build tree that holds its folder
# alone (a link to it), so a part sees the headers of the parts it links and
# no others: the layers are drawn by the build, not kept by habit. The roots
# live under ${CMAKE_BINARY_DIR}/engine/include/, whose path names engine/, so
# clang-tidy's header filter still checks the headers reached through them.

# Makes LINK a symbolic link to ORIGINAL, replacing a link that points elsewhere.
function(wsengine_link original link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL original)
      return()
    endif()
    file(REMOVE ${link})
  endif()
  get_filename_component(folder ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${original} ${link} SYMBOLIC)
endfunction()

# wsengine_include_root(TARGET [HEADERS name...]): TARGET, a library of the
# part in the current source folder, gets that part's root as its include
# folder (PUBLIC, or INTERFACE for an interface library). With HEADERS, the
# root is TARGET's own and holds only those headers of the part, still spelled
# "PART/name.h": for a library that is a small piece of a larger part.
function(wsengine_include_root target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  get_filename_component(part ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(arg_HEADERS)
    set(root ${CMAKE_BINARY_DIR}/engine/include/${target})
    foreach(header IN LISTS arg_HEADERS)
      wsengine_link(${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${part}/${header})
    endforeach()
  else()
    set(root ${CMAKE_BINARY_DIR}/engine/include/${part})
    wsengine_link(${CMAKE_CURRENT_SOURCE_DIR} ${root}/${part})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
