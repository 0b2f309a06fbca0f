# Translations: the catalogues are valid and complete, the desktop entry and
# metainfo carry them, no user-visible literal bypasses gettext, and the
# program speaks German when asked to.
find_program(MSGFMT msgfmt REQUIRED)
find_program(MSGCMP msgcmp REQUIRED)
find_program(PYTHON3 python3 REQUIRED)
# The accessibility probe needs Debian's own Python, the one python3-pyatspi
# is made for (a python3 earlier in PATH may lack it).
find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

add_test(NAME i18n.gettext_check
         COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-gettext.py ${PROJECT_SOURCE_DIR})
add_test(NAME i18n.gettext_check_cases
         COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/i18n/check_gettext_test.py ${PROJECT_SOURCE_DIR}/scripts)

foreach(lang ${PAPERLOOM_LINGUAS})
  set(po ${PROJECT_SOURCE_DIR}/po/${lang}.po)
  # Formats that match their English ones, one mnemonic where English has one.
  add_test(NAME i18n.msgfmt_check.${lang}
           COMMAND ${MSGFMT} --check --check-accelerators=_ --output-file=/dev/null ${po})
  # Every string of the template made by this build is translated (not fuzzy).
  add_test(NAME i18n.catalogue_complete.${lang} COMMAND ${MSGCMP} ${po} ${PAPERLOOM_POT})
  add_test(NAME i18n.merged_files.${lang}
           COMMAND ${CMAKE_COMMAND} -DLANG=${lang} -DDESKTOP=${PAPERLOOM_DESKTOP_FILE}
                   -DMETAINFO=${PAPERLOOM_METAINFO_FILE}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/support/translated_files_check.cmake)
endforeach()

if(TARGET translated_ui_test)
  target_compile_definitions(translated_ui_test PRIVATE
    SYSTEM_PYTHON3="${SYSTEM_PYTHON3}" ATSPI_TEXTS="${CMAKE_CURRENT_SOURCE_DIR}/support/atspi_texts.py")
endif()
