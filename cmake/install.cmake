# Two packages, one CMake install component each (docs/integrating.md):
#
# module   what a host adds to its folder: the module and the shipped engine
#          under the name the module imports (libwirescribe.so and
#          libwirescribe_core.so; wirescribe.dll and libwirescribe_core.dll
#          with the C++ runtime DLLs on Windows), in bin/, plus the
#          integrator's and operator's guides in share/doc/wirescribe/.
# harness  the stand-ins of the host's services, wirescribe-host and
#          journal-compare in bin/ (on Windows with the runtime DLLs), the
#          harness's engine library in bin/harness/ (where the host program
#          looks for it when it runs a scenario; it never stands beside the
#          module, whose import must reach the shipped engine), and the
#          example scenarios with their journals in share/wirescribe/.
#
# Installed into one prefix, the two make the host's layout: the host
# program, the services, the module and the engine in one folder.
#
#   cmake --install build/default --component module --prefix DIR --strip
#   (cd build/default && cpack)   # wirescribe-module-1.0.0-Linux.tar.gz,
#                                 # wirescribe-harness-1.0.0-Linux.tar.gz
include(GNUInstallDirs)

set(bin ${CMAKE_INSTALL_BINDIR})

install(TARGETS wirescribe wirescribe_engine_shipped
        RUNTIME DESTINATION ${bin} COMPONENT module
        LIBRARY DESTINATION ${bin} COMPONENT module
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT module EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/integrating.md ${PROJECT_SOURCE_DIR}/docs/operating.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wirescribe COMPONENT module)

install(TARGETS wirescribe-host journal-compare wshost wshost_loader mfw2 tlg storelib tarni
        RUNTIME DESTINATION ${bin} COMPONENT harness
        LIBRARY DESTINATION ${bin} COMPONENT harness
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT harness EXCLUDE_FROM_ALL)
# bin/harness/ finds the services it links one folder up.
set_target_properties(wirescribe_core PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS wirescribe_core
        RUNTIME DESTINATION ${bin}/harness COMPONENT harness
        LIBRARY DESTINATION ${bin}/harness COMPONENT harness
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT harness EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/scenarios/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/wirescribe/scenarios COMPONENT harness
        FILES_MATCHING PATTERN "*.scenario" PATTERN "*.expected.jsonl")
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wirescribe COMPONENT harness)

# The runtime DLLs go with both packages (each one's binaries import them)
# and are stripped with the targets: install(TARGETS) strips only targets.
if(WIN32)
  foreach(component module harness)
    install(FILES ${WIRESCRIBE_RUNTIME_DLLS} DESTINATION ${bin} COMPONENT ${component})
    foreach(dll IN LISTS WIRESCRIBE_RUNTIME_DLLS)
      get_filename_component(name ${dll} NAME)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bin}/${name}\"
                          RESULT_VARIABLE status)
          if(NOT status EQUAL 0)
            message(FATAL_ERROR \"${CMAKE_STRIP} failed on ${name}\")
          endif()
        endif()" COMPONENT ${component})
    endforeach()
  endforeach()
endif()

# The installed module package, checked as a host takes it: exactly these
# files in bin/, stripped, each import resolved by the package, the host's
# services or the system.
if(WIRESCRIBE_BUILD_TESTS)
  if(WIN32)
    set(format PE)
    set(module_file wirescribe.dll)
    set(engine_file libwirescribe_core.dll)
    set(package_files ${module_file} ${engine_file})
    foreach(dll IN LISTS WIRESCRIBE_RUNTIME_DLLS)
      get_filename_component(name ${dll} NAME)
      list(APPEND package_files ${name})
    endforeach()
    set(host_files libmfw2.dll libtlg.dll libstorelib.dll libtarni.dll)
  else()
    set(format ELF)
    set(module_file libwirescribe.so)
    set(engine_file libwirescribe_core.so)
    set(package_files ${module_file} ${engine_file})
    set(host_files libmfw2.so libtlg.so libstorelib.so libtarni.so)
  endif()
  # A sanitizer build links its runtimes into every library: what it would
  # package is not what ships, so it is checked by the builds that ship.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    add_test(NAME module_package_imports_resolve_in_the_package
             COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                     -DPREFIX=${CMAKE_BINARY_DIR}/module-package-check
                     -DFORMAT=${format} -DOBJDUMP=${CMAKE_OBJDUMP}
                     "-DFILES=${package_files}" "-DHOST=${host_files}"
                     -DMODULE=${module_file} -DENGINE=${engine_file}
                     -P ${CMAKE_CURRENT_LIST_DIR}/check_module_package.cmake)
  endif()
endif()

set(CPACK_PACKAGE_NAME wirescribe)
set(CPACK_PACKAGE_VENDOR "wirescribe")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WIRESCRIBE module and its logging engine; the host harness")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME Linux)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module harness)
set(CPACK_ARCHIVE_MODULE_FILE_NAME
    "wirescribe-module-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_ARCHIVE_HARNESS_FILE_NAME
    "wirescribe-harness-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
include(CPack)
