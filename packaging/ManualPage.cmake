# Writes the admin command's manual page from its own help text, so that the
# page lists exactly the commands the program has.
#   cmake -DADMIN=PROGRAM -DVERSION=V -DOUTPUT=FILE -P ManualPage.cmake

# Text to roff: backslashes and minus signs escaped.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${ADMIN} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ADMIN} --help failed: ${status}")
endif()

set(page ".TH TESSALINE 1 \"\" \"Tessaline ${VERSION}\" \"User Commands\"
.SH NAME
tessaline \\- show and manage what the Tessaline enrolment agent keeps
.SH SYNOPSIS
.B tessaline
.I COMMAND
.RI [ ARGUMENTS ]
.SH DESCRIPTION
.B tessaline
shows and manages what the agent keeps for the current user and for the
whole machine (providers, key containers, certificate stores, trust
anchors), and installs the manifests through which the browsers start the
native messaging host.
.SH COMMANDS
")
# The help lists each command as "  USAGE" followed by "      SUMMARY".
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
foreach(line IN LISTS lines)
  if(line MATCHES "^      (.+)$")
    roff_escape("${CMAKE_MATCH_1}" summary)
    string(APPEND page "${summary}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    roff_escape("${CMAKE_MATCH_1}" usage)
    string(APPEND page ".TP\n.B ${usage}\n")
  endif()
endforeach()
string(APPEND page ".SH FILES
.TP
.I /var/lib/tessaline
the machine scope: the machine's certificate stores and registry
.TP
.I ~/.local/share/tessaline
the user scope: key containers, the user's certificate stores and registry
.SH EXIT STATUS
0 on success, 1 when the operation failed, 2 for bad arguments.
")
file(WRITE ${OUTPUT} "${page}")
