#pragma once
// Finding a text on a page, on the engine's side: the page's characters become a stream that
// reads as a person reads the page (case and compatibility forms such as ligatures folded, any
// run of blanks and line breaks one space, a hyphen that ends a line optional), and each place
// where the searched text stands becomes a box per line it runs over.

#include "services/engine/wire/engine_values.h"
#include "services/engine/process/pdf_engine_text.h"

#include <QString>

#include <vector>

namespace tovrin::engine_detail {

// A page holds at most this many places: a one-letter search of a long page stays small.
inline constexpr int kMaxMatchesPerPage = 1000;

// The searched text as it is compared: folded like the page, blanks one space, trimmed.
QString foldForFind(const QString& text);

// Where the text stands among the characters, in their order, without overlaps. Only each
// character's unicode, box and generated flag are read. Nothing for a blank query.
QList<PageTextMatch> findInChars(const std::vector<RawChar>& chars, const QString& query);

}  // namespace tovrin::engine_detail
