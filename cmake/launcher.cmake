# lctn and the host it enters, laid out as installed: the launcher in bin/,
# the host library and the runtime it embeds in Frameworks/ beside it, found
# through the run path $ORIGIN/../Frameworks (resolved from the launcher's
# real location), and the application in Resources/app:
#
#   build/launcher/bin/lctn
#   build/launcher/Frameworks/libelectron_framework.so
#   build/launcher/Frameworks/libnode.so.108
#   build/launcher/Resources/app/
#
# cmake --install adds share/man/man1/lctn.1 and
# share/bash-completion/completions/lctn beside them.
#
# With the tests, a second tree holds the same launcher over a recording
# host, and the preloaded library that stands in for the sandbox check:
#
#   build/launcher/testing/bin/lctn
#   build/launcher/testing/Frameworks/libelectron_framework.so
#   build/launcher/testing/liblctn_sandbox_check.so
#   build/launcher/testing/liblctn_sandbox_check_without_flag.so
#
# and a third the same launcher and host over the tests' own application:
#
#   build/launcher/testing-app/{bin,Frameworks,Resources/app}

if(NOT STAGEGLASS_LAUNCHER)
  return()
endif()

# The embedded runtime: Debian's libnode (Node 18), unpacked by
# scripts/install-deps, since its package cannot be installed beside the
# Node.js that builds and tests the project. Only that folder is searched, so
# the installed Node's own headers never reach the host.
set(STAGEGLASS_LIBNODE_DIR ${CMAKE_SOURCE_DIR}/build/libnode CACHE PATH
  "Folder into which scripts/install-deps unpacked libnode108 and libnode-dev")
set(LCTN_NODE_MODULE_VERSION 108)
find_path(LIBNODE_INCLUDE_DIR node_version.h
  PATHS ${STAGEGLASS_LIBNODE_DIR}/usr/include/node NO_DEFAULT_PATH NO_CACHE)
file(GLOB LIBNODE_LIBRARY ${STAGEGLASS_LIBNODE_DIR}/usr/lib/*/libnode.so.${LCTN_NODE_MODULE_VERSION})
if(NOT LIBNODE_INCLUDE_DIR OR NOT LIBNODE_LIBRARY)
  message(FATAL_ERROR "libnode ${LCTN_NODE_MODULE_VERSION} is not in ${STAGEGLASS_LIBNODE_DIR}: run scripts/install-deps")
endif()
file(STRINGS ${LIBNODE_INCLUDE_DIR}/node_version.h LIBNODE_MODULE_LINE REGEX "^#define NODE_MODULE_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" LIBNODE_MODULE_VERSION "${LIBNODE_MODULE_LINE}")
if(NOT LIBNODE_MODULE_VERSION STREQUAL LCTN_NODE_MODULE_VERSION)
  message(FATAL_ERROR "${LIBNODE_INCLUDE_DIR}/node_version.h is module version '${LIBNODE_MODULE_VERSION}', "
    "not ${LCTN_NODE_MODULE_VERSION}: STAGEGLASS_LIBNODE_DIR must hold Debian's libnode108")
endif()
get_filename_component(LIBNODE_FILE_NAME ${LIBNODE_LIBRARY} NAME)

# The script that starts the application, compiled into the host as text.
set(LCTN_START_APP ${CMAKE_SOURCE_DIR}/launcher/start_app.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LCTN_START_APP})
file(READ ${LCTN_START_APP} LCTN_START_APP_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/start_app_script.h @ONLY CONTENT [=[
// Generated from launcher/start_app.js by cmake/launcher.cmake; do not edit.
#pragma once
namespace lctn {
inline constexpr char startAppScript[] = R"lctn_start_app(@LCTN_START_APP_TEXT@)lctn_start_app";
}
]=])

set(LCTN_ROOT ${CMAKE_BINARY_DIR}/launcher)
set(LCTN_HOST_NAME electron_framework)

add_library(lctn_host SHARED
  ${CMAKE_SOURCE_DIR}/launcher/node_host.cpp
  ${CMAKE_SOURCE_DIR}/launcher/bundle_info.cpp)
set_target_properties(lctn_host PROPERTIES
  OUTPUT_NAME ${LCTN_HOST_NAME}
  LIBRARY_OUTPUT_DIRECTORY ${LCTN_ROOT}/Frameworks
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN")
target_include_directories(lctn_host PRIVATE ${CMAKE_SOURCE_DIR}/launcher ${CMAKE_BINARY_DIR}/generated)
target_include_directories(lctn_host SYSTEM PRIVATE ${LIBNODE_INCLUDE_DIR})
target_link_libraries(lctn_host PRIVATE ${LIBNODE_LIBRARY} ${CMAKE_DL_LIBS})
# The runtime exports none of its classes' type information, which the
# sanitizer's check of virtual calls would need.
if(STAGEGLASS_SANITIZE)
  target_compile_options(lctn_host PRIVATE -fno-sanitize=vptr)
endif()

# An application folder in a bundle: the files of `source`, and stageglass
# in its node_modules as this build's package (a link to the project, which
# loads the addon of the build folder). Copied on every build, so an edit of
# the application is never missed.
function(lctn_bundle_app target bundle source)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${bundle}/Resources/app
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Resources/app/node_modules
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_SOURCE_DIR} ${bundle}/Resources/app/node_modules/stageglass
    VERBATIM)
endfunction()

add_custom_command(TARGET lctn_host POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LIBNODE_LIBRARY} ${LCTN_ROOT}/Frameworks/${LIBNODE_FILE_NAME})
lctn_bundle_app(lctn_sample_app ${LCTN_ROOT} ${CMAKE_SOURCE_DIR}/launcher/app)

add_executable(lctn ${CMAKE_SOURCE_DIR}/launcher/lctn.cpp)
target_include_directories(lctn PRIVATE ${CMAKE_SOURCE_DIR}/launcher)
target_link_libraries(lctn PRIVATE ${CMAKE_DL_LIBS})
# The launcher loads the host at run time; building one builds the other.
add_dependencies(lctn lctn_host)
set_target_properties(lctn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LCTN_ROOT}/bin)

# cmake --install build --component launcher --prefix /opt/lectern
install(TARGETS lctn RUNTIME DESTINATION bin COMPONENT launcher)
install(TARGETS lctn_host LIBRARY DESTINATION Frameworks COMPONENT launcher NAMELINK_SKIP)
install(FILES ${LIBNODE_LIBRARY} DESTINATION Frameworks COMPONENT launcher)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/launcher/app/ DESTINATION Resources/app COMPONENT launcher)
# The manual page and the bash completion, where man and bash-completion look
# under a prefix.
install(FILES ${CMAKE_SOURCE_DIR}/launcher/lctn.1 DESTINATION share/man/man1 COMPONENT launcher)
install(FILES ${CMAKE_SOURCE_DIR}/launcher/lctn.bash DESTINATION share/bash-completion/completions
  RENAME lctn COMPONENT launcher)
set(LCTN_INSTALLED_PACKAGE Resources/app/node_modules/stageglass)
install(FILES ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/index.js ${CMAKE_SOURCE_DIR}/index.mjs
  ${CMAKE_SOURCE_DIR}/index.d.ts ${CMAKE_SOURCE_DIR}/index.d.mts ${CMAKE_SOURCE_DIR}/binary.js
  ${CMAKE_SOURCE_DIR}/build-folder.js DESTINATION ${LCTN_INSTALLED_PACKAGE} COMPONENT launcher)
# Copied as built: they find each other through $ORIGIN already, and
# installing them as targets would pad their run paths for rewriting.
install(FILES $<TARGET_FILE:stageglass> $<TARGET_FILE:stageglass_desktop>
  DESTINATION ${LCTN_INSTALLED_PACKAGE}/build COMPONENT launcher)

if(STAGEGLASS_TESTS)
  set(LCTN_TESTING ${LCTN_ROOT}/testing)

  add_library(lctn_recording_host SHARED
    ${CMAKE_SOURCE_DIR}/launcher/testing/recording_host.cpp
    ${CMAKE_SOURCE_DIR}/launcher/bundle_info.cpp)
  set_target_properties(lctn_recording_host PROPERTIES
    OUTPUT_NAME ${LCTN_HOST_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${LCTN_TESTING}/Frameworks)
  target_include_directories(lctn_recording_host PRIVATE ${CMAKE_SOURCE_DIR}/launcher)

  foreach(variant lctn_sandbox_check lctn_sandbox_check_without_flag)
    add_library(${variant} MODULE ${CMAKE_SOURCE_DIR}/launcher/testing/sandbox_preload.cpp)
    set_target_properties(${variant} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${LCTN_TESTING})
    target_include_directories(${variant} PRIVATE ${CMAKE_SOURCE_DIR}/launcher)
  endforeach()
  target_compile_definitions(lctn_sandbox_check_without_flag PRIVATE LCTN_TEST_WITHOUT_NO_REPORT)

  # The very launcher that ships, copied beside the recording host, and
  # beside the shipped host with the tests' application.
  set(LCTN_TESTING_APP ${LCTN_ROOT}/testing-app)
  add_custom_command(TARGET lctn POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LCTN_TESTING}/bin ${LCTN_TESTING_APP}/bin ${LCTN_TESTING_APP}/Frameworks
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lctn> ${LCTN_TESTING}/bin/lctn
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lctn> ${LCTN_TESTING_APP}/bin/lctn)
  add_custom_command(TARGET lctn_host POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LCTN_TESTING_APP}/Frameworks
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lctn_host> ${LCTN_TESTING_APP}/Frameworks/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LIBNODE_LIBRARY} ${LCTN_TESTING_APP}/Frameworks/${LIBNODE_FILE_NAME})
  lctn_bundle_app(lctn_test_app ${LCTN_TESTING_APP} ${CMAKE_SOURCE_DIR}/launcher/testing/app)

  # build/launcher/testing/node: the embedded runtime as a node command, over
  # the copy of libnode in the shipped Frameworks.
  add_executable(lctn_node_runtime ${CMAKE_SOURCE_DIR}/launcher/testing/node_runtime.cpp)
  target_include_directories(lctn_node_runtime SYSTEM PRIVATE ${LIBNODE_INCLUDE_DIR})
  target_link_libraries(lctn_node_runtime PRIVATE ${LIBNODE_LIBRARY})
  add_dependencies(lctn_node_runtime lctn_host)
  set_target_properties(lctn_node_runtime PROPERTIES
    OUTPUT_NAME node
    RUNTIME_OUTPUT_DIRECTORY ${LCTN_TESTING}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../Frameworks")
endif()

if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/launcher/bundle_info.cpp
    ${CMAKE_SOURCE_DIR}/launcher/testing/bundle_info_test.cpp)
  target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/launcher)
endif()
