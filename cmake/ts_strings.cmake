# The translations of a Qt Linguist file as Windows string tables: run as
#   cmake -DTS=<file.ts> -DRC=<out.rc> -DIDS=<out.inc> -P ts_strings.cmake
# RC gets one STRINGTABLE per language the file holds (LANGUAGE tagged, UTF-8
# under code page 65001), each finished translation under an id from 20000
# up; IDS gets the table the Windows catalog finds those ids by: one
# {"context", "source", id} row per message, as C++. Unfinished and vanished
# messages are left out: the program shows their English source.
cmake_minimum_required(VERSION 3.25)

file(READ "${TS}" text)
string(REGEX MATCH "<TS [^>]*language=\"([^\"]+)\"" _ "${text}")
set(language "${CMAKE_MATCH_1}")
if(language STREQUAL "zh_CN")
  set(rc_language "LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED")
else()
  message(FATAL_ERROR "${TS}: no Windows language for '${language}'")
endif()

# XML's five entities and numeric references lupdate writes.
function(unescape in out)
  set(s "${in}")
  string(REPLACE "&lt;" "<" s "${s}")
  string(REPLACE "&gt;" ">" s "${s}")
  string(REPLACE "&quot;" "\"" s "${s}")
  string(REPLACE "&apos;" "'" s "${s}")
  string(REPLACE "&amp;" "&" s "${s}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

# The next <tag>...</tag> of the text in `rest_var`: its body (from its
# opening tag) in `out`, the text after it left in `rest_var`; `out` is
# "NONE" when there is no more.
function(next_block tag rest_var out)
  string(FIND "${${rest_var}}" "<${tag}" at)
  if(at EQUAL -1)
    set(${out} "NONE" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${${rest_var}}" ${at} -1 rest)
  string(FIND "${rest}" "</${tag}>" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  set(${out} "${block}" PARENT_SCOPE)
  set(${rest_var} "${rest}" PARENT_SCOPE)
endfunction()

# The text inside the first <tag ...>...</tag> of `block` in `out` ("" none),
# its opening tag in `out`_head.
function(inner tag block out)
  next_block(${tag} block found)
  if(found STREQUAL "NONE")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(FIND "${found}" ">" gt)
  math(EXPR from "${gt} + 1")
  string(SUBSTRING "${found}" 0 ${from} head)
  string(SUBSTRING "${found}" ${from} -1 value)
  set(${out} "${value}" PARENT_SCOPE)
  set(${out}_head "${head}" PARENT_SCOPE)
endfunction()

set(rc "// Made from ${TS} by cmake/ts_strings.cmake: do not edit.\n#pragma code_page(65001)\n#include <winresrc.h>\n\nLANGUAGE ${rc_language}\nSTRINGTABLE\nBEGIN\n")
set(ids "// Made from ${TS} by cmake/ts_strings.cmake: do not edit.\n")
set(id 20000)
set(rest "${text}")
# Each message in order; a context's name comes before its messages.
while(TRUE)
  string(FIND "${rest}" "<context>" context_at)
  string(FIND "${rest}" "<message" message_at)
  if(message_at EQUAL -1)
    break()
  endif()
  if(NOT context_at EQUAL -1 AND context_at LESS message_at)
    next_block(name rest name)
    string(REGEX REPLACE "^<name>" "" name "${name}")
    unescape("${name}" name)
    continue()
  endif()
  next_block(message rest message)
  inner(source "${message}" source)
  inner(translation "${message}" translation)
  if(translation_head MATCHES "type=\"(unfinished|vanished|obsolete)\"" OR translation STREQUAL "")
    continue()
  endif()
  unescape("${source}" source)
  unescape("${translation}" translation)
  # An .rc string doubles its quotes and writes a backslash as two.
  string(REPLACE "\\" "\\\\" rc_text "${translation}")
  string(REPLACE "\"" "\"\"" rc_text "${rc_text}")
  string(APPEND rc "  ${id} \"${rc_text}\"\n")
  string(REPLACE "\\" "\\\\" c_source "${source}")
  string(REPLACE "\"" "\\\"" c_source "${c_source}")
  string(REPLACE "\\" "\\\\" c_name "${name}")
  string(REPLACE "\"" "\\\"" c_name "${c_name}")
  string(APPEND ids "{\"${c_name}\", \"${c_source}\", ${id}},\n")
  math(EXPR id "${id} + 1")
endwhile()
string(APPEND rc "END\n")
file(WRITE "${RC}.new" "${rc}")
file(WRITE "${IDS}.new" "${ids}")
file(COPY_FILE "${RC}.new" "${RC}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${IDS}.new" "${IDS}" ONLY_IF_DIFFERENT)
file(REMOVE "${RC}.new" "${IDS}.new")
