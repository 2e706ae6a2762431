#pragma once

#include <QSurfaceFormat>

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

}  // namespace lumi::ui
