# Installs the build tree into a fresh prefix and checks what a desktop and systemd will read
# there. Run by ctest: cmake -DBUILD_DIR=... -DPREFIX=... -DWITH_WINDOWS=ON|OFF -P this file.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()

set(expected
  bin/tapdeck bin/tapdeck-remote
  share/applications/tapdeck.desktop
  share/icons/hicolor/scalable/apps/tapdeck.svg
  share/doc/tapdeck/README.md
  lib/systemd/user/tapdeck.service)
if(WITH_WINDOWS)
  list(APPEND expected share/tapdeck/translations/tapdeck_de.qm
    share/tapdeck/translations/tapdeck_en.qm)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(program tapdeck tapdeck-remote)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --help RESULT_VARIABLE result
    OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installed ${program} --help failed (${result}): ${errors}")
  endif()
endforeach()

# The unit starts the installed program, headless, with no input.
file(STRINGS "${PREFIX}/lib/systemd/user/tapdeck.service" unit ENCODING UTF-8)
foreach(line "ExecStart=${PREFIX}/bin/tapdeck --headless" "Restart=on-failure"
    "StandardInput=null")
  if(NOT line IN_LIST unit)
    message(FATAL_ERROR "tapdeck.service lacks the line: ${line}")
  endif()
endforeach()

set(entry "${PREFIX}/share/applications/tapdeck.desktop")
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR output MATCHES "error:")
    message(FATAL_ERROR "desktop-file-validate: ${output}")
  endif()
endif()
# Without the validator (and besides it), the keys that matter, read the way a desktop reads
# them: one group, key=value lines, the keys it needs.
# Read whole: the values' semicolons must not split CMake's list of lines.
file(READ "${entry}" content)
string(REPLACE ";" "<semicolon>" content "${content}")
string(REGEX REPLACE "\n$" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
list(GET lines 0 group)
if(NOT group STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "the desktop entry starts with '${group}', not [Desktop Entry]")
endif()
list(REMOVE_AT lines 0)
set(keys "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z0-9-]+(\\[[A-Za-z_@]+\\])?)=(.*)$")
    message(FATAL_ERROR "not a key=value line in the desktop entry: '${line}'")
  endif()
  set(key "${CMAKE_MATCH_1}")
  if(key IN_LIST keys)
    message(FATAL_ERROR "key twice in the desktop entry: ${key}")
  endif()
  list(APPEND keys "${key}")
  set("value_${key}" "${CMAKE_MATCH_3}")
endforeach()
foreach(pair "Type=Application" "Name=Tapdeck" "Exec=tapdeck" "Icon=tapdeck")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  if(NOT "${value_${key}}" STREQUAL "${value}")
    message(FATAL_ERROR "desktop entry: ${key} is '${value_${key}}', not '${value}'")
  endif()
endforeach()
foreach(key "Name[de]" "Comment" "Comment[de]" "Categories")
  if(NOT key IN_LIST keys)
    message(FATAL_ERROR "desktop entry: no ${key}")
  endif()
endforeach()
if(NOT "${value_Categories}" MATCHES "<semicolon>$")
  message(FATAL_ERROR "desktop entry: Categories must end with ';'")
endif()
