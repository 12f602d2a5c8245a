# cmake -DTOOL=path -DNAME=name -DVERSION=v -DOUT=file.1 -DGZIP=gzip -P ManPage.cmake
# A manual page from the tool's own help: "TOOL --help" as its description, and for a tool whose
# help lists "Commands:", each command's "TOOL help COMMAND" as a section of its own. Writes OUT
# and OUT.gz.

# Nothing the tool might write lands in the user's folders.
set(scratch ${OUT}.home)
file(MAKE_DIRECTORY ${scratch})
set(ENV{XDG_CONFIG_HOME} ${scratch})
set(ENV{XDG_DATA_HOME} ${scratch})
set(ENV{XDG_STATE_HOME} ${scratch})

function(help_of out)
    execute_process(COMMAND ${TOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR text STREQUAL "")
        message(FATAL_ERROR "${NAME} ${ARGN}: no help (status ${status})")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text verbatim in roff: backslashes and minus signs escaped, no line taken for a request.
function(roff_block text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(REGEX REPLACE "\n+$" "" text "${text}")
    set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

set(summaries_kseal "command-line Host of the kSealSign signing plug-in")
set(summaries_ksealserver "reference seal server of the kSealSign signing plug-in")
string(TOUPPER ${NAME} title)
help_of(main --help)
roff_block("${main}" main_roff)
set(page ".TH ${title} 1 \"\" \"kSealSign ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summaries_${NAME}}\n.SH DESCRIPTION\n${main_roff}")

# The commands: the lines "  NAME ..." below "Commands:" up to the first empty line.
string(REGEX MATCH "\nCommands:\n([^\n]+\n)+" listing "${main}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" commands "${listing}")
set(sections "")
foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    if(command STREQUAL "help")
        continue()
    endif()
    help_of(text help ${command})
    roff_block("${text}" block)
    string(APPEND sections ".SS ${command}\n${block}")
endforeach()
if(sections)
    string(APPEND page ".SH COMMANDS\n${sections}")
endif()
string(APPEND page ".SH SEE ALSO\n/usr/share/doc/kseal/README.md\n")
file(WRITE ${OUT} "${page}")
execute_process(COMMAND ${GZIP} -9nkf ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUT} failed")
endif()
file(REMOVE_RECURSE ${scratch})
