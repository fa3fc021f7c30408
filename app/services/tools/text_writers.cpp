#include "services/tools/text_writers.h"

namespace tovrin::TextWriters {

QByteArray plainText(const QString& text) { return text.toUtf8(); }

namespace {

// The text with & < > " ' / replaced by their character references.
QString escapeHtml(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#39;"); break;
      case '/': out += QLatin1String("&#47;"); break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

QByteArray htmlPage(const QString& fileName, const QString& text) {
  // The name goes in unescaped: the title element's text ends only at "</title", and a file
  // name cannot hold a "/".
  QString page = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>");
  page += fileName;
  page += QStringLiteral(
      "</title><style>body{font:16px/1.6 system-ui;max-width:900px;margin:40px auto;padding:20px;"
      "white-space:pre-wrap}</style>");
  page += escapeHtml(text);
  return page.toUtf8();
}

QByteArray rtfDocument(const QString& text) {
  QByteArray out("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\fs22 ");
  out.reserve(out.size() + text.size() + text.size() / 8 + 1);
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\n') {
      out += "\\par ";
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      // An \ansi document is read as Windows-1252: everything else goes as Unicode escapes,
      // one per UTF-16 unit (signed, as RTF wants), with "?" for readers without them.
      out += "\\u";
      out += QByteArray::number(static_cast<qint16>(u));
      out += '?';
    }
  }
  out += '}';
  return out;
}

}  // namespace tovrin::TextWriters
