# The Debian packages: `cmake --preset deb && cmake --build --preset deb && cpack --preset deb`
# writes build-deb/<package>_<version>-<release>_<arch>.deb for each install component:
#   facegray          (Unspecified) the program in /usr/bin, its man page, the desktop files
#   libfacegray0      (library) the shared library
#   libfacegray-dev   (development) its header, the .so link, CMake and pkg-config files
#   python3-facegray  (python) the Python module and Pillow plugin
# each with the licence and the Debian changelog in /usr/share/doc/<package>. That preset
# links Debian's libraries dynamically, with Debian's hardening flags, so that lintian finds
# nothing to report.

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

# package, component, Debian section, summary, then the long description's lines (each goes
# into the control file after a space, which Debian counts in its 80 columns).
set(debian_packages facegray libfacegray0 libfacegray-dev)
if(TARGET facegray_python)
  list(APPEND debian_packages python3-facegray)
endif()
set(facegray_package Unspecified graphics
    "convert FaceSaver face pictures to PGM or PNG images"
    "facegray reads FaceSaver face pictures, a short text header and the gray"
    "samples as hex digits, and writes them as PGM graymaps or 8-bit PNG images:"
    "one picture to standard output or many into a folder, with the names and the"
    "display size that their headers give kept. It also makes thumbnails, and"
    "tells the desktop the pictures' type (shared MIME database, file magic).")
set(libfacegray0_package library libs
    "FaceSaver face picture reader (shared library)"
    "The reader of the facegray program as a C++ library: FaceSaver pictures"
    "from a path, a descriptor or memory, plain or compressed, with their"
    "header's fields, stored and display sizes and 8-bit samples.")
set(libfacegray-dev_package development libdevel
    "FaceSaver face picture reader (development files)"
    "The header, CMake package (facegray::facegray) and pkg-config file (facegray)"
    "for programs that read FaceSaver pictures through libfacegray.")
set(python3-facegray_package python python
    "FaceSaver face picture reader for Python and Pillow"
    "The Python module facegray reads FaceSaver pictures, plain or compressed,"
    "through libfacegray; facegray.pillow lets Pillow open them as gray images.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME facegray)
set(CPACK_PACKAGE_VENDOR "The facegray developers")
set(CPACK_PACKAGE_CONTACT "facegray developers <facegray@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
foreach(package IN LISTS debian_packages)
  set(lines ${${package}_package})
  list(POP_FRONT lines component section summary)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  list(JOIN lines "\n" description)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}")
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endforeach()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The Debian revision: 1 for the first package of each upstream version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)
# The dependencies are read from the binary, so they stay right whether it is linked
# dynamically (libc6, libpng16-16, ...) or statically (none); the library's package tells
# dpkg-shlibdeps which package provides it, for the Python module's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's package says which package provides libfacegray.so.0 (shlibs) and has the
# dynamic linker's cache remade through dpkg's trigger. CPack's own shlibs would also look for a
# soname in the Python module, which has none.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian-library/shlibs CONTENT
     "libfacegray ${PROJECT_VERSION_MAJOR} libfacegray0 (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian-library/triggers CONTENT
     "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-library/shlibs
                                               ${PROJECT_BINARY_DIR}/debian-library/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libfacegray0 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
# The module is built for this Python version's interface; the plugin needs Pillow. Its
# library is found in the build for dpkg-shlibdeps, which then can't tell its package, so
# that is named here.
if(TARGET facegray_python)
  list(GET FACEGRAY_PYTHON_VERSION 0 major)
  list(GET FACEGRAY_PYTHON_VERSION 1 minor)
  math(EXPR next_minor "${minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "libfacegray0 (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), python3 (>= ${major}.${minor}), python3 (<< ${major}.${next_minor}), python3-pil")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
endif()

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
# Only in the packages, which CPack installs component by component: `cmake --install`
# stays with the program, its page, its licence, the library and the module. lintian asks the
# first package of a version ending in -1 to close the bug that announced it to Debian; these
# are built from the source tree, not uploaded, so they have no such bug.
foreach(package IN LISTS debian_packages)
  list(GET ${package}_package 0 component)
  install(FILES ${debian_changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(NOT package STREQUAL PROJECT_NAME)
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  set(overrides "# Built from the source tree rather than uploaded to Debian: no bug announced it.\n${package}: initial-upload-closes-no-bugs\n")
  if(package STREQUAL "libfacegray0")
    # CPack writes a postinst and a postrm that run ldconfig for any library in /usr/lib;
    # the package's trigger does it as Debian asks, so running it again only costs time.
    string(APPEND overrides "${package}: maintscript-calls-ldconfig [postinst]\n"
                            "${package}: maintscript-calls-ldconfig [postrm]\n")
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/lintian-overrides-${package} CONTENT "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides-${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
include(CPack)
