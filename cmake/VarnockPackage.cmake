# The Debian package: `cpack -G DEB` in the build folder makes varnock_<version>_<arch>.deb of
# everything `cmake --install` puts under /usr. Built here, not by Debian's tools: see the
# README for the lintian warnings that follow from that.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnock)
set(CPACK_PACKAGE_VENDOR "The Varnock Team")
set(CPACK_PACKAGE_CONTACT "The Varnock Team <varnock@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://varnock.example.org/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries come from shlibdeps. The window asks for Liberation Sans (Arial's metrics, for
# which its layout is drawn) and falls back to DejaVu Sans, with a smaller size where needed;
# it draws pictures at sizes not drawn at build time through Qt's SVG image plugin, which no
# link names.
if(VARNOCK_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2 | fonts-dejavu-core, libqt6svg6")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "batch rename, time stamps, shredding, encryption and FTP upload
Varnock does five jobs on many files at once: it renames the files of a
folder by mask, sets file times, shreds files, encrypts and decrypts files
with Blowfish, DES, RC6 or Twofish, and uploads lists of files to FTP
servers with saved profiles.
.
It is one Qt window (varnock) and a command-line tool over the same jobs
(varnock-cli). The encrypted file format is kept for compatibility with
earlier versions; it is not a modern authenticated format.")

configure_file(${CMAKE_CURRENT_LIST_DIR}/VarnockCPackProject.cmake.in
               ${PROJECT_BINARY_DIR}/VarnockCPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/VarnockCPackProject.cmake)

include(CPack)
