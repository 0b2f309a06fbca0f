# The session store on a slow disk: a preloaded shim makes every fsync slow,
# and the test measures how soon a page is named by an index on disk.
add_library(slow_fsync SHARED ${CMAKE_CURRENT_SOURCE_DIR}/session/slow_fsync.cpp)
target_link_libraries(slow_fsync PRIVATE ${CMAKE_DL_LIBS})
# Sanitizers are not wanted inside the shim, and their runtime need not come first.
target_compile_options(slow_fsync PRIVATE -fno-sanitize=all)
target_link_options(slow_fsync PRIVATE -fno-sanitize=all)

add_executable(session_safety_test ${CMAKE_CURRENT_SOURCE_DIR}/session/session_safety_test.cpp)
target_include_directories(session_safety_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(session_safety_test PRIVATE scanner_core GTest::gtest_main)
add_dependencies(session_safety_test slow_fsync)
add_test(NAME unit.session_safety_test COMMAND session_safety_test)
paperloom_test_env(unit.session_safety_test)
set_property(TEST unit.session_safety_test APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=$<TARGET_FILE:slow_fsync>" "PAPERLOOM_SLOW_FSYNC_MS=300"
  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")

# The session tests write files: once more in German.
add_test(NAME unit.session_store_test.de COMMAND session_store_test)
paperloom_test_env(unit.session_store_test.de)
set_property(TEST unit.session_store_test.de APPEND PROPERTY ENVIRONMENT
  "LANG=de_DE.UTF-8" "LC_ALL=de_DE.UTF-8" "LANGUAGE=de")

# The window over a kept batch in a German locale (English messages, which
# the test compares; dates and numbers German).
add_test(NAME gui.batch_window_test.de COMMAND batch_window_test)
set_tests_properties(gui.batch_window_test.de PROPERTIES LABELS gui)
paperloom_test_env(gui.batch_window_test.de)
set_property(TEST gui.batch_window_test.de APPEND PROPERTY ENVIRONMENT "LANG=de_DE.UTF-8" "LC_ALL=de_DE.UTF-8")
