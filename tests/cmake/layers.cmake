# The folders of src/ keep their order: no folder includes a later one, and
# only the window and the program include the toolkit.
find_program(PYTHON3 python3 REQUIRED)
add_test(NAME layers.include_order COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-layers.py ${PROJECT_SOURCE_DIR})
