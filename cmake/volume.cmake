# Volumes and folders: the mount table is read through libmount (util-linux).
pkg_check_modules(LIBMOUNT REQUIRED IMPORTED_TARGET mount)
target_link_libraries(stageglass PRIVATE PkgConfig::LIBMOUNT)
