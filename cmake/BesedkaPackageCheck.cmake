# Read by cpack: a Debian package holds files under /usr, so it is made from
# a build configured with that prefix (./package.sh does so).
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "configure with -DCMAKE_INSTALL_PREFIX=/usr before making the package "
                      "(this build has ${CPACK_PACKAGING_INSTALL_PREFIX})")
endif()
