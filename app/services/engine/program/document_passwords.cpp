/*
 * Keeps remembered passwords in one process-wide list guarded by a mutex, and matches entries by
 * absolute path compared under the platform's path rules. Each stored secret is a private copy of
 * the UTF-8 bytes that is zeroed before it is dropped. secretFor hands out a fresh copy each time,
 * so no caller shares the stored buffer.
 */
#include "services/engine/program/document_passwords.h"

#include "state/path_rules.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace tovrin {
namespace {

struct Known {
  QString path;
  QByteArray secret;  // never shared: copies handed out are deep
};

QList<Known>& known() {
  static QList<Known> list;
  return list;
}

// The copies are read off the GUI thread.
QMutex& lock() {
  static QMutex mutex;
  return mutex;
}

// The same document by whatever road its path came: relative or absolute, with or without "..".
QString wholePath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

bool same(const QString& a, const QString& b) { return pathrules::samePathNative(wholePath(a), wholePath(b)); }

// Zeroes the bytes only when this array alone holds them, because data() on a shared array would
// first make a copy and zero that instead; the volatile pointer keeps the writes from being
// dropped.
void wipe(QByteArray& secret) {
  if (!secret.isEmpty() && secret.isDetached()) {
    volatile char* p = secret.data();
    for (qsizetype i = 0; i < secret.size(); ++i) p[i] = 0;
  }
  secret = QByteArray();
}

void forgetAt(qsizetype i) {
  wipe(known()[i].secret);
  known().removeAt(i);
}

}  // namespace

void DocumentPasswords::remember(const QString& path, const QString& password) {
  const QMutexLocker locked(&lock());
  QList<Known>& list = known();
  // Walks backwards so that removeAt does not shift entries not yet looked at; an older entry
  // under another spelling of the same path goes too.
  for (qsizetype i = list.size() - 1; i >= 0; --i)
    if (same(list[i].path, path)) forgetAt(i);
  QByteArray utf8 = password.toUtf8();
  // A deep copy, so the stored secret shares nothing with utf8, which is zeroed next.
  list.append(Known{path, QByteArray(utf8.constData(), utf8.size())});
  wipe(utf8);
}

void DocumentPasswords::keepOnly(const QStringList& paths) {
  const QMutexLocker locked(&lock());
  QList<Known>& list = known();
  for (qsizetype i = list.size() - 1; i >= 0; --i) {
    const bool kept = std::any_of(paths.cbegin(), paths.cend(), [&](const QString& p) { return same(p, list[i].path); });
    if (!kept) forgetAt(i);
  }
}

void DocumentPasswords::forgetAll() { keepOnly({}); }

bool DocumentPasswords::knows(const QString& path) {
  const QMutexLocker locked(&lock());
  const QList<Known>& list = known();
  return std::any_of(list.cbegin(), list.cend(), [&](const Known& k) { return same(k.path, path); });
}

std::optional<QByteArray> DocumentPasswords::secretFor(const QString& path) {
  const QMutexLocker locked(&lock());
  for (const Known& k : known())
    if (same(k.path, path)) return QByteArray(k.secret.constData(), k.secret.size());
  return std::nullopt;
}

}  // namespace tovrin
