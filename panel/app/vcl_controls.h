#pragma once
// Control operations that behave as the VCL's do where Qt's differ.
class QComboBox;
class QSlider;

namespace kv::panel {

// The combo box's selected item index; -1 when nothing is selected or the text was typed.
int ItemIndex(const QComboBox* combo);
// Selects an item by index (-1: none, text emptied) without raising a change event.
void setItemIndex(QComboBox* combo, int index);
// Marks a typed text as "no selected item", keeping the text and the caret where they are.
void forgetSelectionKeepingText(QComboBox* combo);
// Sets a trackbar position without running its change handler (as start-up load needs).
void setPositionQuietly(QSlider* slider, int position);

}  // namespace kv::panel
