# Installs the build into PREFIX and checks that every installed piece is
# where the program and the desktop look for it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(f
    bin/scanner
    share/paperloom/scanner.gresource
    share/applications/dev.orvane.scanner.desktop
    share/metainfo/dev.orvane.scanner.metainfo.xml
    share/icons/hicolor/scalable/apps/dev.orvane.scanner.svg)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The installed program runs and finds nothing missing to print its help.
execute_process(COMMAND ${PREFIX}/bin/scanner --help RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "usage: scanner")
  message(FATAL_ERROR "installed scanner --help failed: ${status}")
endif()
