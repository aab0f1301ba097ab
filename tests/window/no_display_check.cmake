# Runs the real window program where no display can be reached (no DISPLAY,
# no WAYLAND_DISPLAY, no QT_QPA_PLATFORM; then a DISPLAY nothing answers)
# and requires one line on stderr saying so, nothing on stdout and status 1
# (not Qt's abort). Then under the offscreen platform, which must still
# start the window: the program is still running when it is stopped.
#   cmake -DPROGRAM=path/besedka -DHOME_DIR=dir -P no_display_check.cmake
# The environment is set here rather than through "cmake -E env", which
# would report a program killed by a signal as status 1.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
set(ENV{HOME} ${HOME_DIR})
# A display number no X server on this machine uses: its socket is absent.
set(display :4711)
if(EXISTS /tmp/.X11-unix/X4711)
  message(FATAL_ERROR "an X server answers on ${display}: pick another number")
endif()
foreach(case "no display" "${display}")
  if(case STREQUAL "no display")
    set(want "no display can be reached \\(DISPLAY unset, WAYLAND_DISPLAY unset\\)")
  else()
    set(ENV{DISPLAY} ${case})
    set(want "no display can be reached \\(DISPLAY=${case}, WAYLAND_DISPLAY unset\\)")
  endif()
  execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 20)
  if(NOT status EQUAL 1 OR NOT out STREQUAL ""
     OR NOT err MATCHES "^besedka: cannot open the window: ${want}; [^\n]*\n$")
    message(FATAL_ERROR "besedka with ${case}: status ${status}, stdout '${out}', stderr '${err}'")
  endif()
endforeach()
unset(ENV{DISPLAY})
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${PROGRAM}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 3)
if(NOT status MATCHES "timeout")
  message(FATAL_ERROR "besedka under offscreen ended (status ${status}): ${out}${err}")
endif()
