# Debian packages (cpack -G DEB), one per install component:
#   updater        the updater, the progress watcher and their manual pages
#   libvlibc1      the shared platform library
#   libvlibc-dev   its headers, the static library, pkg-config and CMake files
#   kavo-manifest  the patch builders' manifest tool and its manual page
set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VENDOR "Kavo Systems")
set(CPACK_PACKAGE_CONTACT "Kavo Systems updater maintainers <updater@kavo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL updater libvlibc libvlibc-dev kavo-manifest)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The runtime library's package tells dpkg its SONAME (shlibs).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The four packages come from one source, the one the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE updater)
# Programs and the shared library ship stripped. (CPack's -dbgsym packages
# list their files in md5sums by the build machine's paths: none are made.)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME updater)
set(CPACK_DEBIAN_UPDATER_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_UPDATER_DESCRIPTION "System-update tool of the HXR storage appliance\n\
updater applies an unpacked update patch: checks, boot device, BIOS and\n\
payload staging, with progress, message and history channels and exit codes\n\
that name the failing step. updater-watch follows a run for a person.\n\
updater-check judges every gate of a patch beforehand, changing nothing.")

set(CPACK_DEBIAN_LIBVLIBC_PACKAGE_NAME libvlibc${VLIBC_SOVERSION})
set(CPACK_DEBIAN_LIBVLIBC_PACKAGE_SECTION libs)
# ld.so's cache is refreshed by dpkg's ldconfig trigger, once per dpkg run,
# instead of an ldconfig call in postinst and postrm. CPack writes those two
# scripts with the call unless the control files name their own: naming two
# that do not exist (cpack warns that they are missing) leaves the package
# without maintainer scripts.
set(CPACK_DEBIAN_LIBVLIBC_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_CURRENT_LIST_DIR}/debian/none/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/none/postrm)
set(CPACK_DEBIAN_LIBVLIBC_DESCRIPTION "Platform library of the HXR appliance (runtime)\n\
Key-value files, string lists, process execution, text and Unicode helpers,\n\
file systems, the service configuration store and the boot-device lock.")

set(CPACK_DEBIAN_LIBVLIBC-DEV_PACKAGE_NAME libvlibc-dev)
set(CPACK_DEBIAN_LIBVLIBC-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBVLIBC-DEV_PACKAGE_DEPENDS
  "libvlibc${VLIBC_SOVERSION} (= ${PROJECT_VERSION}), libjson-c-dev, libicu-dev, zlib1g-dev, libssl-dev")
set(CPACK_DEBIAN_LIBVLIBC-DEV_DESCRIPTION "Platform library of the HXR appliance (development files)\n\
C++20 headers, the static library, a pkg-config file (vlibc) and a CMake\n\
package (find_package(VLIBC)).")

set(CPACK_DEBIAN_KAVO-MANIFEST_PACKAGE_NAME kavo-manifest)
set(CPACK_DEBIAN_KAVO-MANIFEST_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_KAVO-MANIFEST_DESCRIPTION "Checksum manifest tool for HXR update patches\n\
Writes and verifies a patch's checksum.kavo on any machine, and signs a\n\
patch (Ed25519) and verifies it against a directory of trusted keys.")

# What every Debian package carries in /usr/share/doc/<package>/: the
# machine-readable copyright file and the changelog (a native package's
# changelog.gz). Only the packages install them, not a plain install.
include(${CMAKE_CURRENT_LIST_DIR}/GzipForInstall.cmake)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^updater \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry for ${PROJECT_VERSION}")
endif()
gzip_for_install(debian_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_changelog_FILES} DESTINATION ${doc_dir}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# dpkg's packages keep a library in the multiarch directory, which
# GNUInstallDirs chooses when the install prefix is /usr (scripts/build
# configures so): cpack -G DEB refuses a build configured otherwise.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(CPACK_VLIBC_WRONG_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/cpack-project.cmake)

include(CPack)
