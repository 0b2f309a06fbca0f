# The straighten end-to-end test hands the fake libsane to the program in
# place of the real one.
target_compile_definitions(straighten_test PRIVATE FAKE_SANE_LIBRARY="$<TARGET_FILE:fake_sane>")
add_dependencies(straighten_test fake_sane)
