# besedka_utf8_program(target): on Windows, embeds the application manifest
# that makes UTF-8 the program's ANSI code page (and lets it use long
# paths), so command-line arguments and paths keep their Cyrillic letters
# as they do on Linux, and adds the check that ends the program on a
# Windows too old for that manifest. Elsewhere it does nothing. MSVC's
# linker writes a manifest of its own, into which it merges ours; mingw
# takes ours as a resource.
function(besedka_utf8_program target)
  if(NOT WIN32)
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/platform/windows)
  target_sources(${target} PRIVATE ${dir}/code_page_check.cpp)
  if(MSVC)
    target_sources(${target} PRIVATE ${dir}/utf8.manifest)
  else()
    target_sources(${target} PRIVATE ${dir}/utf8_manifest.rc)
  endif()
endfunction()

# besedka_windows_program(target description): on Windows, gives the
# installed program a version resource and Besedka's icon, and its
# console set-up (platform/windows/console_utf8.h), besides what
# besedka_utf8_program gives. Elsewhere it does nothing.
function(besedka_windows_program target description)
  besedka_utf8_program(${target})
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/console_utf8.cpp)
  set(icon ${CMAKE_BINARY_DIR}/platform/besedka.ico)
  if(NOT TARGET besedka_icon)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(images ${PROJECT_SOURCE_DIR}/res/icon134_256.png ${PROJECT_SOURCE_DIR}/res/besedka.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/platform/windows/make_icon.py ${icon} ${images}
      DEPENDS ${images} ${PROJECT_SOURCE_DIR}/platform/windows/make_icon.py
      COMMENT "Making the programs' icon"
      VERBATIM)
    add_custom_target(besedka_icon DEPENDS ${icon})
  endif()
  set(BESEDKA_RC_NAME ${target})
  set(BESEDKA_RC_DESCRIPTION "${description}")
  set(BESEDKA_RC_ICON ${icon})
  # A version of two numbers ("0.1") has no patch number: 0 there.
  set(BESEDKA_RC_MINOR ${PROJECT_VERSION_MINOR})
  set(BESEDKA_RC_PATCH ${PROJECT_VERSION_PATCH})
  if(NOT BESEDKA_RC_PATCH)
    set(BESEDKA_RC_PATCH 0)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/platform/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/platform/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${icon})
  add_dependencies(${target} besedka_icon)
endfunction()
