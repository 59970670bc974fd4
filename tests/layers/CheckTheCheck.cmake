# The layer check, run on a small tree where each kind of upward include occurs once beside
# includes that keep to the rule: it must fail and name each offending include, and only those.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/upward
    -P ${CHECK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}")
endif()
foreach(expected
        "core/Upward.cpp: #include \"cli/Commands.h\": layer cli is not below layer core"
        "line/Upward.h: #include <QWidget>: Qt (only app may include Qt)"
        "line/Upward.h: #include \"sim/Device.h\": layer sim is not below layer line"
        "sim/Upward.h: #include \"../flash/Session.h\": layer flash is not below layer sim"
        "cli/Upward.cpp: #include \"app/MainForm.h\": layer app is not below layer cli"
        "window/Upward.h: #include \"app/MainForm.h\": layer app is not below layer window"
        "window/Upward.h: #include <QWidget>: Qt (only app may include Qt)"
        "cli/Upward.cpp: #include \"window/MainWindow.h\": layer window is not below layer cli"
        "8 include(s) break the rule")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the check did not say: ${expected}\nIt said:\n${out}")
    endif()
endforeach()
