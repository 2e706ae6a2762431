#pragma once

#include <QWidget>
#include <map>

#include "platform/queue/published.h"
#include "ui/model/host_model.h"

class QButtonGroup;
class QLabel;
class QAbstractButton;

namespace lumi::ui {

// The quality profile for every stream, as four segments, with a caption that explains the choice or,
// in automatic mode, tells what it gave for the live streams. Main thread.
class QualityBar : public QWidget {
    Q_OBJECT

  public:
    explicit QualityBar(HostModel& model, QWidget* parent = nullptr);
    QAbstractButton* segment(core::QualityProfile profile) const;
    QString caption() const;

  private:
    void apply(const HostState& state);

    HostModel& model_;
    QButtonGroup* group_;
    std::map<core::QualityProfile, QAbstractButton*> segments_;
    QLabel* caption_;
    platform::Subscription subscription_;
};

}  // namespace lumi::ui
