# lctn and the host it enters, laid out as installed: the launcher in bin/,
# the host library in Frameworks/ beside it, found through the run path
# $ORIGIN/../Frameworks (resolved from the launcher's real location).
#
#   build/launcher/bin/lctn
#   build/launcher/Frameworks/libelectron_framework.so
#
# With the tests, a second tree holds the same launcher over a recording
# host, and the preloaded library that stands in for the sandbox check:
#
#   build/launcher/testing/bin/lctn
#   build/launcher/testing/Frameworks/libelectron_framework.so
#   build/launcher/testing/liblctn_sandbox_check.so
#   build/launcher/testing/liblctn_sandbox_check_without_flag.so

if(NOT STAGEGLASS_LAUNCHER)
  return()
endif()

set(LCTN_ROOT ${CMAKE_BINARY_DIR}/launcher)
set(LCTN_HOST_NAME electron_framework)

add_library(lctn_host SHARED
  ${CMAKE_SOURCE_DIR}/launcher/standin_host.cpp
  ${CMAKE_SOURCE_DIR}/launcher/bundle_info.cpp)
set_target_properties(lctn_host PROPERTIES
  OUTPUT_NAME ${LCTN_HOST_NAME}
  LIBRARY_OUTPUT_DIRECTORY ${LCTN_ROOT}/Frameworks)
target_include_directories(lctn_host PRIVATE ${CMAKE_SOURCE_DIR}/launcher)

add_executable(lctn ${CMAKE_SOURCE_DIR}/launcher/lctn.cpp)
target_include_directories(lctn PRIVATE ${CMAKE_SOURCE_DIR}/launcher)
target_link_libraries(lctn PRIVATE lctn_host ${CMAKE_DL_LIBS})
# Only the relative run path, in the build as when installed: the launcher
# must find the host beside it wherever the two folders are copied.
set_target_properties(lctn PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${LCTN_ROOT}/bin
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN/../Frameworks")

# cmake --install build --component launcher --prefix /opt/lectern
install(TARGETS lctn RUNTIME DESTINATION bin COMPONENT launcher)
install(TARGETS lctn_host LIBRARY DESTINATION Frameworks COMPONENT launcher NAMELINK_SKIP)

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

  # The very launcher that ships, copied beside the recording host.
  add_custom_command(TARGET lctn POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LCTN_TESTING}/bin
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lctn> ${LCTN_TESTING}/bin/lctn)
endif()

if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/launcher/bundle_info.cpp
    ${CMAKE_SOURCE_DIR}/launcher/testing/bundle_info_test.cpp)
  target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/launcher)
endif()
