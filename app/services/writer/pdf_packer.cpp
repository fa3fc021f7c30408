/*
 * Sends packing, assembling and page-check jobs for PDFs to a pool of engine processes and turns
 * their answers into bytes or exceptions. Each job carries an operation, either PDF bytes or open
 * file handles, and one password entry per source file, in the same order as the files. The
 * coroutine forms wait for PdfEngine::initialize before handing the job to engine_pool::pack; the
 * "Now" forms call PdfEngine::startEarly and block on the future. A refusal comes back as text in
 * PackResult::error, and throwIfRefused raises it as PdfPackError everywhere except pack(), which
 * falls back to its input.
 */
#include "services/writer/pdf_packer.h"

#include "services/engine/program/document_passwords.h"
#include "services/engine/program/engine_pool.h"
#include "services/engine/wire/engine_wire.h"
#include "services/engine/program/pdf_engine.h"
#include "state/regular_file.h"

#include <QFuture>

#include <QCoro/QCoroFuture>

#include <memory>
#include <utility>
#include <vector>

namespace tovrin::PdfPacker {
namespace {

using engine_wire::PackJob;
using engine_wire::PackOp;
using engine_wire::PackResult;
using Files = std::vector<std::shared_ptr<RegularFile>>;

// One handle a file, and a message carries a bounded number of them; a copy from more files
// than that goes through the engine's own copy instead.
constexpr qsizetype kMaxFiles = 60;

// The job together with the handles it refers to; the handles stay owned here until they are moved
// into the engine call.
struct Prepared {
  PackJob job;
  Files files;
};

// The files are opened here, as the engine's documents are: the engine process opens none by
// its path. A named pipe or a device is refused before anything is read.
Prepared assembleJob(const QStringList& paths, const QList<PageOf>& pages, const Keep& keep) {
  // Checked before any file is opened, so 61 paths fail at once with nothing opened.
  if (paths.size() > kMaxFiles) throw PdfPackError("Too many files to copy from at once.");
  Prepared prepared;
  prepared.job.op = PackOp::assemble;
  for (const QString& path : paths) {
    QString reason;
    // A file that cannot be opened throws with RegularFile's reason; handles already opened are
    // released as `prepared` unwinds.
    std::unique_ptr<RegularFile> file = RegularFile::open(path, &reason);
    if (!file) throw PdfPackError(reason.toStdString());
    prepared.files.push_back(std::move(file));
    // A document the user gave a password for reads with it, as the engine reads it.
    prepared.job.passwords.append(DocumentPasswords::secretFor(path));
  }
  prepared.job.pages = pages;
  prepared.job.keep = keep;
  return prepared;
}

// `expected` matters only to check jobs; pack jobs leave it at 0.
PackJob bytesJob(PackOp op, QByteArray pdf, int expected = 0) {
  PackJob job;
  job.op = op;
  job.pdf = std::move(pdf);
  job.expected = expected;
  return job;
}

// The engine reports what it refused as error text rather than by throwing, so each caller decides
// whether that is fatal.
void throwIfRefused(const PackResult& result) {
  if (!result.error.isEmpty()) throw PdfPackError(result.error.toStdString());
}

Assembled assembled(PackResult&& result) {
  throwIfRefused(result);
  return {std::move(result.bytes), std::move(result.pageCounts)};
}

// Initialisation is awaited first, so the pool is never asked to pack before the engine is ready.
QCoro::Task<PackResult> run(PackJob job, Files files) {
  // Named tasks and futures: GCC 12 mishandles temporaries inside a co_await expression.
  auto starting = PdfEngine::initialize();
  co_await starting;
  QFuture<PackResult> packing = engine_pool::pack(std::move(job), std::move(files));
  co_return co_await packing;
}

// Blocks the calling thread on the future's result, so it is meant for callers already off the GUI
// thread.
PackResult runNow(PackJob job, Files files) {
  PdfEngine::startEarly();
  QFuture<PackResult> packing = engine_pool::pack(std::move(job), std::move(files));
  return packing.result();
}

}  // namespace

// `pdf` is passed to the job by copy, which for a QByteArray shares the data, so the input is
// still at hand to return unchanged when the engine refuses it.
QCoro::Task<QByteArray> pack(QByteArray pdf) {
  auto packing = run(bytesJob(PackOp::pack, pdf), {});
  PackResult result = co_await packing;
  co_return result.error.isEmpty() ? std::move(result.bytes) : pdf;
}

// The source is opened here and sent with the job so the engine can read its encryption; if it
// cannot be opened, this throws before any engine work starts.
QCoro::Task<QByteArray> packProtectedAs(QByteArray pdf, QString source) {
  PackJob job = bytesJob(PackOp::pack, std::move(pdf));
  job.keep.protection = true;
  QString reason;
  std::unique_ptr<RegularFile> file = RegularFile::open(source, &reason);
  if (!file) throw PdfPackError(reason.toStdString());
  Files files;
  files.push_back(std::move(file));
  job.passwords.append(DocumentPasswords::secretFor(source));
  auto packing = run(std::move(job), std::move(files));
  PackResult result = co_await packing;
  throwIfRefused(result);
  co_return std::move(result.bytes);
}

QCoro::Task<Assembled> assemble(QStringList files, QList<PageOf> pages, Keep keep) {
  Prepared prepared = assembleJob(files, pages, keep);
  auto assembling = run(std::move(prepared.job), std::move(prepared.files));
  co_return assembled(co_await assembling);
}

// A password is added only when a protected model document is named; otherwise the check runs with
// none.
QCoro::Task<> checkPages(QByteArray pdf, int expected, QString protectedLike) {
  PackJob job = bytesJob(PackOp::check, std::move(pdf), expected);
  if (!protectedLike.isEmpty()) job.passwords.append(DocumentPasswords::secretFor(protectedLike));
  auto checking = run(std::move(job), {});
  throwIfRefused(co_await checking);
}

// The job's bytes stay empty and the written file goes as its only handle, so the engine reads the
// file in place.
QCoro::Task<> checkPagesOfFile(QString path, int expected) {
  QString reason;
  std::shared_ptr<RegularFile> file = RegularFile::open(path, &reason);
  if (!file) throw PdfPackError(("The new PDF could not be read back: " + reason).toStdString());
  auto checking = run(bytesJob(PackOp::check, {}, expected), {std::move(file)});
  throwIfRefused(co_await checking);
}

// Unlike pack(), a refusal throws here instead of returning the input.
QByteArray packNow(const QByteArray& pdf) {
  PackResult result = runNow(bytesJob(PackOp::pack, pdf), {});
  throwIfRefused(result);
  return std::move(result.bytes);
}

Assembled assembleNow(const QStringList& files, const QList<PageOf>& pages, const Keep& keep) {
  Prepared prepared = assembleJob(files, pages, keep);
  return assembled(runNow(std::move(prepared.job), std::move(prepared.files)));
}

void checkPagesNow(const QByteArray& pdf, int expected) { throwIfRefused(runNow(bytesJob(PackOp::check, pdf, expected), {})); }

}  // namespace tovrin::PdfPacker
