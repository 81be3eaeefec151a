# Key typing: xkeyboard-config's layouts compiled by libxkbcommon, and the
# list of installed layouts read through libxkbregistry.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbregistry)
target_link_libraries(stageglass PRIVATE PkgConfig::XKBCOMMON)

if(TARGET unit_tests)
  # The scan is a header; the backend's own pieces are tested against the
  # installed layouts.
  target_sources(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR}/keyboard_${STAGEGLASS_PLATFORM}.cpp)
  target_include_directories(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR})
  target_link_libraries(unit_tests PRIVATE PkgConfig::XKBCOMMON)
endif()
