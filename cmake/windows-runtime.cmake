# The C++ runtime as DLLs (libstdc++-6, libgcc_s_dw2-1, libwinpthread-1), one
# copy beside the binaries for every DLL and EXE: with a static runtime in each
# DLL an exception thrown in one DLL cannot reach a caller in another.
# WIRESCRIBE_RUNTIME_DLLS lists them for installing.
add_link_options(-shared-libgcc)
set(WIRESCRIBE_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "runtime DLL ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND WIRESCRIBE_RUNTIME_DLLS ${path})
endforeach()
