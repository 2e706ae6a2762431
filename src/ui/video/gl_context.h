#pragma once

#include <QSurfaceFormat>
#include <string_view>

namespace lumi::ui {

// OpenGL 3.3 core (or OpenGL ES 3.0 where that is what the platform offers): what the video shaders need.
inline QSurfaceFormat videoSurfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (QSurfaceFormat::defaultFormat().renderableType() != QSurfaceFormat::OpenGLES) {
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapInterval(1);
    return format;
}

// Mesa's software rasterisers: with them a 1080p frame's upload and draw take longer than a frame's time.
inline bool isSoftwareRenderer(std::string_view glRenderer) {
    return glRenderer.find("llvmpipe") != std::string_view::npos ||
           glRenderer.find("softpipe") != std::string_view::npos;
}

}  // namespace lumi::ui
