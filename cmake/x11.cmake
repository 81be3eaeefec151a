# An application's own X11 window: the addon checks a window handle and reads
# the display's scale over xcb (never GTK), and the test kit makes such
# windows and reads the screen on a connection of its own, writing PNGs with
# zlib.
pkg_check_modules(X11_XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(X11_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(stageglass PRIVATE PkgConfig::X11_XCB)
target_link_libraries(stageglass_testkit PRIVATE PkgConfig::X11_XCB PkgConfig::X11_ZLIB)

if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR}/x11_window_linux.cpp)
  target_link_libraries(unit_tests PRIVATE PkgConfig::X11_XCB)
endif()

# The engine helper lays views into an application's window with Xlib calls
# of its own (the server grab, the ownership check, the input focus) beside
# GDK's.
if(TARGET stageglass-engine)
  pkg_check_modules(X11_XLIB REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(stageglass-engine PRIVATE PkgConfig::X11_XLIB)
endif()
