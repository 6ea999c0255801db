# What `cmake --install` puts where: the shared libraries in the library folder, all side by side
# (each loads the others from its own folder, and finds them there at load time through $ORIGIN);
# the segmentation library's runtime data under the data folder, reached from beside the library
# through a link; the programs in the program folder; the integration library's C header and its
# pkg-config file. Called once, after every folder has been added.

include(GNUInstallDirs)

set(QV_INSTALL_LIBRARIES QVIntegrationDLL zlqQRMmain VandrelSlapScan VQT_Segment WX_SDK LumeriSDKInterface
    LUMERI_SDK KPT100 KPT_Tlrs232 PicSqueeze WSQ_DLL tpapi KPT_TlUsb AWSEQUENCE msimg32)
set(QV_INSTALL_PROGRAMS KPT_RazerUzaziz KPT_TlUsbServer agentdb_template_maker afis_test_host sensor_simulator
    slap_scanner_sim)

function(qv_add_install_rules)
  set(libraries)
  foreach(target IN LISTS QV_INSTALL_LIBRARIES)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  install(TARGETS ${libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(programs)
  foreach(target IN LISTS QV_INSTALL_PROGRAMS)
    if(TARGET ${target})
      file(RELATIVE_PATH to_libraries ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
           ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libraries}")
      list(APPEND programs ${target})
    endif()
  endforeach()
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  install(DIRECTORY ${PROJECT_SOURCE_DIR}/segmentation/runtimedata
          DESTINATION ${CMAKE_INSTALL_DATADIR}/qv-fingerprint)
  file(RELATIVE_PATH to_data ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/qv-fingerprint/runtimedata)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/runtimedata\")
    file(REMOVE_RECURSE \"\${link}\")
    file(CREATE_LINK \"${to_data}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${to_data}\")")

  install(FILES ${PROJECT_SOURCE_DIR}/integration/QVIntegrationDLL.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qv-fingerprint/integration)
  # The pkg-config file finds the prefix from its own folder, so an installed tree can move.
  file(RELATIVE_PATH QV_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
  foreach(entry IN LISTS QV_VERSION_TABLE)
    if(entry MATCHES "^QVIntegrationDLL\\|([^|]*)\\|(.*)$")
      set(QV_PC_VERSION ${CMAKE_MATCH_1})
      set(QV_PC_DESCRIPTION ${CMAKE_MATCH_2})
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/QVIntegrationDLL.pc.in ${CMAKE_BINARY_DIR}/QVIntegrationDLL.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/QVIntegrationDLL.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
