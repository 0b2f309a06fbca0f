# cleanup_bench compares our page clean-up with Leptonica's in the same run.
if(NOT TARGET PkgConfig::LEPT)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
endif()
target_link_libraries(cleanup_bench PRIVATE PkgConfig::LEPT)
