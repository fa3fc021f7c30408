#pragma once
// The passwords the user gave for documents while the program runs, so that everything that
// opens one of those documents (print, thumbnails, outline, export, lock, the tools) opens it as
// the reader did. In memory only: never stored, logged or written to a file, and overwritten
// when forgotten.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

class DocumentPasswords {
 public:
  // The password that opened the document at path; replaces one known before.
  static void remember(const QString& path, const QString& password);
  // Forgets the passwords of every document but those named.
  static void keepOnly(const QStringList& paths);
  static void forgetAll();
  static bool knows(const QString& path);
  // A copy of the password's UTF-8 bytes for one open; the caller overwrites it when done.
  static std::optional<QByteArray> secretFor(const QString& path);
};

}  // namespace tovrin
