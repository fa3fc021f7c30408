#pragma once
// Writes PDFs made from existing PDFs in their compact form: objects gathered into compressed
// object streams, a cross-reference stream, objects nothing refers to dropped, and every
// stream's data kept byte for byte (nothing is decoded or encoded again). Every writer of a PDF
// made from existing PDFs goes through here.
//
//   QByteArray packed = co_await PdfPacker::pack(co_await document.savePdf());
//   Assembled merged = co_await PdfPacker::assemble({a, b}, {{0, 0}, {1, PageOf::kAllPages}});
//
// The work runs in an engine process, under its deadline and memory limit: the program parses
// none of these files. A file that ends that process fails the call as the engine's calls fail
// (PdfEngineError); PdfPackError is what qpdf could not read or the check found.

#include "services/engine/wire/pack_plan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace tovrin {

class PdfPackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace PdfPacker {

// The same document, packed. Bytes that cannot be read as a PDF come back as they are: they are
// the engine's own output, whole, and a larger file is better than none. An annotation's /Parent
// that names an object it does not belong to, as the engine's page copy leaves them, is dropped:
// the widget keeps its look, but is no field of the copy.
QCoro::Task<QByteArray> pack(QByteArray pdf);
// The same document, packed and protected as the document at `source` is (its encryption, the
// password the user gave for it and its permissions). Throws PdfPackError when that cannot be
// done: a copy of a protected file is never handed on unprotected.
QCoro::Task<QByteArray> packProtectedAs(QByteArray pdf, QString source);
// A new document of the given pages of the files, in that order (a page may come more than once,
// an index past a file's end is left out), packed. Each page keeps its own content, resources,
// size, rotation and annotations. Throws PdfPackError when a file cannot be read: the caller then
// copies through the engine.
QCoro::Task<Assembled> assemble(QStringList files, QList<PageOf> pages, Keep keep = {});
// Throws PdfPackError unless `pdf` reads as a PDF of exactly `expected` pages, each of them a
// page: a written file is checked before it is handed on. A copy protected as the document at
// `protectedLike` is read with the password the user gave for that one.
QCoro::Task<> checkPages(QByteArray pdf, int expected, QString protectedLike = {});
// The same check of a file already written, read where it lies (a print can be larger than a
// message may carry).
QCoro::Task<> checkPagesOfFile(QString path, int expected);

// The blocking forms, for work already off the GUI thread; packNow throws PdfPackError.
QByteArray packNow(const QByteArray& pdf);
Assembled assembleNow(const QStringList& files, const QList<PageOf>& pages, const Keep& keep = {});
void checkPagesNow(const QByteArray& pdf, int expected);

}  // namespace PdfPacker
}  // namespace tovrin
