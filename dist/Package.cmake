# `make package`: a Debian package of the install above, prefix /usr, named
# tamblet_<version>_amd64.deb. Its dependencies come from dpkg-shlibdeps; binaries are stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamblet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tamblet developers <tamblet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tool for trying out still-picture face recognition")
set(CPACK_PACKAGE_DESCRIPTION "Tamblet opens JPEG, PNG, WebP, HEIC, TIFF or BMP pictures, upright as the
camera held them, and boxes every face with its number, gender and age. It
compares the first faces of two pictures, enrols faces into a gallery and
identifies the faces of a further picture against it.
.
tamblet-cli does the same analysis without a window and writes JSON lines,
for folders of pictures and for batch jobs.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found through the run path inside the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
