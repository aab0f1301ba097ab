# Runs remarks through `besedka-kb ask --lines`, as chat lines addressed to
# the bot by «Василиса», and compares the replies with those written next to
# them, so that an edit of the knowledge base that breaks a
# tie, a stop word or a context word shows up at once.
#
# Called as: cmake -DTOOL=besedka-kb -DKB=Вертун.zn -DCASES=answers_check.txt
#                  -DWORK=<scratch folder> [-DEMULATOR=wine] -P answers_check.cmake
# EMULATOR, when given, runs TOOL (a cross-built program).
#
# CASES holds lines "remark => expected reply" (nothing after the arrow: no
# reply); a line "---" starts a new conversation, lines starting with "#" and
# blank lines are skipped. The replies have their macros expanded, so a case
# must not depend on the clock.
# The file must hold no semicolons: CMake would take them for list separators.

foreach(var TOOL KB CASES WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "answers_check.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(STRINGS "${CASES}" lines ENCODING UTF-8)
file(MAKE_DIRECTORY "${WORK}")

set(failures "")
set(checked 0)
set(remarks "")
set(expected "")

# Runs the conversation gathered so far and compares it answer by answer.
function(run_conversation)
  list(LENGTH remarks count)
  if(count EQUAL 0)
    return()
  endif()
  set(input "")
  foreach(remark IN LISTS remarks)
    string(APPEND input "(12:34:56) [Василиса] bot: ${remark}\n")
  endforeach()
  file(WRITE "${WORK}/remarks.txt" "${input}")
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ask --lines --login bot --answer-all on "${KB}"
                  INPUT_FILE "${WORK}/remarks.txt"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(failures "${failures}\n  ask exited with ${rc}: ${err}" PARENT_SCOPE)
    return()
  endif()
  # One output line per chat line, an empty one where nothing is sent. Each
  # line gets a leading bar, since a CMake list cannot hold one empty item.
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";|" got "|${out}")
  math(EXPR last "${count} - 1")
  set(local "")
  foreach(i RANGE ${last})
    list(GET remarks ${i} remark)
    list(GET expected ${i} want)
    list(LENGTH got gotCount)
    if(i LESS gotCount)
      list(GET got ${i} have)
      string(SUBSTRING "${have}" 1 -1 have)
    else()
      set(have "<no output>")
    endif()
    if(want STREQUAL "-")
      set(want "")
    endif()
    if(NOT have STREQUAL want)
      set(local "${local}\n  «${remark}»: expected «${want}», got «${have}»")
    endif()
  endforeach()
  set(failures "${failures}${local}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line STREQUAL "---")
    run_conversation()
    set(remarks "")
    set(expected "")
    continue()
  endif()
  if(NOT line MATCHES "^(.*) =>( (.*))?$")
    message(FATAL_ERROR "answers_check.cmake: cannot read the line «${line}»")
  endif()
  list(APPEND remarks "${CMAKE_MATCH_1}")
  if(CMAKE_MATCH_3 STREQUAL "")
    # A list item may not be empty here, so "-" stands for "no answer".
    list(APPEND expected "-")
  else()
    list(APPEND expected "${CMAKE_MATCH_3}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
run_conversation()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "answers differ:${failures}")
endif()
message(STATUS "${checked} answers as expected")
