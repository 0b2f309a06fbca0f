# The window on a small screen (800×600), in English and in German: it
# fits, and neither bar nor dialog reaches past the screen's edge.
add_executable(small_screen_test layout/small_screen_test.cpp)
target_link_libraries(small_screen_test PRIVATE gui_test_support)
foreach(language en de)
  set(name gui.small_screen_test.${language})
  add_test(NAME ${name} COMMAND small_screen_test)
  set_tests_properties(${name} PROPERTIES LABELS gui)
  paperloom_test_env(${name})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "PAPERLOOM_TEST_SCREEN=800x600")
  if(language STREQUAL "de")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LANG=de_DE.UTF-8" "LC_ALL=de_DE.UTF-8" "LANGUAGE=de")
  endif()
endforeach()
