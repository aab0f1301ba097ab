# Runs each program with --version, --help and -h, then once with every
# option its help text names, and fails when the version is not the
# project's, -h says other than --help, or a named option is one the
# program calls unknown. --version and --help run where no display can be
# reached, as on a server: the window must answer them without one.
#   cmake -DVERSION=0.1 -DPROGRAMS="path/besedka-kb;..." -P help_check.cmake
set(no_display ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME_WE)
  execute_process(COMMAND ${no_display} ${program} --version
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 10)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
    message(FATAL_ERROR "${name} --version said '${out}${err}' (status ${status})")
  endif()
  execute_process(COMMAND ${no_display} ${program} --help
                  OUTPUT_VARIABLE help ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 10)
  if(NOT status EQUAL 0 OR NOT help MATCHES "Options:")
    message(FATAL_ERROR "${name} --help failed (status ${status}): ${help}${err}")
  endif()
  execute_process(COMMAND ${no_display} ${program} -h
                  OUTPUT_VARIABLE short RESULT_VARIABLE status TIMEOUT 10)
  if(NOT status EQUAL 0 OR NOT short STREQUAL help)
    message(FATAL_ERROR "${name} -h is not --help (status ${status}): ${short}")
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
  # The window's only options are those two.
  if(name STREQUAL "besedka")
    set(options)
  endif()
  foreach(option IN LISTS options)
    execute_process(COMMAND ${program} ${prefix} ${option} , ${suffix}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
    if("${out}${err}" MATCHES "unknown[^\n]* ${option}( |\n|$)")
      message(FATAL_ERROR "${name} --help names ${option}, which it does not know: ${err}")
    endif()
  endforeach()
endforeach()
