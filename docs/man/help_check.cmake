# Runs each program with --version and --help, then once with every option
# its help text names, and fails when the version is not the project's or a
# named option is one the program calls unknown.
#   cmake -DVERSION=0.1 -DPROGRAMS="path/besedka-kb;..." -P help_check.cmake
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME_WE)
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
    message(FATAL_ERROR "${name} --version said '${out}' (status ${status})")
  endif()
  execute_process(COMMAND ${program} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT help MATCHES "Options:")
    message(FATAL_ERROR "${name} --help failed (status ${status}): ${help}")
  endif()
  string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
  list(REMOVE_DUPLICATES options)
  # besedka-kb's options belong to its commands. The value "," is one that
  # every option with a value refuses or leaves incomplete, and a bad
  # --listen after it keeps besedka-chatd from serving, so no run gets as
  # far as a server or a file.
  set(prefix)
  set(suffix)
  if(name STREQUAL "besedka-kb")
    set(prefix ask)
  elseif(name STREQUAL "besedka-chatd")
    set(suffix --listen ,)
  endif()
  list(REMOVE_ITEM options --help --version)
  foreach(option IN LISTS options)
    execute_process(COMMAND ${program} ${prefix} ${option} , ${suffix}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
    if("${out}${err}" MATCHES "unknown[^\n]* ${option}( |\n|$)")
      message(FATAL_ERROR "${name} --help names ${option}, which it does not know: ${err}")
    endif()
  endforeach()
endforeach()
