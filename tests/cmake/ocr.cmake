# The searchable PDF's page set: recognition of five A4 pages by the program
# and by the tesseract command, a minute or more on a busy machine.
set_tests_properties(unit.searchable_pdf_test PROPERTIES LABELS slow TIMEOUT 900)
