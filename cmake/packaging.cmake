# The Debian package: `cmake --preset deb && cmake --build --preset deb && cpack --preset deb`
# writes build-deb/facegray_<version>-<release>_<arch>.deb with the binary in /usr/bin, the man
# page in /usr/share/man/man1, and the licence and Debian changelog in /usr/share/doc/facegray.
# That preset links Debian's zlib dynamically, with Debian's hardening flags, so
# that lintian finds nothing to report.

# The copyright file in Debian's machine-readable form, made from LICENSE so that the licence
# text lives in one place: its notice line gives the Copyright field, and the text from
# "Permission" on becomes the License paragraph (each line indented, blank lines as " .").
set(licence_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
file(READ ${licence_file} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" notice "${licence}")
set(licence_holders "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" licence_start)
if(licence_holders STREQUAL "" OR licence_start EQUAL -1)
  message(FATAL_ERROR "${licence_file} lacks its copyright notice or the MIT licence text")
endif()
string(SUBSTRING "${licence}" ${licence_start} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright @ONLY CONTENT
[[Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @licence_holders@
License: Expat
 @licence_text@
]])
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME facegray)
set(CPACK_PACKAGE_VENDOR "The facegray developers")
set(CPACK_PACKAGE_CONTACT "facegray developers <facegray@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert FaceSaver face pictures to PGM or PNG images")
# Each line goes into the control file after a space, which Debian counts in its 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "facegray reads FaceSaver face pictures, a short text header and the gray"
       "samples as hex digits, and writes them as PGM graymaps or 8-bit PNG images:"
       "one picture to standard output or many into a folder, with the names and the"
       "display size that their headers give kept.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision: 1 for the first package of each upstream version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)
# The dependencies are read from the binary, so they stay right whether it is linked
# dynamically (libc6, libpng16-16, ...) or statically (none).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The Debian changelog, gzipped without name or time so that every build gives the same bytes.
# Its newest entry must name the package's version, so a new version needs an entry first.
set(debian_changelog ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_changelog})
file(STRINGS ${debian_changelog} changelog_top LIMIT_COUNT 1)
set(package_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT changelog_top MATCHES "^${CPACK_PACKAGE_NAME} \\(${package_version}\\) ")
  message(FATAL_ERROR "${debian_changelog} starts with '${changelog_top}', not an entry for "
                      "version ${package_version}: add one")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
set(debian_changelog_gz ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${debian_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${debian_changelog} ${PROJECT_BINARY_DIR}/changelog.Debian
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/changelog.Debian
  DEPENDS ${debian_changelog}
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog_gz})
# Only in the package: `cmake --install` stays with the program, its page and its licence.
install(FILES ${debian_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian
        EXCLUDE_FROM_ALL)
# lintian asks the first package of a version ending in -1 to close the bug that announced it
# to Debian; this one is built from the source tree, not uploaded, so it has no such bug.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/" "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
