# besedka_qt_syntax_check(): in a build without the window (the cross build
# for Windows, where no Qt for the target is at hand), still compiles the
# window's and the dialogs' sources for the target with -fsyntax-only,
# against the build machine's own Qt 6 headers: Qt's headers pick their
# branches for the target system from the compiler, so the window's code
# meets the target's system headers and Qt's target-specific declarations.
# Nothing is linked and moc does not run; the check is left out (with a
# message) where no such headers are found or the compiler is not GCC-like.
set(BESEDKA_QT_SYNTAX_HEADERS "" CACHE PATH
    "Qt 6 headers for the window's syntax check when the window itself is not built")

function(besedka_qt_syntax_check)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(qt ${BESEDKA_QT_SYNTAX_HEADERS})
  if(NOT qt)
    # Debian's and Ubuntu's multiarch place, then the plain one.
    foreach(candidate /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6)
      if(EXISTS ${candidate}/QtWidgets/QWidget)
        set(qt ${candidate})
        break()
      endif()
    endforeach()
  endif()
  if(NOT qt OR NOT EXISTS ${qt}/QtWidgets/QWidget)
    message(STATUS "No Qt 6 headers found: the window's syntax check is left out "
                   "(set BESEDKA_QT_SYNTAX_HEADERS)")
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/window/qt/*.cpp
       ${PROJECT_SOURCE_DIR}/qt/*.cpp
       ${PROJECT_SOURCE_DIR}/server/qt/*.cpp)
  set(flags -std=c++20 -fsyntax-only -Wall -Wextra -I${PROJECT_SOURCE_DIR})
  foreach(module "" QtCore QtGui QtWidgets)
    list(APPEND flags -isystem ${qt}/${module})
  endforeach()
  set(stamps "")
  foreach(source ${sources})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${name} id)
    set(stamp ${CMAKE_BINARY_DIR}/qt_syntax/${id}.stamp)
    set(depfile_args "")
    if(CMAKE_GENERATOR MATCHES "Ninja")
      set(depfile_args DEPFILE ${stamp}.d)
      set(deps -MD -MF ${stamp}.d -MT ${stamp})
    else()
      set(deps "")
    endif()
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${deps} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source}
      ${depfile_args}
      COMMENT "Checking ${name} for ${CMAKE_SYSTEM_NAME}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/qt_syntax)
  add_custom_target(besedka_qt_syntax ALL DEPENDS ${stamps})
endfunction()
