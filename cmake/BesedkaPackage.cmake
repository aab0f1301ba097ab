# What an installation holds besides the programs, the knowledge base and
# the manual pages: the systemd units, the example settings, the AppStream
# metadata, the small icon and the package's documentation; and the Debian
# package that CPack makes from all the install rules (./package.sh).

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

if(BESEDKA_BUILD_GUI)
  configure_file(${PROJECT_SOURCE_DIR}/dist/appstream/besedka.metainfo.xml
                 ${BESEDKA_DIST_DIR}/besedka.metainfo.xml @ONLY)
  install(FILES ${BESEDKA_DIST_DIR}/besedka.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The large window icon is the 32-pixel size of the desktop icon.
  install(FILES ${PROJECT_SOURCE_DIR}/res/icon134_256.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME besedka.png)
endif()

set(BESEDKA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/besedka)
find_program(BESEDKA_GZIP gzip)
if(BESEDKA_GZIP)
  set(changelog ${BESEDKA_DIST_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${BESEDKA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/dist/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/dist/debian/changelog
    VERBATIM)
  add_custom_target(besedka_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${BESEDKA_DOC_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright DESTINATION ${BESEDKA_DOC_DIR})

set(BESEDKA_PACKAGE_MAINTAINER
    "Besedka maintainers <maintainers@users.noreply.c-seed-93aff690.example>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME besedka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BESEDKA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "talking bot for a Russian-language web chat")
set(CPACK_PACKAGE_DESCRIPTION
    "Besedka logs in to a web chat over plain HTTP, shows a channel's\n"
    "conversation, lets the user type remarks and answers the other\n"
    "participants by itself from a knowledge base.\n"
    ".\n"
    "The package holds the program, the knowledge-base tools besedka-kb, the\n"
    "headless bot besedka-bot with a systemd unit for one bot per instance,\n"
    "and the small chat server besedka-chatd with a browser page.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Files installed to absolute places (/etc, /lib/systemd) go into the
# package's staging folder, never onto this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/conffiles
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst
    ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/BesedkaPackageCheck.cmake)
include(CPack)
