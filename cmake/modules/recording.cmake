# Recording: X11 screen facts, PulseAudio capture and devices, the FFmpeg MP4 writer.
pkg_check_modules(REC_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xfixes)
pkg_check_modules(REC_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(REC_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
target_link_libraries(vantorel_core PUBLIC PkgConfig::REC_X11 PkgConfig::REC_PULSE PkgConfig::REC_FFMPEG)
