# binarize_bench measures our Sauvola threshold against Leptonica's in the
# same run (Leptonica comes with Tesseract; the threshold does not use it).
if(NOT TARGET PkgConfig::LEPT)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
endif()
target_link_libraries(binarize_bench PRIVATE PkgConfig::LEPT)
