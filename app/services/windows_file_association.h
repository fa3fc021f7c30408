#pragma once
#include <QStringList>

#include <QCoro/QCoroTask>

#include "state/path_rules.h"

namespace tovrin {

class WindowsFileAssociation {
 public:
  // The PDF paths among the command-line arguments, in order, normalised; options ("-...")
  // and "file:" texts that name no file path are skipped. Existence is not tested and repeats
  // are kept. The style says whose path rules apply (the platform's at run time).
  static QStringList pdfsFromArgs(const QStringList& arguments,
                                  pathrules::PathStyle style = pathrules::kNativeStyle);

  // Registers the program for PDF files (run after the first frame of every start).
  static QCoro::Task<> registerAssociation();
};

}  // namespace tovrin
