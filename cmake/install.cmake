# What an integrator drops into the host: the module, the engine library and
# the host program with the stand-in services it runs the module on, all in
# one folder (the host loads the module from beside itself), plus on Windows
# the C++ runtime DLLs they share. `cmake --install` lays it out; `cpack`
# makes the package: a .tar.gz on Linux, a .zip for Windows.
include(GNUInstallDirs)

set(wirescribe_installed wirescribe wirescribe-host
    wshost wshost_loader mfw2 tlg storelib tarni wirescribe_core)
if(TARGET wirescribe_engine)
  list(APPEND wirescribe_installed wirescribe_engine)
endif()
install(TARGETS ${wirescribe_installed}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
if(WIN32)
  install(FILES ${WIRESCRIBE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/wirescribe/scenarios
        FILES_MATCHING PATTERN "*.scenario")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/wirescribe)

set(CPACK_PACKAGE_NAME wirescribe)
set(CPACK_PACKAGE_VENDOR "wirescribe")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WIRESCRIBE module, its logging engine and the host program")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
