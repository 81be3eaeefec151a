# The web video player: the input script compiled into the addon as text.
# (URLs are read by the addon's own parser, addon/url_parser.cpp.)
#
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -P player.cmake), this file
# writes the C++ source that holds INPUT's bytes; the build runs it whenever
# the script changes.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" bytes HEX)
  string(LENGTH "${bytes}" digits)
  math(EXPR length "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT} by cmake/player.cmake; do not edit.\n"
    "#include <cstddef>\n"
    "extern const char inputScriptSource[];\n"
    "extern const size_t inputScriptSourceLength;\n"
    "const char inputScriptSource[] = {${array}0x00};\n"
    "const size_t inputScriptSourceLength = ${length};\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

find_package(nlohmann_json 3 REQUIRED)

set(PLAYER_INPUT_SCRIPT ${CMAKE_SOURCE_DIR}/addon/input.js)
set(PLAYER_INPUT_SOURCE ${CMAKE_BINARY_DIR}/generated/input_script.cpp)
add_custom_command(OUTPUT ${PLAYER_INPUT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PLAYER_INPUT_SCRIPT} -DOUTPUT=${PLAYER_INPUT_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PLAYER_INPUT_SCRIPT} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the player's input script"
  VERBATIM)

target_sources(stageglass PRIVATE ${PLAYER_INPUT_SOURCE})
# The test kit writes its teardown report with nlohmann-json.
target_link_libraries(stageglass_testkit PRIVATE nlohmann_json::nlohmann_json)

# The unit tests reach the player's behaviour, its helpers and its Linux
# backend directly: none of them touches Node-API. The JSON library checks
# the event writer's text.
if(TARGET unit_tests)
  target_sources(unit_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/addon/player.cpp
    ${CMAKE_SOURCE_DIR}/addon/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/addon/url_parser.cpp
    ${STAGEGLASS_PLATFORM_DIR}/player_linux.cpp
    ${PLAYER_INPUT_SOURCE})
  target_link_libraries(unit_tests PRIVATE nlohmann_json::nlohmann_json)
endif()

# The player's behaviour and its two helpers are compiled once more with
# Node's headers out of reach, as the platform seams are (see
# CMakeLists.txt), so that none of them can come to need Node-API.
if(STAGEGLASS_TESTS)
  add_library(player_without_node_api OBJECT
    ${CMAKE_SOURCE_DIR}/addon/player.cpp
    ${CMAKE_SOURCE_DIR}/addon/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/addon/url_parser.cpp)
  target_include_directories(player_without_node_api BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/cmake/without-node-api)
  target_include_directories(player_without_node_api PRIVATE ${CMAKE_SOURCE_DIR}/addon)
endif()
