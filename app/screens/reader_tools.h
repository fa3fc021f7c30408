#pragma once

class QWidget;

namespace tovrin {

struct ReaderRibbonActions;

// The reader's tool buttons open the tool workbench as a full page over the reader; the open
// document is not handed over.
void addWorkbenchActions(ReaderRibbonActions& actions, QWidget* reader);

}  // namespace tovrin
