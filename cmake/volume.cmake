# Volumes and folders: the mount table is read through libmount (util-linux).
pkg_check_modules(LIBMOUNT REQUIRED IMPORTED_TARGET mount)
target_link_libraries(stageglass PRIVATE PkgConfig::LIBMOUNT)
if(TARGET unit_tests)
  target_include_directories(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR})
  target_link_libraries(unit_tests PRIVATE PkgConfig::LIBMOUNT)
endif()
