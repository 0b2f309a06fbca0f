# Tests of the window as a desktop user meets it: real keys and clicks from
# the X server, the accessibility tree, the whole job by keyboard.

# Real key presses and clicks go to the focused window of the shared test
# screen: no other GUI test may take the focus meanwhile.
if(TEST gui.window_keys_test)
  set_tests_properties(gui.window_keys_test PROPERTIES RUN_SERIAL TRUE)
endif()

