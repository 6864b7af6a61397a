#pragma once

// Screen readers on Linux hear a combo box by its current item: Qt names it after
// its value there and leaves the label to a relation that not every reader follows.
// Once installed, a combo box given an accessible name is heard by that name, with
// the current item as its value.
namespace AccessibleComboBox {

// Installs the accessibility factory, once per process.
void install();

} // namespace AccessibleComboBox
