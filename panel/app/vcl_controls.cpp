/*
 * Combo box and slider setters that block the control's signals while changing it, so no change
 * handler runs for a change the program makes itself.
 */
#include "panel/app/vcl_controls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

namespace kv::panel {

int ItemIndex(const QComboBox* combo) {
    return combo->currentIndex();
}

void setItemIndex(QComboBox* combo, int index) {
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
    // A -1 index also empties the text, so nothing is left showing while no item is selected.
    if (index < 0) combo->setEditText(QString());
}

void forgetSelectionKeepingText(QComboBox* combo) {
    if (combo->currentIndex() < 0) return;
    const QSignalBlocker quiet(combo);
    QLineEdit* edit = combo->lineEdit();
    // Text and caret are read before the index is dropped and put back after it, since dropping
    // the index may replace the edit text.
    const QString text = combo->currentText();
    const int caret = edit ? edit->cursorPosition() : 0;
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
    if (edit) edit->setCursorPosition(caret);
}

void setPositionQuietly(QSlider* slider, int position) {
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

}  // namespace kv::panel
