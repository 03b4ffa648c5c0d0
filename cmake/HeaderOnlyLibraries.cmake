# CLI11 and nlohmann/json are header-only. A cross build takes the host's copies of just their
# header folders, linked into the build tree, so that the rest of the host's /usr/include can never
# come before the target's own headers.
set(TARSIK_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Folder holding the host's CLI/ and nlohmann/ headers, for cross builds")
set(tarsik_header_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${tarsik_header_dir})
foreach(folder CLI nlohmann)
    if(NOT EXISTS ${TARSIK_HOST_INCLUDE_DIR}/${folder})
        message(FATAL_ERROR "${TARSIK_HOST_INCLUDE_DIR}/${folder} is missing: install libcli11-dev "
                            "and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK ${TARSIK_HOST_INCLUDE_DIR}/${folder} ${tarsik_header_dir}/${folder} SYMBOLIC)
endforeach()
# Imported targets' folders are system folders: their warnings are not ours.
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
    if(NOT TARGET ${target})
        add_library(${target} INTERFACE IMPORTED)
        set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tarsik_header_dir})
    endif()
endforeach()
