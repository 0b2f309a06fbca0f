# The Debian package: built with cpack, its control fields and file list
# checked, and lintian run over it where it is installed. Sanitizer builds
# link the sanitizer runtimes and are not packaged.
if(NOT PAPERLOOM_SANITIZE)
  add_test(NAME data.deb_package
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DOUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/deb-package
                   -DVERSION=${PROJECT_VERSION}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/support/package_check.cmake)
  paperloom_test_env(data.deb_package)
endif()
