# The rule of the layers, checked: a file includes only from its own layer and the layers below
# it, and only the window includes Qt. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
# Prints every offending include as: file: #include "x/y.h": layer x is not below layer z; and
# fails when there is one.
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers.cmake: give -DSOURCE_DIR=<the source tree>")
endif()

# From the bottom up: each layer may include itself and the layers before it in this list.
set(STACK core image serial flash store job doctor line)
# The front ends sit side by side on top of the stack; neither includes the other.
set(FRONT_ENDS cli app)
# The windows' behaviour, free of any toolkit, sits on the stack below the windows: app includes
# it, the command line does not.
set(WINDOW_LAYER window)
set(WINDOW_FRONT_ENDS app)
# The simulated panel is a device of its own: it sits on these and nothing of the product
# includes it.
set(SIM_BELOW core image serial)
# Only these may include Qt.
set(QT_LAYERS app)

set(below)
foreach(layer IN LISTS STACK)
    list(APPEND below ${layer})
    set(allowed_${layer} ${below})
endforeach()
set(allowed_${WINDOW_LAYER} ${STACK} ${WINDOW_LAYER})
foreach(layer IN LISTS FRONT_ENDS)
    set(allowed_${layer} ${STACK} ${layer})
    if(layer IN_LIST WINDOW_FRONT_ENDS)
        list(APPEND allowed_${layer} ${WINDOW_LAYER})
    endif()
endforeach()
set(allowed_sim ${SIM_BELOW} sim)
set(LAYERS ${STACK} ${WINDOW_LAYER} ${FRONT_ENDS} sim)

set(offences 0)
set(checked 0)
foreach(layer IN LISTS LAYERS)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
        ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.in)
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
        get_filename_component(folder ${file} DIRECTORY)
        foreach(line IN LISTS lines)
            set(target "")
            if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
                set(named ${CMAKE_MATCH_1})
                # A name without a folder, or one that climbs with "..", is found beside the file.
                if(NOT named MATCHES "/" OR named MATCHES "^\\.")
                    get_filename_component(named ${folder}/${named} ABSOLUTE BASE_DIR /)
                    string(REGEX REPLACE "^/" "" named ${named})
                endif()
                if(named MATCHES "^([a-z_]+)/")
                    set(target ${CMAKE_MATCH_1})
                endif()
            elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]*)")
                if(NOT layer IN_LIST QT_LAYERS)
                    message("${file}: ${line}: Qt (only ${QT_LAYERS} may include Qt)")
                    math(EXPR offences "${offences} + 1")
                endif()
                continue()
            endif()
            if(target STREQUAL "" OR NOT target IN_LIST LAYERS)
                continue()
            endif()
            if(NOT target IN_LIST allowed_${layer})
                string(STRIP "${line}" shown)
                message("${file}: ${shown}: layer ${target} is not below layer ${layer}")
                math(EXPR offences "${offences} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

string(JOIN " < " stack_text ${STACK})
string(JOIN " and " front_text ${FRONT_ENDS})
string(JOIN ", " sim_text ${SIM_BELOW})
if(offences GREATER 0)
    message(FATAL_ERROR "${offences} include(s) break the rule of the layers: a layer includes "
        "only itself and the layers below it, ${stack_text} < ${WINDOW_LAYER}, with ${front_text} "
        "side by side on top (only app on ${WINDOW_LAYER}); sim includes only ${sim_text}")
endif()
message("layers: ${checked} files, every include keeps to the rule")
