# The page grid's pointer test clicks through the X server: no other GUI
# test may put a window over it meanwhile.
if(TEST gui.pagelist_test)
  set_tests_properties(gui.pagelist_test PROPERTIES RUN_SERIAL TRUE)
endif()
