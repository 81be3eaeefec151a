# Picture apps: GIO's desktop entries and gdk-pixbuf for the icons, zlib to
# write their PNG files; the order of names comes from the host's collator
# (addon/apps.cpp).
pkg_check_modules(APPS_DEPS REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 gdk-pixbuf-2.0)
pkg_check_modules(APPS_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(stageglass PRIVATE PkgConfig::APPS_DEPS PkgConfig::APPS_ZLIB)

if(TARGET unit_tests)
  # The unit tests put a table in place of the applications and build the
  # Linux locale and folder rules too.
  target_sources(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR}/apps_names_linux.cpp)
  target_link_libraries(unit_tests PRIVATE PkgConfig::APPS_DEPS PkgConfig::APPS_ZLIB)
endif()

if(STAGEGLASS_BENCH)
  # GIO's own listing of the PNG applications, without icons: the peer that
  # bench/apps.js measures the export against.
  add_executable(apps_gio_listing ${CMAKE_SOURCE_DIR}/bench/apps_gio_listing.c)
  target_link_libraries(apps_gio_listing PRIVATE PkgConfig::APPS_DEPS)
endif()

# GTK 3's own icon lookup, the judge the picture-app tests compare imageApps
# with (tests/probe/gtk_icon_probe.c); the addon itself never links GTK.
pkg_check_modules(APPS_PROBE IMPORTED_TARGET gtk+-3.0 gio-unix-2.0 x11)
if(STAGEGLASS_TESTS AND APPS_PROBE_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/tests/probe/gtk_icon_probe.c)
  add_executable(gtk_icon_probe ${CMAKE_SOURCE_DIR}/tests/probe/gtk_icon_probe.c)
  target_link_libraries(gtk_icon_probe PRIVATE PkgConfig::APPS_PROBE)
  target_compile_options(gtk_icon_probe PRIVATE -fno-sanitize=all)
  target_link_options(gtk_icon_probe PRIVATE -fno-sanitize=all)
endif()

# What a GTK 3 dialog listing the applications does (GIO's listing, each icon
# looked up and loaded at 32 px): the peer of imageApps's first call.
if(STAGEGLASS_BENCH AND APPS_PROBE_FOUND)
  add_executable(apps_gtk_dialog ${CMAKE_SOURCE_DIR}/bench/apps_gtk_dialog.c)
  target_link_libraries(apps_gtk_dialog PRIVATE PkgConfig::APPS_PROBE)
  target_compile_options(apps_gtk_dialog PRIVATE -fno-sanitize=all)
  target_link_options(apps_gtk_dialog PRIVATE -fno-sanitize=all)
endif()

# The theme a settings daemon publishes on the display (XSETTINGS).
pkg_check_modules(APPS_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(stageglass PRIVATE PkgConfig::APPS_XCB)
