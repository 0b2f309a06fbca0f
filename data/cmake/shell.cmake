# The icon resource bundle, the desktop entry, the AppStream metainfo and
# the application icon.

set(PAPERLOOM_ICON_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/scanner-app.svg
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/scanner-symbolic.svg
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/crop-symbolic.svg
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/straighten-symbolic.svg
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/rotate-fine-symbolic.svg)
set(PAPERLOOM_GRESOURCE ${CMAKE_CURRENT_BINARY_DIR}/scanner.gresource)
add_custom_command(
  OUTPUT ${PAPERLOOM_GRESOURCE}
  COMMAND ${GLIB_COMPILE_RESOURCES}
          --sourcedir=${CMAKE_CURRENT_SOURCE_DIR}/icons
          --target=${PAPERLOOM_GRESOURCE}
          ${CMAKE_CURRENT_SOURCE_DIR}/scanner.gresource.xml
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/scanner.gresource.xml ${PAPERLOOM_ICON_SOURCES}
  COMMENT "Compiling scanner.gresource"
  VERBATIM)
add_custom_target(scanner_resources ALL DEPENDS ${PAPERLOOM_GRESOURCE})
# Everything that can open a window finds the bundle in the build tree.
add_dependencies(scanner_ui scanner_resources)

# gresource_path looks for the installed bundle relative to the program.
set(PAPERLOOM_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/paperloom)
file(RELATIVE_PATH PAPERLOOM_DATA_FROM_BINDIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${PAPERLOOM_DATA_INSTALL_DIR})
target_compile_definitions(scanner_ui PRIVATE PAPERLOOM_DATA_FROM_BINDIR="${PAPERLOOM_DATA_FROM_BINDIR}")

install(FILES ${PAPERLOOM_GRESOURCE} DESTINATION ${PAPERLOOM_DATA_INSTALL_DIR})
# The desktop entry and the metainfo are installed with their translations
# merged in (po/CMakeLists.txt).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/scanner-app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME dev.orvane.scanner.svg)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/scanner-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps
        RENAME dev.orvane.scanner-symbolic.svg)
