#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/model/receiver_model.h"

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace lumi::ui {

class Chip;
class DeviceGlyph;
class NetworkPill;
class PairingCard;
class PulseRing;
class SoftButton;

// A whole home screen for the receiver role: this device's glyph (with two pulse rings while it waits and
// advertises), then one block per phase (ready, pairing, connecting, streaming) and, while ready and on, a
// help text. `large` selects the full-screen sizes. Main thread.
class ReceiverHomeView : public QWidget {
    Q_OBJECT

  public:
    enum class Block { ready, pairing, connecting, streaming };

    // What the view shows for a state, as data.
    struct Look {
        double glyph = 0;      // the glyph's side
        double glyphArea = 0;  // the height of the area it sits in (the rings spill over it)
        double ring = 0;       // each ring's side, when shown
        double spacing = 0;    // between the glyph area, the block and the hint
        bool rings = false;
        Block block = Block::ready;
        QString host;   // pairing, connecting, streaming
        QString code;   // pairing
        QString title;  // ready: "Prêt à recevoir" / "En pause"; connecting; streaming
        double titleSize = 0;
        QString subtitle;                    // ready: this computer's name
        std::optional<QString> lastMessage;  // ready: why the last session ended
        bool hint = false;
        double hintSize = 0;
        bool operator==(const Look&) const = default;
    };
    static Look look(const ReceiverState& state, bool large);

    ReceiverHomeView(std::string family, QString hint, bool large, QWidget* parent = nullptr);
    ReceiverHomeView(const ReceiverModel& model, std::string family, QString hint, bool large,
                     QWidget* parent = nullptr);

    void set(const ReceiverState& state);
    const Look& current() const { return look_; }

  signals:
    // The pairing card's answer (true: allow), and "Arrêter" while streaming.
    void pairingAnswered(bool accept);
    void stopRequested();

  private:
    QWidget* buildReady();
    QWidget* buildConnecting();
    QWidget* buildStreaming();

    std::string family_;
    bool large_;
    Look look_;
    platform::Subscription subscription_;

    QWidget* glyphArea_;
    PulseRing* rings_[2];
    DeviceGlyph* glyph_;
    QStackedLayout* blocks_;
    QWidget* ready_;
    QLabel* readyTitle_;
    QLabel* readyName_;
    NetworkPill* pill_;
    QLabel* readyMessage_;
    PairingCard* pairing_;
    QWidget* connecting_;
    QLabel* connectingTitle_;
    QWidget* streaming_;
    QLabel* streamingTitle_;
    QLabel* hint_;
};

}  // namespace lumi::ui
