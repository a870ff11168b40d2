# Writes a help2man include file with a section SUBCOMMANDS holding the --help text of every
# subcommand that `TOOL --help` lists, so that the manual page has the whole of the tool's help.
#
#   cmake -DTOOL=path/to/zorpkg -DOUTPUT=file -P subcommand-help.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "Subcommands:\n(  [a-z][^\n]*\n)+" listed "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listed}")

# Roff: a backslash is written \e, and a line must not start with a control character.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "[SUBCOMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${TOOL} ${name} --help OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${text}" text)
  roff_text("${text}" text)
  string(APPEND include ".SS ${name}\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${include}")
