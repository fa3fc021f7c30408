/*
 * Turns a caught failure into text for display: the exception's what(), else a fixed sentence.
 */
#include "services/system/error_text.h"

namespace tovrin {

QString errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  // Reached for a null pointer or a thrown non-std::exception value.
  return QStringLiteral("The failure gave no reason.");
}

}  // namespace tovrin
