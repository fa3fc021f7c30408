#pragma once
// The one list that every drop-down of the app opens: the theme's surface, a hairline frame,
// rounded rows and the accent behind the highlighted entry with white text on it. A box with a
// style sheet of its own would otherwise hand its list a look that ignores the theme.
class QComboBox;

namespace tovrin {

// Gives the box's list the shared look of the current theme each time the user opens it.
void useDropDownList(QComboBox* box);

}  // namespace tovrin
