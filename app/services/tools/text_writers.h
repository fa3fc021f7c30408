#pragma once
// The three text files of the conversion screen, built from a text dump. Each returns the whole
// file as UTF-8 bytes without a byte-order mark.
#include <QByteArray>
#include <QString>

namespace tovrin::TextWriters {

// The text as it is.
QByteArray plainText(const QString& text);

// A bare web page: the file name as its title, the text escaped and kept in its lines by the
// page's pre-wrap style.
QByteArray htmlPage(const QString& fileName, const QString& text);

// A one-font RTF document holding the text, one paragraph mark per line feed.
QByteArray rtfDocument(const QString& text);

}  // namespace tovrin::TextWriters
