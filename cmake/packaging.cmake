# The Debian package: `cpack --config build/CPackConfig.cmake` (or `cmake --build build
# --target package`) writes facegray_<version>_<arch>.deb with the binary in /usr/bin and the
# man page in /usr/share/man/man1.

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
