# Checks an installed module package (the `module` install component) as a
# host would take it: with BUILD given, installs it first, stripped, from that
# build tree into PREFIX. Fails unless
# - PREFIX/bin holds exactly the files of the list FILES;
# - every import of each of them (NEEDED on ELF, DLL Name on PE) is a file of
#   the package, one of the host's own libraries HOST (its services), or a
#   library of the system (ELF: the C and C++ runtimes, zlib and OpenSSL's
#   libssl and libcrypto, Debian's libssl3, for the engine's TLS; PE: Windows' own
#   DLLs, whose names do not start with "lib");
# - the module (MODULE) imports the engine under the name ENGINE, which the
#   package holds (on ELF with that name as its SONAME too);
# - no file holds debugging sections (the package is stripped).
# FORMAT is ELF or PE; OBJDUMP reads either.
cmake_policy(SET CMP0057 NEW)
foreach(variable PREFIX FORMAT OBJDUMP FILES MODULE ENGINE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

if(DEFINED BUILD)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --component module
                          --prefix ${PREFIX} --strip
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing the module package failed:\n${output}")
  endif()
endif()

set(bin ${PREFIX}/bin)
file(GLOB present RELATIVE ${bin} ${bin}/*)
list(SORT present)
set(expected ${FILES})
list(SORT expected)
if(NOT present STREQUAL expected)
  message(FATAL_ERROR "${bin} holds [${present}], expected exactly [${expected}]")
endif()

set(problems "")
foreach(file IN LISTS present)
  execute_process(COMMAND ${OBJDUMP} -p ${bin}/${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${bin}/${file}")
  endif()
  if(FORMAT STREQUAL "ELF")
    string(REGEX MATCHALL "NEEDED +[^\n]+" lines "${dump}")
    set(prefix "^NEEDED +")
  else()
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    set(prefix "^DLL Name: ")
  endif()
  set(imports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${prefix}" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
    if(name IN_LIST present OR name IN_LIST HOST)
      continue()
    endif()
    if(FORMAT STREQUAL "ELF" AND name MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s|libpthread|libdl|librt|libanl|libz|libssl|libcrypto|ld-linux[^ ]*)\\.so")
      continue()
    endif()
    if(FORMAT STREQUAL "PE" AND NOT name MATCHES "^[Ll][Ii][Bb]")
      continue()
    endif()
    list(APPEND problems "${file} imports ${name}, which is neither in the package, nor the host's, nor the system's")
  endforeach()
  if(file STREQUAL MODULE AND NOT ENGINE IN_LIST imports)
    list(APPEND problems "the module ${file} does not import ${ENGINE}; it imports [${imports}]")
  endif()
  if(file STREQUAL ENGINE AND FORMAT STREQUAL "ELF")
    string(REGEX MATCH "SONAME +[^\n]+" soname "${dump}")
    string(REGEX REPLACE "^SONAME +" "" soname "${soname}")
    if(NOT soname STREQUAL ENGINE)
      list(APPEND problems "${file} has the SONAME '${soname}'")
    endif()
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${bin}/${file} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_")
    list(APPEND problems "${file} is not stripped: it has debugging sections")
  endif()
  message(STATUS "${file}: imports [${imports}]")
endforeach()
if(NOT ENGINE IN_LIST present)
  list(APPEND problems "the package lacks the engine ${ENGINE}")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "module package ${PREFIX}:\n  ${text}")
endif()
message(STATUS "module package ${PREFIX}: [${present}], every import resolves")
