#pragma once

#include <QString>

#include <exception>

namespace tovrin {

// The text of a caught failure, for a bar.
QString errorText(const std::exception_ptr& error);

}  // namespace tovrin
