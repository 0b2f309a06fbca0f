# binarize_bench measures our Sauvola threshold against Leptonica's in the
# same run. Leptonica is linked into this benchmark only: the program does
# not use it.
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
target_link_libraries(binarize_bench PRIVATE PkgConfig::LEPT)
