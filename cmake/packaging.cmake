# The Debian package: `cpack -G DEB` in a build folder writes
# paperloom_<version>_amd64.deb. Runtime dependencies come from
# dpkg-shlibdeps on the linked binary; libsane is loaded at run time, so
# it is named by hand.
set(CPACK_PACKAGE_NAME paperloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR orvane)
set(CPACK_PACKAGE_CONTACT "Paperloom developers <paperloom@orvane.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "document scanner for the GNOME desktop")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvane.dev/paperloom)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsane1")
# icc-profiles-free: the sRGB profile PDF/A files carry.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tesseract-ocr-eng, tesseract-ocr-osd, sane-utils, icc-profiles-free")
# The long description; CPack puts the summary line in front of it.
set(CPACK_PACKAGE_DESCRIPTION "Paperloom scans paper documents with any scanner that SANE supports,
from the flatbed or a document feeder, one side or both. Pages can be
straightened and empty sheets left out as they arrive; each page can be
rotated, cropped by hand or automatically, and given more or less
contrast, with undo and redo. Pages can be renamed, reordered, deleted
and printed, imported from pictures and PDF files, split into documents
at separator sheets and combined from front and back runs. Each document
is saved as a PDF or PDF/A, a searchable PDF with text recognised by
Tesseract, a multi-page TIFF, or PNG or JPEG pictures, named by a
template. Until it is saved, the batch is kept on disk.")
# Files and directories in the package belong to root, with the usual modes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What Debian policy asks of every package: the copyright file, a
# compressed changelog (named as for a native package) and a manual page, compressed without time stamps.
set(PAPERLOOM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/paperloom)
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
set(manpage_gz ${PROJECT_BINARY_DIR}/scanner.1.gz)
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${changelog_gz} ${manpage_gz}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${changelog_gz}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/data/scanner.1 > ${manpage_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog ${PROJECT_SOURCE_DIR}/data/scanner.1
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${changelog_gz} ${manpage_gz})
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${PAPERLOOM_DOC_DIR})
install(FILES ${changelog_gz} DESTINATION ${PAPERLOOM_DOC_DIR})
install(FILES ${manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(CPack)
