# The Debian package: `cpack --config build/CPackConfig.cmake` (or `cmake --build build
# --target package`) writes facegray_<version>_<arch>.deb with the binary in /usr/bin, the
# man page in /usr/share/man/man1 and the licence in /usr/share/doc/facegray/copyright.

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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert FaceSaver face pictures to PGM graymaps")
set(CPACK_PACKAGE_DESCRIPTION
    "facegray reads a FaceSaver face picture (a text header and hex samples) and writes it\n"
    "as a PGM graymap on standard output, warning when its pixels are not square.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The dependencies are read from the binary, so they stay right whether it is linked
# dynamically (libc6, libstdc++6, ...) or statically (none).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
