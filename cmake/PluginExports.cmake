# Writes the version script of one component plug-in:
#   cmake -DNM=nm -DARCHIVE=libruntime.a -DOUTPUT=name.map [-DEXTRA=a,b] -P PluginExports.cmake
# ARCHIVE is the runtime variant the plug-in carries; EXTRA names more exports (a
# test plug-in's probes).
#
# A plug-in exports the four entry points the host looks up and the functions of the
# runtime library it carries, so that the host binds those calls to its own copy and
# the plug-in shares the host's locale, file layer and heap. Everything else stays
# local: no data object of the runtime (a table, a buffer, a sanitizer indicator), no
# class information and nothing of the plug-in's own, so no global of one copy can
# stand in for another's, and the sanitizer's one-definition check has nothing to find.
foreach(required NM ARCHIVE OUTPUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "PluginExports.cmake needs -D${required}=...")
    endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only --extern-only -P ${ARCHIVE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARCHIVE}: ${errors}")
endif()

# POSIX form: "name type [value size]" a line; T and W are functions, strong and weak.
string(REPLACE "\n" ";" lines "${listing}")
set(functions)
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) [TW]( |$)")
        list(APPEND functions "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES functions)
list(SORT functions)

set(entries Init Shutdown GetCompNames ConfigCompClass)
if(EXTRA)
    string(REPLACE "," ";" extra "${EXTRA}")
    list(APPEND entries ${extra})
endif()
set(text "{\n  global:\n")
foreach(name IN LISTS entries functions)
    string(APPEND text "    ${name};\n")
endforeach()
string(APPEND text "  local:\n    *;\n};\n")
# Unchanged text keeps the file's time, so plug-ins relink only when the list changes.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${text}" @ONLY)
