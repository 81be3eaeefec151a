# Picture apps: GIO's desktop entries and gdk-pixbuf for the icons; the
# order of names comes from the host's collator (addon/apps.cpp).
pkg_check_modules(APPS_DEPS REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 gdk-pixbuf-2.0)
target_link_libraries(stageglass PRIVATE PkgConfig::APPS_DEPS)

if(TARGET unit_tests)
  # The unit tests put a table in place of the applications and build the
  # Linux locale and folder rules too.
  target_sources(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR}/apps_names_linux.cpp)
  target_link_libraries(unit_tests PRIVATE PkgConfig::APPS_DEPS)
endif()

if(STAGEGLASS_BENCH)
  # GIO's own listing of the PNG applications, without icons: the peer that
  # bench/apps.js measures the export against.
  add_executable(apps_gio_listing ${CMAKE_SOURCE_DIR}/bench/apps_gio_listing.c)
  target_link_libraries(apps_gio_listing PRIVATE PkgConfig::APPS_DEPS)
endif()
