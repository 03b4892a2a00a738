# A Debian package of the installation (`make deb`): CPack's DEB generator, configured with
# -DPELMOR_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr -DPELMOR_SYSTEMD_UNIT_DIR=/lib/systemd/system. The shared libraries the programs need become the
# package's dependencies through dpkg-shlibdeps. Debian's rules add what an installation
# into a prefix goes without: the manual pages compressed, a Debian changelog and a
# copyright file beside the documentation, the unit in /lib/systemd/system.
set(PELMOR_DEB_MAINTAINER "pelmor maintainers <pelmor@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

# gzip -9n: no name and no time in the header, so the same files give the same package.
function(pelmor_gzip source target)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

set(deb_version ${PROJECT_VERSION}-1)
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian
     "pelmor (${deb_version}) unstable; urgency=medium\n\n"
     "  * Built from the sources with CPack; the changes are in changelog.gz.\n\n"
     " -- ${PELMOR_DEB_MAINTAINER}  ${deb_date}\n")
pelmor_gzip(${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian.gz)
pelmor_gzip(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian.gz ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz
              debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Installed under DESTDIR with the prefix of the build (/usr), so the unit names the program
# by its installed path and /lib/systemd/system stays where it is.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal for a low-frequency RFID reader on a serial line")
# The synopsis above is the Description's first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pelmor reads transponders through a serial RFID reader module: in a window, as
a keyboard wedge typing the codes into other programs, or headless as a service
(one systemd unit instance per reader) sending the reads to an MQTT broker.
pelmor-sim emulates the reader on a pseudo-terminal, pelmor-ehx makes firmware
files.")
set(CPACK_PACKAGE_CONTACT "${PELMOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELMOR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
