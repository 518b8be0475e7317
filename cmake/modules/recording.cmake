# Recording: X11 screen facts, PulseAudio capture and devices, the FFmpeg MP4 writer.
pkg_check_modules(REC_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xfixes xdamage)
pkg_check_modules(REC_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(REC_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
target_link_libraries(vantorel_core PUBLIC PkgConfig::REC_X11 PkgConfig::REC_PULSE)
# FFmpeg and libyuv are loaded when a recording is first written or checked,
# never at start (cmake/lazy/media.txt).
target_include_directories(vantorel_core PUBLIC ${REC_FFMPEG_INCLUDE_DIRS})
target_compile_options(vantorel_core PUBLIC ${REC_FFMPEG_CFLAGS_OTHER})
# libyuv converts the screen's pixels for the encoder (Debian ships no .pc for it).
find_path(REC_LIBYUV_INCLUDE libyuv.h REQUIRED)
find_library(REC_LIBYUV yuv REQUIRED)
target_include_directories(vantorel_core PRIVATE ${REC_LIBYUV_INCLUDE})
set(_media_sonames)
foreach(_lib ${REC_FFMPEG_LINK_LIBRARIES} ${REC_LIBYUV})
  vantorel_soname(_so ${_lib})
  list(APPEND _media_sonames ${_so})
endforeach()
vantorel_lazy_library(media media_library ${_media_sonames})
