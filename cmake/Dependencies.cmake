find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tapdeck_asio INTERFACE)
target_include_directories(tapdeck_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tapdeck_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tapdeck_asio INTERFACE Threads::Threads)

# A desktop technology's libraries, switched on its own: tapdeck_technology(NAME SWITCH DOC
# MODULES ...) reads the cache switch (AUTO builds it when every pkg-config module is found, ON
# requires them, OFF leaves it out), makes each module PkgConfig::<NAME>_<MODULE>, and sets
# TAPDECK_HAVE_<NAME> and TAPDECK_<NAME>_LIBRARIES. Extra libraries found otherwise join through
# TAPDECK_<NAME>_EXTRA (targets) and TAPDECK_<NAME>_MISSING (names).
function(tapdeck_technology name switch doc)
  set(${switch} AUTO CACHE STRING "${doc}: AUTO (when its libraries are found), ON or OFF")
  set_property(CACHE ${switch} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${switch}}" choice)
  set(have OFF)
  set(libraries "")
  if(choice STREQUAL "AUTO" OR ${switch})
    set(missing ${TAPDECK_${name}_MISSING})
    foreach(module IN LISTS ARGN)
      string(MAKE_C_IDENTIFIER "${name}_${module}" prefix)
      string(TOUPPER "${prefix}" prefix)
      pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
      if(${prefix}_FOUND)
        list(APPEND libraries PkgConfig::${prefix})
      else()
        list(APPEND missing ${module})
      endif()
    endforeach()
    list(APPEND libraries ${TAPDECK_${name}_EXTRA})
    list(JOIN missing ", " missing)
    if(NOT missing)
      set(have ON)
    elseif(choice STREQUAL "AUTO")
      message(STATUS "${doc} left out: missing ${missing} (scripts/bootstrap installs them)")
    else()
      message(FATAL_ERROR "${switch}=${${switch}}, but ${missing} not found "
                          "(scripts/bootstrap installs them)")
    endif()
  endif()
  set(TAPDECK_HAVE_${name} ${have} PARENT_SCOPE)
  set(TAPDECK_${name}_LIBRARIES ${libraries} PARENT_SCOPE)
endfunction()

# The screen capture's pixel conversion (platform/video), which X11 capture needs; Debian's
# libyuv has no pkg-config module.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
set(TAPDECK_HAVE_LIBYUV OFF)
set(TAPDECK_X11_EXTRA "")
set(TAPDECK_X11_MISSING "")
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY)
  set(TAPDECK_HAVE_LIBYUV ON)
  add_library(tapdeck_libyuv INTERFACE)
  target_include_directories(tapdeck_libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(tapdeck_libyuv INTERFACE ${LIBYUV_LIBRARY})
else()
  set(TAPDECK_X11_MISSING libyuv)
endif()

# X11: input, capture, cursor, window list, gestures, DPMS (platform/x11).
tapdeck_technology(X11 TAPDECK_X11 "the X11 display parts"
  xcb xcb-xtest xcb-randr xcb-xkb xcb-dpms xcb-shm xcb-damage xcb-xfixes xkbcommon xkbcommon-x11)
# The freedesktop services: desktop entries, icons, launching, autostart, logind (platform/freedesktop).
tapdeck_technology(FREEDESKTOP TAPDECK_FREEDESKTOP "the freedesktop services (GIO)"
  gio-2.0 gio-unix-2.0 gdk-pixbuf-2.0)
# DNS-SD publishing and browsing (platform/avahi); tapdeck-remote browses with it too.
tapdeck_technology(AVAHI TAPDECK_AVAHI "DNS-SD through Avahi" avahi-client)
# The key translator's keymap logic (platform/xkb) needs only xkbcommon; X11 brings it.
set(TAPDECK_HAVE_XKB ${TAPDECK_HAVE_X11})
set(TAPDECK_HAVE_VIDEO ${TAPDECK_HAVE_X11})
# The linux platform assembles whatever of these the build has; with none of them, only the
# fake backend exists and `--platform linux` says so.
if(TAPDECK_HAVE_X11 OR TAPDECK_HAVE_FREEDESKTOP OR TAPDECK_HAVE_AVAHI)
  set(TAPDECK_HAVE_LINUX_DESKTOP ON)
else()
  set(TAPDECK_HAVE_LINUX_DESKTOP OFF)
endif()

# The screen's libraries, each optional on its own. H.264 through libavcodec serves any backend.
pkg_check_modules(AVCODEC QUIET IMPORTED_TARGET libavcodec libavutil)
set(TAPDECK_HAVE_AVCODEC ${AVCODEC_FOUND})
if(NOT TAPDECK_HAVE_AVCODEC)
  message(STATUS "H.264 encoder left out: missing libavcodec, libavutil (scripts/bootstrap installs them)")
endif()
# The windows (tray icon, menu, welcome window, pairing alert) need Qt 6 Widgets and Svg, and
# its translation tools; without them `tapdeck` runs only headless.
set(TAPDECK_WINDOWS AUTO CACHE STRING "Build the Qt windows: AUTO (when Qt 6 is found), ON or OFF")
set_property(CACHE TAPDECK_WINDOWS PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${TAPDECK_WINDOWS}" tapdeck_windows_choice)
set(TAPDECK_HAVE_WINDOWS OFF)
if(tapdeck_windows_choice STREQUAL "AUTO" OR TAPDECK_WINDOWS)
  find_package(Qt6 6.2 QUIET COMPONENTS Widgets Svg LinguistTools)
  if(Qt6Widgets_FOUND AND Qt6Svg_FOUND AND Qt6LinguistTools_FOUND)
    set(TAPDECK_HAVE_WINDOWS ON)
  elseif(tapdeck_windows_choice STREQUAL "AUTO")
    message(STATUS "windows left out: Qt 6 Widgets, Svg or LinguistTools not found (scripts/bootstrap installs them)")
  else()
    message(FATAL_ERROR "TAPDECK_WINDOWS=${TAPDECK_WINDOWS}, but Qt 6 Widgets, Svg and LinguistTools are not all found")
  endif()
endif()

if(TAPDECK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TAPDECK_BUILD_BENCH AND NOT TAPDECK_SANITIZE)
  find_package(benchmark REQUIRED)
endif()
