# besedka_utf8_program(target): on Windows, embeds the application manifest
# that makes UTF-8 the program's ANSI code page, so command-line arguments
# and paths keep their Cyrillic letters as they do on Linux. Elsewhere it
# does nothing.
function(besedka_utf8_program target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/utf8_manifest.rc)
  endif()
endfunction()
