/*
 * Draws a video frame as one textured rectangle that the fragment shader turns into RGB, then
 * blends the cursor and overlay sprites over it. make builds the two shader programs, the vertex
 * array and the textures once; paint then uploads the planes to texture units 0 to 2, draws the
 * rectangle and calls drawSprite for the units after them. The Gl struct holds the GL names
 * together with the sizes and pixel buffers last uploaded, so that unchanged storage and sprites
 * are reused. The context must be current for making, painting and destroying.
 */
#include "ui/video/gl_frame_painter.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "platform/log/log.h"

namespace lumi::ui {

namespace {

// No vertex buffer: the four strip vertices come from the vertex index, and texture row 0 lands on the
// rectangle's top edge.
constexpr const char* kVertex = R"(
uniform vec4 rect; // left, top, right, bottom in normalised device coordinates
out vec2 uv;
void main() {
    vec2 q = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(mix(rect.x, rect.z, q.x), mix(rect.y, rect.w, q.y), 0.0, 1.0);
    uv = q;
})";

// BT.709, video range. Chroma is one texture of Cb/Cr pairs (NV12), or Cb and Cr in two (I420).
constexpr const char* kVideoFragment = R"(
uniform sampler2D luma;
uniform sampler2D chroma;
uniform sampler2D chromaCr;
uniform bool planar;
in vec2 uv;
out vec4 colour;
void main() {
    float y = (texture(luma, uv).r - 16.0 / 255.0) * (255.0 / 219.0);
    vec2 pair = planar ? vec2(texture(chroma, uv).r, texture(chromaCr, uv).r) : texture(chroma, uv).rg;
    vec2 c = (pair - vec2(128.0 / 255.0)) * (255.0 / 224.0);
    vec3 rgb = vec3(y + 1.5748 * c.y, y - 0.1873 * c.x - 0.4681 * c.y, y + 1.8556 * c.x);
    colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
})";

// The sprite arrives as premultiplied B, G, R, A bytes.
constexpr const char* kSpriteFragment = R"(
uniform sampler2D sprite;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(sprite, uv).bgra; })";

}  // namespace

// Owns the GL objects and remembers what their textures hold. An index into textures is also the
// number of the texture unit it is bound to, so the two must stay in step.
struct GlFramePainter::Gl {
    // Null means that the destructor leaves the GL objects alone, which is how abandon works.
    QOpenGLExtraFunctions* f = nullptr;
    GLuint video = 0, sprite = 0, vao = 0;
    GLint videoRect = -1, videoPlanar = -1, spriteRect = -1, spriteSampler = -1;
    // luma, chroma (Cb/Cr pairs or Cb), Cr, then one per sprite: the cursor and the overlays.
    static constexpr int kFirstSprite = 3;
    static constexpr int kSprites = 1 + kMaxOverlays;
    static constexpr int kTextures = kFirstSprite + kSprites;
    GLuint textures[kTextures] = {};
    // Sizes of the storage last allocated; zeros match no valid frame and so force an allocation.
    int lumaSize[2] = {}, chromaSize[2] = {}, crSize[2] = {};
    bool chromaPlanar = false;
    int spriteSize[kSprites][2] = {};
    // Held, so that an address is not reused by other pixels while its texture still shows the old ones.
    std::shared_ptr<const std::vector<std::uint8_t>> spritePixels[kSprites];

    // Also runs when make gives up halfway. Texture names still 0 are ignored by glDeleteTextures,
    // and the other names are tested first.
    ~Gl() {
        if (!f) return;
        f->glDeleteTextures(kTextures, textures);
        if (vao) f->glDeleteVertexArrays(1, &vao);
        if (video) f->glDeleteProgram(video);
        if (sprite) f->glDeleteProgram(sprite);
    }

    // The header goes in front because GLSL wants the version directive before any other code.
    // Returns 0 on failure.
    GLuint compile(GLenum kind, const std::string& header, const char* body) {
        const std::string text = header + body;
        const char* source = text.c_str();
        GLuint shader = f->glCreateShader(kind);
        f->glShaderSource(shader, 1, &source, nullptr);
        f->glCompileShader(shader);
        using F = QOpenGLExtraFunctions;
        return built(shader, GL_COMPILE_STATUS, &F::glGetShaderiv, &F::glGetShaderInfoLog,
                     &F::glDeleteShader);
    }

    // The shader or program when its step succeeded; otherwise its log is written, it is deleted and the
    // answer is 0.
    template <class GetStatus, class GetLog, class Delete>
    GLuint built(GLuint object, GLenum step, GetStatus getStatus, GetLog getLog, Delete remove) {
        GLint ok = 0;
        (f->*getStatus)(object, step, &ok);
        if (ok) return object;
        char log[1024] = {};
        (f->*getLog)(object, sizeof log, nullptr, log);
        platform::Log::video().error("OpenGL pipeline: {}", log);
        (f->*remove)(object);
        return 0;
    }

    // Both shaders are compiled even if the first fails, so the log shows the errors of both.
    // Returns 0 when a shader or the link fails.
    GLuint link(const std::string& header, const char* fragment) {
        GLuint vs = compile(GL_VERTEX_SHADER, header, kVertex);
        GLuint fs = compile(GL_FRAGMENT_SHADER, header, fragment);
        GLuint program = 0;
        if (vs && fs) {
            program = f->glCreateProgram();
            f->glAttachShader(program, vs);
            f->glAttachShader(program, fs);
            f->glLinkProgram(program);
            using F = QOpenGLExtraFunctions;
            program = built(program, GL_LINK_STATUS, &F::glGetProgramiv, &F::glGetProgramInfoLog,
                            &F::glDeleteProgram);
        }
        // A linked program keeps what it needs; deleting an attached shader just marks it to go
        // with the program.
        if (vs) f->glDeleteShader(vs);
        if (fs) f->glDeleteShader(fs);
        return program;
    }

    // Uploads one plane or sprite and leaves its texture bound to the unit of the same index.
    // rowPixels counts pixels, not bytes, and may exceed w when rows are padded.
    void texture(int index, GLenum internal, GLenum format, int w, int h, int rowPixels, const void* data,
                 int (&size)[2]) {
        f->glActiveTexture(GL_TEXTURE0 + index);
        f->glBindTexture(GL_TEXTURE_2D, textures[index]);
        // With the default alignment of 4, one-byte rows of 1918 pixels would be read 1920 bytes
        // apart and the picture would slant.
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
        // Storage is allocated when the size changes and overwritten otherwise. The format is not
        // compared, so a caller that changes it must zero the size first.
        if (size[0] != w || size[1] != h) {
            f->glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
            size[0] = w;
            size[1] = h;
        } else {
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, data);
        }
        // The row length is state of the context, and a later upload of tightly packed rows would
        // be skewed by it.
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
};

std::unique_ptr<GlFramePainter> GlFramePainter::make(QOpenGLContext& context) {
    auto gl = std::make_unique<Gl>();
    // Set before the first link, because linking calls through it and the destructor needs it to
    // clean up after a failure.
    gl->f = context.extraFunctions();
    const std::string header =
        context.isOpenGLES() ? "#version 300 es\nprecision mediump float;\n" : "#version 330 core\n";
    gl->video = gl->link(header, kVideoFragment);
    gl->sprite = gl->link(header, kSpriteFragment);
    if (!gl->video || !gl->sprite) return nullptr;
    auto* f = gl->f;
    f->glGenVertexArrays(1, &gl->vao);
    f->glGenTextures(Gl::kTextures, gl->textures);
    // The default minifying filter expects mipmaps; without them these textures would count as
    // incomplete and not sample properly. Clamping keeps the opposite edge from bleeding in.
    for (GLuint t : gl->textures) {
        f->glBindTexture(GL_TEXTURE_2D, t);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // glUniform1i acts on the program in use. The video samplers keep units 0 to 2 for good, while
    // the sprite sampler is set for each sprite drawn.
    f->glUseProgram(gl->video);
    f->glUniform1i(f->glGetUniformLocation(gl->video, "luma"), 0);
    f->glUniform1i(f->glGetUniformLocation(gl->video, "chroma"), 1);
    f->glUniform1i(f->glGetUniformLocation(gl->video, "chromaCr"), 2);
    gl->videoPlanar = f->glGetUniformLocation(gl->video, "planar");
    gl->videoRect = f->glGetUniformLocation(gl->video, "rect");
    f->glUseProgram(gl->sprite);
    gl->spriteSampler = f->glGetUniformLocation(gl->sprite, "sprite");
    gl->spriteRect = f->glGetUniformLocation(gl->sprite, "rect");
    f->glUseProgram(0);
    return std::unique_ptr<GlFramePainter>(new GlFramePainter(std::move(gl)));
}

GlFramePainter::GlFramePainter(std::unique_ptr<Gl> gl) : gl_(std::move(gl)) {}
GlFramePainter::~GlFramePainter() = default;

// After this the painter may only be destroyed, since painting calls through the pointer cleared
// here.
void GlFramePainter::abandon() {
    gl_->f = nullptr;
}

// Relies on paint having set the sprite program, the vertex array and blending. index 0 is the
// cursor, 1 and up are overlays.
void GlFramePainter::drawSprite(int index, const receiver::CursorSprite& sprite, int dw, int dh) {
    // A buffer shorter than its stated size would be read past its end: 32 x 32 needs 4096 bytes.
    // Such a sprite is skipped and the rest of the frame still drawn.
    if (!sprite.pixels || sprite.width <= 0 || sprite.height <= 0 ||
        sprite.pixels->size() < static_cast<std::size_t>(sprite.width) * sprite.height * 4) {
        return;
    }
    auto* f = gl_->f;
    const int unit = Gl::kFirstSprite + index;
    // Buffers are compared by address, so a cursor that merely moves costs no upload. New pixels
    // must come in a new buffer; a change made in place would not show.
    if (gl_->spritePixels[index] != sprite.pixels) {
        gl_->texture(unit, GL_RGBA8, GL_RGBA, sprite.width, sprite.height, sprite.width,
                     sprite.pixels->data(), gl_->spriteSize[index]);
        gl_->spritePixels[index] = sprite.pixels;
    }
    f->glActiveTexture(GL_TEXTURE0 + unit);
    f->glBindTexture(GL_TEXTURE_2D, gl_->textures[unit]);
    f->glUniform1i(gl_->spriteSampler, unit);
    // From pixels with y downwards to -1..1 with y upwards. In a 1920 x 1080 target, x 480 gives
    // -0.5 and y 270 gives 0.5; a drawWidth of 96 puts the right edge at -0.4.
    const float left = static_cast<float>(2.0 * sprite.x / dw - 1);
    const float top = static_cast<float>(1 - 2.0 * sprite.y / dh);
    const float right = static_cast<float>(2.0 * (sprite.x + sprite.drawWidth) / dw - 1);
    const float bottom = static_cast<float>(1 - 2.0 * (sprite.y + sprite.drawHeight) / dh);
    f->glUniform4f(gl_->spriteRect, left, top, right, bottom);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

bool GlFramePainter::paint(const platform::PixelBuffer& frame, int dw, int dh,
                           const std::array<float, 4>& ndc, const receiver::CursorSprite* cursor,
                           std::span<const receiver::CursorSprite> overlays) {
    auto* f = gl_->f;
    f->glViewport(0, 0, dw, dh);
    f->glDisable(GL_BLEND);
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const int w = frame.width();
    const int h = frame.height();
    // Chroma covers whole 2x2 blocks; an odd last column or row reuses its neighbour's samples.
    const int cw = w / 2;
    const int ch = h / 2;
    // A width or height of 1 leaves no chroma sample, so the frame is refused; the target has
    // already been cleared to black.
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return false;
    gl_->texture(0, GL_R8, GL_RED, w, h, frame.planeStride(0), frame.planeData(0), gl_->lumaSize);
    const bool planar = frame.layout() == platform::PixelLayout::i420;
    // NV12 and I420 chroma have the same width and height, so the size check in texture would miss
    // the switch.
    if (planar != gl_->chromaPlanar) {
        // The chroma texture changes its format: allocate it anew.
        gl_->chromaSize[0] = gl_->chromaSize[1] = 0;
        gl_->chromaPlanar = planar;
    }
    if (planar) {
        gl_->texture(1, GL_R8, GL_RED, cw, ch, frame.planeStride(1), frame.planeData(1), gl_->chromaSize);
        gl_->texture(2, GL_R8, GL_RED, cw, ch, frame.planeStride(2), frame.planeData(2), gl_->crSize);
    } else {
        // The stride is in bytes and a Cb/Cr pair takes two: 1920 bytes are 960 pairs.
        gl_->texture(1, GL_RG8, GL_RG, cw, ch, frame.planeStride(1) / 2, frame.planeData(1), gl_->chromaSize);
    }
    f->glUseProgram(gl_->video);
    f->glUniform1i(gl_->videoPlanar, planar ? 1 : 0);
    f->glUniform4f(gl_->videoRect, ndc[0], ndc[1], ndc[2], ndc[3]);
    // A core profile draws nothing without a bound vertex array, even when no attribute is read.
    f->glBindVertexArray(gl_->vao);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    if (cursor || !overlays.empty()) {
        f->glEnable(GL_BLEND);
        // The sprite colour is already multiplied by its alpha: 0.25 at alpha 0.5 over 0.8 gives
        // 0.25 + 0.8 * 0.5 = 0.65.
        f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        f->glUseProgram(gl_->sprite);
        if (cursor) drawSprite(0, *cursor, dw, dh);
        // Overlays lie over the cursor and use units 4 and 5; those beyond kMaxOverlays are not
        // drawn.
        for (std::size_t i = 0; i < overlays.size() && i < kMaxOverlays; ++i)
            drawSprite(1 + static_cast<int>(i), overlays[i], dw, dh);
        f->glDisable(GL_BLEND);
    }
    f->glBindVertexArray(0);
    f->glUseProgram(0);
    return true;
}

}  // namespace lumi::ui
