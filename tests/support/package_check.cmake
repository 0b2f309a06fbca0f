# Builds the .deb from BUILD_DIR into OUT_DIR and checks what it holds.
file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(deb ${OUT_DIR}/paperloom_${VERSION}_amd64.deb)
if(NOT status EQUAL 0 OR NOT EXISTS ${deb})
  message(FATAL_ERROR "cpack failed (${status}):\n${out}")
endif()

execute_process(COMMAND dpkg-deb -f ${deb} Package Version Architecture Depends Recommends Section
                OUTPUT_VARIABLE control RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -f failed")
endif()
foreach(pattern
    "Package: paperloom\n" "Version: ${VERSION}\n" "Architecture: amd64\n" "Section: graphics\n"
    # dpkg-shlibdeps found the linked libraries, with versions.
    "Depends:[^\n]*libgtk-4-1 \\(>= [0-9]" "Depends:[^\n]*libadwaita-1-0 \\(>= "
    "Depends:[^\n]*libspng0 " "Depends:[^\n]*libsane1"
    "Recommends:[^\n]*tesseract-ocr-eng" "Recommends:[^\n]*sane-utils")
  if(NOT control MATCHES "${pattern}")
    message(FATAL_ERROR "control fields lack '${pattern}':\n${control}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing)
foreach(f
    ./usr/bin/scanner
    ./usr/share/paperloom/scanner.gresource
    ./usr/share/applications/dev.orvane.scanner.desktop
    ./usr/share/metainfo/dev.orvane.scanner.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/dev.orvane.scanner.svg
    ./usr/share/icons/hicolor/symbolic/apps/dev.orvane.scanner-symbolic.svg
    ./usr/share/doc/paperloom/copyright
    ./usr/share/doc/paperloom/changelog.gz
    ./usr/share/man/man1/scanner.1.gz)
  string(FIND "${listing}" " ${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not in the package: ${f}\n${listing}")
  endif()
endforeach()
# Every file belongs to root.
string(REPLACE "\n" ";" entries "${listing}")
foreach(entry ${entries})
  if(NOT entry MATCHES " root/root ")
    message(FATAL_ERROR "not owned by root: ${entry}")
  endif()
endforeach()
# Translations, once built, are in the package as well.
file(GLOB catalogues ${BUILD_DIR}/po/*.gmo ${BUILD_DIR}/locale/*/LC_MESSAGES/paperloom.mo)
foreach(mo ${catalogues})
  if(mo MATCHES "/locale/([^/]+)/LC_MESSAGES/")
    set(lang ${CMAKE_MATCH_1})
    if(NOT listing MATCHES "/usr/share/locale/${lang}/LC_MESSAGES/paperloom.mo\n")
      message(FATAL_ERROR "the ${lang} translation is not in the package")
    endif()
  endif()
endforeach()

find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --no-tag-display-limit ${deb}
                  OUTPUT_VARIABLE findings ERROR_VARIABLE lintian_err)
  message(STATUS "lintian:\n${findings}")
  if(findings MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors:\n${findings}")
  endif()
endif()
