# nlohmann-json for the Windows build: the header-only library of the build machine, offered
# alone (a folder holding just its headers), never the rest of /usr/include, whose C library
# headers are not Windows'.
set(_px80_json_headers /usr/include/nlohmann)
if(NOT EXISTS ${_px80_json_headers}/json.hpp)
    set(nlohmann_json_FOUND FALSE)
    set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann/json.hpp not found (package nlohmann-json3-dev)")
    return()
endif()
set(_px80_json_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
file(MAKE_DIRECTORY ${_px80_json_include})
if(NOT EXISTS ${_px80_json_include}/nlohmann)
    file(CREATE_LINK ${_px80_json_headers} ${_px80_json_include}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_px80_json_include})
endif()
set(nlohmann_json_FOUND TRUE)
