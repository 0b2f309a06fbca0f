# sane_bench reads through the fake libsane of the tests.
if(NOT TARGET fake_sane)
  add_library(fake_sane SHARED ${PROJECT_SOURCE_DIR}/tests/fake_sane/fake_sane.cpp)
  target_include_directories(fake_sane PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fake_sane PRIVATE Threads::Threads)
endif()
target_compile_definitions(sane_bench PRIVATE FAKE_SANE_LIBRARY="$<TARGET_FILE:fake_sane>")
add_dependencies(sane_bench fake_sane)
