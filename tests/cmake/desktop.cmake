# Tests of the window as a desktop user meets it: real keys and clicks from
# the X server, the accessibility tree, the whole job by keyboard.

# Real key presses and clicks go to the focused window of the shared test
# screen: no other GUI test may take the focus meanwhile.
if(TEST gui.window_keys_test)
  set_tests_properties(gui.window_keys_test PROPERTIES RUN_SERIAL TRUE)
endif()

# End-to-end tests on a private screen with a window manager; the screen and
# the program's start live in one helper.
if(TARGET keyboard_test)
  target_sources(keyboard_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/private_screen.cpp)
endif()

# The accessibility tree through AT-SPI, under a session bus of its own.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_executable(atspi_test a11y/atspi_test.cpp support/private_screen.cpp)
target_include_directories(atspi_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(atspi_test PRIVATE scanner_core GTest::gtest_main)
target_compile_definitions(atspi_test PRIVATE SCANNER_BIN="$<TARGET_FILE:scanner>"
                                              ATSPI_WALK="${CMAKE_CURRENT_SOURCE_DIR}/a11y/atspi_walk.py")
add_dependencies(atspi_test scanner)
add_test(NAME a11y.atspi_test COMMAND ${DBUS_RUN_SESSION} -- $<TARGET_FILE:atspi_test>)
set_tests_properties(a11y.atspi_test PROPERTIES LABELS e2e)
paperloom_test_env(a11y.atspi_test)
