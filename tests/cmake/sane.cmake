# Scanner access: the fake libsane and the tests that load it, the real SANE
# "test" backend, or no libsane at all. The loader loads one library per
# process, hence one test program per library.
add_library(fake_sane SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fake_sane/fake_sane.cpp)
target_include_directories(fake_sane PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fake_sane PRIVATE Threads::Threads)

# The same fake without sane_cancel: the loader must refuse it.
add_library(fake_sane_incomplete SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fake_sane/fake_sane.cpp)
target_include_directories(fake_sane_incomplete PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(fake_sane_incomplete PRIVATE FAKE_SANE_WITHOUT_CANCEL)
target_link_libraries(fake_sane_incomplete PRIVATE Threads::Threads)

# GUI tests script scanners through support/fake_sane_control.h.
target_compile_definitions(gui_test_support PUBLIC FAKE_SANE_LIBRARY="$<TARGET_FILE:fake_sane>")
add_dependencies(gui_test_support fake_sane)

file(GLOB SANE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sane/*_test.cpp)
foreach(src ${SANE_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # x_session: child processes and waits (the eSCL test scanner).
  target_link_libraries(${name} PRIVATE scanner_core x_session GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    FAKE_SANE_LIBRARY="$<TARGET_FILE:fake_sane>"
    FAKE_SANE_INCOMPLETE="$<TARGET_FILE:fake_sane_incomplete>")
  add_dependencies(${name} fake_sane fake_sane_incomplete)
  add_test(NAME sane.${name} COMMAND ${name})
  paperloom_test_env(sane.${name})
endforeach()
