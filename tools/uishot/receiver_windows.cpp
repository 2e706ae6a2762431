// "pairing", "home", "stats" and "hint": the receiver's screens over the preview receiver model. The two
// overlays are shown as the renderer places them over a picture (here a painted stand-in for the host's).
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "receiver/render/overlay_image.h"
#include "ui/receiver/crossing_hint_overlay.h"
#include "ui/receiver/pairing_card.h"
#include "ui/receiver/receiver_home_view.h"
#include "ui/receiver/stats_overlay.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

using Controller = receiver::ReceiverController;

// The state each screen shows when neither --demo nor a fixture says otherwise.
ui::ReceiverState sample(const Scene& scene) {
    // A copy, so the defaults filled in below stay in this screen and never reach the scene's
    // model.
    ui::ReceiverState state = scene.receiver.state().get();
    if (state.computerName.empty()) state.computerName = "atelier";
    // The network is replaced as a whole: a state that is not connected loses its own address and
    // link type too, and the screen shows Wi-Fi at 192.168.1.20.
    if (!state.network.isConnected) state.network = {true, core::LinkType::wifi, "192.168.1.20", 3};
    return state;
}

std::unique_ptr<QWidget> pairingWindow(Scene& scene) {
    auto page = std::make_unique<QWidget>();
    // Constructed on the page, the layout belongs to it and gives it the card's size plus margins:
    // 440 + 24 + 24 = 488 pixels wide.
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(24, 24, 24, 24);
    auto* card = new ui::PairingCard(page.get());
    ui::ReceiverState state = sample(scene);
    // get_if yields null unless the phase is Pairing, and then the sample name and code are used.
    // The pointer looks into the local state, so that has to stay in place while the card is
    // filled.
    if (const auto* asking = std::get_if<Controller::Pairing>(&state.phase))
        card->set(QString::fromStdString(asking->hostName), QString::fromStdString(asking->code));
    else
        card->set("MacBook Pro de Léa", "482913");
    card->setFixedWidth(440);
    column->addWidget(card);
    return page;
}

std::unique_ptr<QWidget> homeWindow(Scene& scene) {
    ui::ReceiverState state = sample(scene);
    // Demo and fixture states are shown as they are, even when they say the receiver is off; only
    // an otherwise empty scene is switched on here.
    if (!scene.demo && !scene.fixture) {
        state.isEnabled = true;
        state.advertising = true;
        state.fallbackPort = 52802;
    }
    // The no-break spaces keep each guillemet on the same line as the computer name when the
    // sentence wraps.
    auto view = std::make_unique<ui::ReceiverHomeView>(
        "macbook",
        "Sur l’autre ordinateur, ouvrez Lumitravex et choisissez «\u00a0" +
            QString::fromStdString(state.computerName) + "\u00a0».",
        false);
    view->set(state);
    view->setMinimumSize(520, 420);
    return view;
}

// A 1280 x 720 picture with one overlay where the renderer would blend it.
class OverPicture : public QWidget {
  public:
    explicit OverPicture(receiver::OverlayImage overlay, QString texts) : overlay_(std::move(overlay)) {
        setFixedSize(1280, 720);
        setAccessibleName(texts);
        // The overlay is only pixels here, with no label to read. This property makes
        // visibleTexts() take the accessible name set above as the drawn text.
        setProperty("drawsText", true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(70, 130, 200));
        sky.setColorAt(1, QColor(235, 240, 245));
        painter.fillRect(rect(), sky);
        painter.fillRect(QRect(80, 160, 520, 380), QColor(250, 250, 250));
        painter.fillRect(QRect(80, 160, 520, 28), QColor(210, 210, 215));
        // The placement is asked for at paint time from the current width, at scale 1 like the
        // overlays painted below, and drawImage stretches the pixels to the returned size.
        const receiver::CursorSprite at = overlay_.place(width(), 1);
        // This QImage wraps the overlay's buffer without copying it, so overlay_ must hold the
        // pixels until drawing ends. A row is width * 4 bytes: 300 pixels take 1200.
        const QImage image(overlay_.pixels->data(), overlay_.width, overlay_.height, overlay_.width * 4,
                           QImage::Format_ARGB32_Premultiplied);
        painter.drawImage(QRectF(at.x, at.y, at.drawWidth, at.drawHeight), image);
    }

  private:
    receiver::OverlayImage overlay_;
};

std::unique_ptr<QWidget> statsWindow(Scene& scene) {
    ui::ReceiverState state = sample(scene);
    // The switch, the figures and the link are set before lines() reads the state, because its
    // result is dereferenced at once. Figures already in the state are kept.
    state.showStatsOverlay = true;
    if (!state.stats) state.stats = receiver::ReceiverStats{59.6, 37.46, 3.24, "2560×1440", "HEVC", true};
    if (!state.activeLink) state.activeLink = core::LinkType::wifi;
    const auto lines = *ui::StatsOverlay::lines(state);
    return std::make_unique<OverPicture>(ui::StatsOverlay::paint(lines, 1),
                                         QStringList(lines.begin(), lines.end()).join("\n"));
}

std::unique_ptr<QWidget> hintWindow(Scene& scene) {
    ui::ReceiverState state = sample(scene);
    const QString text = state.crossingHint
                             ? QString::fromStdString(*state.crossingHint)
                             : QString(
                                   "Poussez le pointeur contre le bord droit de l’écran pour passer sur "
                                   "«\u00a0MacBook Pro de Léa\u00a0».");
    // The same string is painted and passed on as the accessible name, so the text listed for this
    // window matches its picture.
    return std::make_unique<OverPicture>(ui::CrossingHintOverlay::paint(text, 1), text);
}

// The && chain runs all four calls only because registerWindow() returns true; a false from one
// would leave the later names unregistered.
const bool receiverWindowsRegistered =
    registerWindow("pairing", pairingWindow) && registerWindow("home", homeWindow) &&
    registerWindow("stats", statsWindow) && registerWindow("hint", hintWindow);

}  // namespace
}  // namespace lumi::uishot
