# The import end-to-end test drags files from a window of its own (GTK in
# the test process) onto the program's grid. It, the combining test and the
# import controller's test write files: once more in German.
target_link_libraries(import_files_test PRIVATE scanner_ui)
foreach(t import_files_test combine_sides_test)
  paperloom_german_run(e2e ${t})
endforeach()
paperloom_german_run(unit import_controller_test)
