# Installation and the Debian package (scripts/package.sh runs cpack on a build folder).
#
# Layout, below the install prefix (/usr in the package):
#   lib/tavrix-remote/      TavrixRemoteService, libtavrix_tls_shim.so
#   lib/tavrix-remote/simulator/  libTavrix.so, the simulated scanner: in a folder of its own,
#                           so that the service loads it only when the settings name that
#                           folder (the shipped settings do); nothing is found beside the
#                           executable
#   sbin/TavrixRemoteService  link to the executable
#   bin/tavrix-logread
#   share/doc/tavrix-remote/  copyright, changelog.Debian.gz, README.md.gz, and the guides an
#                             administrator of this machine reads (linux-administrators, support)
#   share/man/man8/TavrixRemoteService.8.gz, share/man/man1/tavrix-logread.1.gz
# and at fixed places:
#   /etc/tavrix-remote/     TavrixServerConfig.ini, TavrixRemoteLogging.ini (configuration files)
#   /var/lib/Veltrana/...   links from the places where the service looks for those files
#   lib/systemd/system/tavrix-remote.service (below the prefix)
include(GNUInstallDirs)

set(TAVRIX_INSTALL_PROGRAM_DIR "lib/tavrix-remote" CACHE STRING
  "Folder (relative to the install prefix) of the service and the libraries beside it")
set(TAVRIX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Folder (absolute, or relative to the install prefix) for the systemd unit")
set(TAVRIX_SETTINGS_DIR "/etc/tavrix-remote" CACHE STRING
  "Folder of the installed settings files")
# Where the service looks for its settings: <data>/Veltrana/... with <data> = /var/lib.
set(TAVRIX_DATA_DIR "/var/lib/Veltrana")

if(NOT TARGET TavrixRemoteService)
  return()
endif()

install(TARGETS TavrixRemoteService RUNTIME DESTINATION ${TAVRIX_INSTALL_PROGRAM_DIR})
install(TARGETS tavrix_tls_shim LIBRARY DESTINATION ${TAVRIX_INSTALL_PROGRAM_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The simulated scanner's folder, below the program folder; the shipped settings name it.
set(TAVRIX_INSTALL_SIMULATOR_DIR "${TAVRIX_INSTALL_PROGRAM_DIR}/simulator")
if(TARGET Tavrix)
  install(TARGETS Tavrix LIBRARY DESTINATION ${TAVRIX_INSTALL_SIMULATOR_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
if(TARGET tavrix-logread)
  install(TARGETS tavrix-logread RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Made at install time: the links (inside DESTDIR when packaging), the unit with the
# executable's installed path and the server settings with the simulated scanner's.
set(TAVRIX_UNIT_TEMPLATE ${PROJECT_SOURCE_DIR}/dist/tavrix-remote.service.in)
set(TAVRIX_UNIT_STAGED ${PROJECT_BINARY_DIR}/dist/tavrix-remote.service)
set(TAVRIX_SETTINGS_TEMPLATE ${PROJECT_SOURCE_DIR}/dist/etc/TavrixServerConfig.ini.in)
set(TAVRIX_SETTINGS_STAGED ${PROJECT_BINARY_DIR}/dist/TavrixServerConfig.ini)
install(CODE "
  set(root \"\$ENV{DESTDIR}\")
  file(MAKE_DIRECTORY \"\${root}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  file(CREATE_LINK \"../${TAVRIX_INSTALL_PROGRAM_DIR}/TavrixRemoteService\"
    \"\${root}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/TavrixRemoteService\" SYMBOLIC)
  foreach(pair
      \"Tavrix/Tavrix Remote/TavrixServerConfig.ini|TavrixServerConfig.ini\"
      \"Logging/TavrixRemote/TavrixRemoteLogging.ini|TavrixRemoteLogging.ini\")
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 link)
    list(GET pair 1 target)
    get_filename_component(folder \"\${root}${TAVRIX_DATA_DIR}/\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(CREATE_LINK \"${TAVRIX_SETTINGS_DIR}/\${target}\" \"\${root}${TAVRIX_DATA_DIR}/\${link}\"
      SYMBOLIC)
  endforeach()
  set(TAVRIX_INSTALLED_EXECUTABLE
    \"\${CMAKE_INSTALL_PREFIX}/${TAVRIX_INSTALL_PROGRAM_DIR}/TavrixRemoteService\")
  set(TAVRIX_SETTINGS_DIR \"${TAVRIX_SETTINGS_DIR}\")
  configure_file(\"${TAVRIX_UNIT_TEMPLATE}\" \"${TAVRIX_UNIT_STAGED}\" @ONLY)
  set(TAVRIX_SIMULATOR_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${TAVRIX_INSTALL_SIMULATOR_DIR}\")
  configure_file(\"${TAVRIX_SETTINGS_TEMPLATE}\" \"${TAVRIX_SETTINGS_STAGED}\" @ONLY)
")
install(FILES ${TAVRIX_UNIT_STAGED} DESTINATION ${TAVRIX_SYSTEMD_UNIT_DIR})

# The package's documentation and manual pages, compressed as Debian wants them (gzip -9n: no
# name or time inside, so the same sources give the same package).
# The package's maintainer (control file, changelog, copyright): set it to the team's real
# address when packaging for customers.
set(TAVRIX_PACKAGE_CONTACT "TavrixRemoteService developers <tavrix-remote@example.com>" CACHE STRING
  "Maintainer of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${TAVRIX_PACKAGE_CONTACT}")
string(TIMESTAMP TAVRIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TAVRIX_DOC_STAGED ${PROJECT_BINARY_DIR}/dist/doc)
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in
  ${TAVRIX_DOC_STAGED}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/copyright.in ${TAVRIX_DOC_STAGED}/copyright @ONLY)
find_program(TAVRIX_GZIP gzip REQUIRED)
install(CODE "
  foreach(pair
      \"${TAVRIX_DOC_STAGED}/changelog.Debian|${TAVRIX_DOC_STAGED}/changelog.Debian.gz\"
      \"${PROJECT_SOURCE_DIR}/README.md|${TAVRIX_DOC_STAGED}/README.md.gz\"
      \"${PROJECT_SOURCE_DIR}/docs/linux-administrators.md|${TAVRIX_DOC_STAGED}/linux-administrators.md.gz\"
      \"${PROJECT_SOURCE_DIR}/docs/support.md|${TAVRIX_DOC_STAGED}/support.md.gz\"
      \"${PROJECT_SOURCE_DIR}/dist/man/TavrixRemoteService.8|${TAVRIX_DOC_STAGED}/TavrixRemoteService.8.gz\"
      \"${PROJECT_SOURCE_DIR}/dist/man/tavrix-logread.1|${TAVRIX_DOC_STAGED}/tavrix-logread.1.gz\")
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 source)
    list(GET pair 1 compressed)
    execute_process(COMMAND \"${TAVRIX_GZIP}\" -9 -n -c \"\${source}\"
      OUTPUT_FILE \"\${compressed}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip \${source}: \${failed}\")
    endif()
  endforeach()
")
set(TAVRIX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrix-remote)
install(FILES ${TAVRIX_DOC_STAGED}/copyright ${TAVRIX_DOC_STAGED}/changelog.Debian.gz
  ${TAVRIX_DOC_STAGED}/README.md.gz ${TAVRIX_DOC_STAGED}/linux-administrators.md.gz
  ${TAVRIX_DOC_STAGED}/support.md.gz DESTINATION ${TAVRIX_DOC_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${TAVRIX_DOC_STAGED}/TavrixRemoteService.8.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${TAVRIX_DOC_STAGED}/tavrix-logread.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Settings: root-owned and unreadable for others in the package; the package's postinst gives
# them to the group tavrix (read and write, as the settings reader opens them).
install(FILES ${TAVRIX_SETTINGS_STAGED} ${PROJECT_SOURCE_DIR}/dist/etc/TavrixRemoteLogging.ini
  DESTINATION ${TAVRIX_SETTINGS_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrix-remote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TavrixRemoteService - cheque scanner over WebSocket JSON-RPC")
set(CPACK_PACKAGE_DESCRIPTION
  "Lets one remote client operate a cheque and document scanner over a WebSocket endpoint\nspeaking JSON-RPC 2.0, through the scanner's driver library. Holds the service (a systemd\nunit running as the user tavrix), the log reader tavrix-logread and a simulated scanner\nlibrary in a folder of its own, which the shipped settings name; name the scanner's driver\nlibrary's folder there instead (PathForLoadingTavrix).")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Absolute destinations (/etc, /var/lib, /lib) land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/conffiles.in
  ${PROJECT_BINARY_DIR}/dist/debian/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/dist/debian/conffiles
  ${PROJECT_SOURCE_DIR}/dist/debian/preinst
  ${PROJECT_SOURCE_DIR}/dist/debian/postinst
  ${PROJECT_SOURCE_DIR}/dist/debian/prerm
  ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
include(CPack)
