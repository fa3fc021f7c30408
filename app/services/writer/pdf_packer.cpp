// qpdf's headers warn unless told which of its pointer interfaces the code uses: the current one.
#define POINTERHOLDER_TRANSITION 4
#include "services/writer/pdf_packer.h"

#include "state/regular_file.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::PdfPacker {
namespace {

// The writer's output straight into the bytes handed back, without a second buffer.
class ByteSink : public Pipeline {
 public:
  explicit ByteSink(QByteArray& out) : Pipeline("packed pdf", nullptr), out_(out) {}
  void write(unsigned char const* data, size_t len) override {
    out_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(len));
  }
  void finish() override {}

 private:
  QByteArray& out_;
};

QByteArray writePacked(QPDF& pdf, qsizetype expected) {
  QByteArray out;
  out.reserve(expected);
  ByteSink sink(out);
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&sink);
  writer.setObjectStreamMode(qpdf_o_generate);
  // Stream data as it is: images and page contents are copied, never decoded and encoded again.
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.setPreserveEncryption(false);
  writer.write();
  return out;
}

std::unique_ptr<QPDF> reader() {
  auto pdf = std::make_unique<QPDF>();
  // Damage it repairs is no news to the user: the engine opened the same input already.
  pdf->setSuppressWarnings(true);
  return pdf;
}

QByteArray fileName(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8();  // qpdf opens UTF-8 names through the wide-character calls
#else
  return QFile::encodeName(path);
#endif
}

template <typename F>
auto guarded(F&& work) {
  try {
    return work();
  } catch (const PdfPackError&) {
    throw;
  } catch (const std::exception& e) {
    throw PdfPackError(e.what());
  }
}

}  // namespace

QByteArray packNow(const QByteArray& pdf) {
  return guarded([&] {
    std::unique_ptr<QPDF> in = reader();
    in->processMemoryFile("pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
    return writePacked(*in, pdf.size() / 2);
  });
}

Assembled assembleNow(const QStringList& files, const QList<PageOf>& pages) {
  return guarded([&] {
    std::vector<std::unique_ptr<QPDF>> sources;
    std::vector<std::vector<QPDFPageObjectHelper>> sourcePages;
    Assembled made;
    qsizetype expected = 0;
    for (const QString& path : files) {
      // qpdf opens by name, and a pipe or a device would hold it without end.
      QString reason;
      if (!RegularFile::open(path, &reason)) throw PdfPackError(reason.toStdString());
      sources.push_back(reader());
      sources.back()->processFile(fileName(path).constData());
      sourcePages.push_back(QPDFPageDocumentHelper(*sources.back()).getAllPages());
      made.pageCounts.append(static_cast<int>(sourcePages.back().size()));
      expected += QFile(path).size();
    }
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper outPages(out);
    for (const PageOf& page : pages) {
      if (page.file < 0 || page.file >= static_cast<int>(sources.size())) throw PdfPackError("No such file.");
      const auto& list = sourcePages[static_cast<size_t>(page.file)];
      const int count = static_cast<int>(list.size());
      const int first = page.index == PageOf::kAllPages ? 0 : page.index;
      const int end = page.index == PageOf::kAllPages ? count : std::min(count, page.index + 1);
      // A page of another document is copied in with everything it refers to, once per source.
      for (int i = std::max(first, 0); i < end; ++i) outPages.addPage(list[static_cast<size_t>(i)], false);
    }
    made.bytes = writePacked(out, expected);
    return made;
  });
}

namespace {

// QtConcurrent hands on only its own exception type: the error comes back as text.
template <typename T>
struct Outcome {
  T value;
  std::optional<std::string> error;
};

template <typename T, typename F>
QCoro::Task<T> offThread(F work) {
  QFuture<Outcome<T>> running = QtConcurrent::run([work = std::move(work)]() -> Outcome<T> {
    try {
      return {work(), std::nullopt};
    } catch (const std::exception& e) {
      return {{}, std::string(e.what())};
    }
  });
  Outcome<T> outcome = co_await running;
  if (outcome.error) throw PdfPackError(*outcome.error);
  co_return std::move(outcome.value);
}

}  // namespace

QCoro::Task<QByteArray> pack(QByteArray pdf) {
  return offThread<QByteArray>([pdf = std::move(pdf)] {
    try {
      return packNow(pdf);
    } catch (const PdfPackError&) {
      return pdf;
    }
  });
}

QCoro::Task<Assembled> assemble(QStringList files, QList<PageOf> pages) {
  return offThread<Assembled>([files = std::move(files), pages = std::move(pages)] { return assembleNow(files, pages); });
}

}  // namespace tovrin::PdfPacker
