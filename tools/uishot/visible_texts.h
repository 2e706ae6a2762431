#pragma once

#include <QStringList>
#include <QWidget>

namespace lumi::uishot {

// Every text a person sees in the window, in widget order: labels, button and tab titles, field texts,
// the current entry of a combo box, texts that custom widgets paint (they name them in their accessible
// name and set the property "drawsText"), then placeholders and tooltips, marked "placeholder: " and
// "tooltip: ". Hidden widgets are skipped.
QStringList visibleTexts(const QWidget& window);

}  // namespace lumi::uishot
