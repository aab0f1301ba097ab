# What an installation holds besides the programs, the knowledge base and
# the manual pages: the systemd units, the example settings, the AppStream
# metadata and the small icon. The Debian packages are made from these
# install rules by the source package in debian/ (./package.sh).

# A Debian system keeps its units in /lib/systemd/system and its settings in
# /etc when the prefix is /usr; under any other prefix both go beside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(BESEDKA_UNIT_DIR /lib/systemd/system)
else()
  set(BESEDKA_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(BESEDKA_CONF_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/besedka)
set(BESEDKA_DIST_DIR ${CMAKE_BINARY_DIR}/dist)

foreach(unit besedka-bot@.service besedka-chatd.service)
  configure_file(${PROJECT_SOURCE_DIR}/dist/systemd/${unit}.in ${BESEDKA_DIST_DIR}/${unit} @ONLY)
  install(FILES ${BESEDKA_DIST_DIR}/${unit} DESTINATION ${BESEDKA_UNIT_DIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/dist/etc/demo.conf DESTINATION ${BESEDKA_CONF_DIR})

# The project's home page, named in the AppStream metadata (and by the
# Debian packages' Homepage field); none when empty.
set(BESEDKA_HOMEPAGE "" CACHE STRING "The project's home page; none when empty")
# AppStream wants a reverse-DNS component id. The project owns no domain, so
# the default is under .invalid, the top-level name reserved never to be a
# real one: it claims nobody's domain. A build for a project that has a
# domain of its own sets its reverse-DNS name here.
set(BESEDKA_APPSTREAM_ID "invalid.besedka.besedka" CACHE STRING "AppStream component id (reverse DNS)")

if(BESEDKA_BUILD_GUI)
  if(BESEDKA_HOMEPAGE)
    set(BESEDKA_APPSTREAM_URL "  <url type=\"homepage\">${BESEDKA_HOMEPAGE}</url>\n")
  else()
    set(BESEDKA_APPSTREAM_URL "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/dist/appstream/besedka.metainfo.xml
                 ${BESEDKA_DIST_DIR}/besedka.metainfo.xml @ONLY)
  # The metadata file is named after the component id, as AppStream wants.
  install(FILES ${BESEDKA_DIST_DIR}/besedka.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          RENAME ${BESEDKA_APPSTREAM_ID}.metainfo.xml)
  # The large window icon is the 32-pixel size of the desktop icon.
  install(FILES ${PROJECT_SOURCE_DIR}/res/icon134_256.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME besedka.png)
  install(FILES ${PROJECT_SOURCE_DIR}/res/besedka.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
