# Window and application services: the forced preferences are read from JSON
# files with nlohmann-json (the player links the same library for its own
# records; each area says what it uses).
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(stageglass PRIVATE nlohmann_json::nlohmann_json)
