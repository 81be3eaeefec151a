# The real web engine behind the player: a helper program that owns GTK 3 and
# WebKitGTK, the extension WebKit loads into its web processes, and the proxy
# in the addon that talks to the helper. The addon itself never links GTK.
pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(WEBKITGTK_EXTENSION IMPORTED_TARGET webkit2gtk-web-extension-4.1)
find_package(nlohmann_json 3 REQUIRED)

# The proxy's files are platform backends (addon/linux/engine_*_linux.cpp),
# built into the addon and into the check that backends build without
# Node's headers. Both ends of the channel share its one implementation,
# which is checked the same way.
set(ENGINE_CHANNEL_SOURCES ${CMAKE_SOURCE_DIR}/engine/channel.cpp)
target_sources(stageglass PRIVATE ${ENGINE_CHANNEL_SOURCES})
list(APPEND SEAM_CHECKED_SOURCES ${ENGINE_CHANNEL_SOURCES})
target_include_directories(stageglass PRIVATE ${CMAKE_SOURCE_DIR}/engine)
# The test kit describes a model web view in the shape the helper uses.
target_include_directories(stageglass_testkit PRIVATE ${CMAKE_SOURCE_DIR}/engine)

if(WEBKITGTK_FOUND AND WEBKITGTK_EXTENSION_FOUND)
  file(GLOB ENGINE_HELPER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/helper/*.cpp)
  add_executable(stageglass-engine ${ENGINE_HELPER_SOURCES} ${ENGINE_CHANNEL_SOURCES})
  target_include_directories(stageglass-engine PRIVATE ${CMAKE_SOURCE_DIR}/engine)
  target_link_libraries(stageglass-engine PRIVATE PkgConfig::WEBKITGTK nlohmann_json::nlohmann_json)
  set_target_properties(stageglass-engine PROPERTIES CXX_VISIBILITY_PRESET default)

  # Alone in its folder: WebKit loads every library it finds there.
  add_library(stageglass-web-extension MODULE ${CMAKE_SOURCE_DIR}/engine/extension.cpp)
  target_link_libraries(stageglass-web-extension PRIVATE PkgConfig::WEBKITGTK_EXTENSION)
  set_target_properties(stageglass-web-extension PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stageglass-web-extension
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(stageglass stageglass-engine stageglass-web-extension)
else()
  message(STATUS "WebKitGTK 4.1 not found: the player runs on the desktop model only")
endif()

if(TARGET unit_tests)
  target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/engine)
  target_sources(unit_tests PRIVATE ${ENGINE_CHANNEL_SOURCES} ${STAGEGLASS_PLATFORM_DIR}/engine_socket_linux.cpp)
endif()

# The desktop library decides the engine for both the addon and the test
# kit; it opens the display with xcb to see whether one answers.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(stageglass_desktop PRIVATE PkgConfig::XCB ${CMAKE_DL_LIBS})
if(TARGET unit_tests)
  target_include_directories(unit_tests PRIVATE ${STAGEGLASS_PLATFORM_DIR})
endif()

# The engine benchmark's peer: a bare web view in a program of its own,
# which also presses the keys the benchmark times (XTEST). A checkout's tool,
# as the picture apps' probe is: built where its libraries are installed
# (scripts/install-deps installs them), never required of a build.
if(WEBKITGTK_FOUND AND STAGEGLASS_BENCH)
  pkg_check_modules(BENCH_XTEST IMPORTED_TARGET x11 xtst)
endif()
if(WEBKITGTK_FOUND AND STAGEGLASS_BENCH AND BENCH_XTEST_FOUND)
  add_executable(engine_bare ${CMAKE_SOURCE_DIR}/bench/engine_bare.c)
  target_link_libraries(engine_bare PRIVATE PkgConfig::WEBKITGTK PkgConfig::BENCH_XTEST)
endif()
