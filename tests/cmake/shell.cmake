# Application shell: unit tests that need the UI library, the fixture that
# builds a real window, and checks of the desktop files and the install.

target_sources(gui_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/window_fixture.cpp)

# These test pure functions that live in scanner_ui (no display needed).
foreach(t cli_test runtime_test icons_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE scanner_ui)
  endif()
endforeach()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME data.desktop_entry
           COMMAND ${DESKTOP_FILE_VALIDATE} ${PAPERLOOM_DESKTOP_FILE})
endif()
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_test(NAME data.metainfo
           COMMAND ${APPSTREAMCLI} validate --no-net ${PAPERLOOM_METAINFO_FILE})
  paperloom_test_env(data.metainfo)
endif()

# cmake --install into a private prefix, then check the layout the program
# relies on.
add_test(NAME data.install
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-prefix
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/support/install_check.cmake)
