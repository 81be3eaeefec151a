# Window and application services: the forced preferences are read from JSON
# files with nlohmann-json (each area says what it uses).
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(stageglass PRIVATE nlohmann_json::nlohmann_json)
