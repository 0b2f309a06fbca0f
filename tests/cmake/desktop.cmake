# Tests of the window as a desktop user meets it: the accessibility tree,
# the whole job by keyboard.

# The accessibility tree through AT-SPI: the program on a private screen
# with its own session bus, read by a Python walker.
add_executable(atspi_test a11y/atspi_test.cpp)
target_include_directories(atspi_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(atspi_test PRIVATE scanner_process GTest::gtest_main)
# Debian's own Python, the one python3-pyatspi is made for.
find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
target_compile_definitions(atspi_test PRIVATE ATSPI_WALK="${CMAKE_CURRENT_SOURCE_DIR}/a11y/atspi_walk.py"
                                              SYSTEM_PYTHON3="${SYSTEM_PYTHON3}")
add_test(NAME a11y.atspi_test COMMAND atspi_test)
set_tests_properties(a11y.atspi_test PROPERTIES LABELS e2e)
paperloom_test_env(a11y.atspi_test)
