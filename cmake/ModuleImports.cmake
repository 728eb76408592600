# Writes the linker's dynamic list of the symbols a module leaves to the program that loads it:
#   cmake -DNM=nm -DMODULE=module.so -DLIST=imports.list -P ModuleImports.cmake
# The program exports these and no others, so that the rest of its symbols cost its start nothing.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols that ${MODULE} imports")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "{\n")
foreach(line ${lines})
  # "NAME U" or "NAME@VERSION U": a library's versioned symbol is the library's, not the program's.
  if(line MATCHES "^([^ @]+) U")
    string(APPEND text "  \"${CMAKE_MATCH_1}\";\n")
  endif()
endforeach()
string(APPEND text "};\n")
file(WRITE ${LIST}.new "${text}")
file(COPY_FILE ${LIST}.new ${LIST} ONLY_IF_DIFFERENT)
file(REMOVE ${LIST}.new)
