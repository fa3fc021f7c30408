#pragma once
// The widget font of an edit's text style, for fields that type into an edit. Apart from the
// edit painter, so that views which also use the theme's text style can include it.

#include "models/text_edit.h"

#include <QFont>

#include <optional>

namespace tovrin {

QFont editStyleFont(const TextEdit& edit, double scale, std::optional<double> fontSize = std::nullopt);

}  // namespace tovrin
