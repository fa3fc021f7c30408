// qpdf's headers warn unless told which of its pointer interfaces the code uses: the current one.
#define POINTERHOLDER_TRANSITION 4
#include "services/writer/pdf_packer.h"

#include "state/regular_file.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// A source file read through RegularFile, as the engine reads it: a named pipe or a device is
// refused before anything is read (qpdf's own open would wait on a pipe for ever). Reads go
// through a block kept from the last one, as qpdf reads mostly a few bytes at a time.
class RegularFileSource final : public InputSource {
 public:
  RegularFileSource(std::unique_ptr<RegularFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)), end_(file_->size()) {}

  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return at_; }
  void rewind() override { at_ = 0; }
  void unreadCh(char) override {
    if (at_ > 0) --at_;
  }

  void seek(qpdf_offset_t offset, int whence) override {
    qpdf_offset_t to = offset;
    if (whence == SEEK_CUR) to += at_;
    else if (whence == SEEK_END) to += end_;
    else if (whence != SEEK_SET) throw std::logic_error("seek with an unknown origin");
    if (to < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
    at_ = to;
  }

  size_t read(char* buffer, size_t length) override {
    if (at_ >= end_) {
      last_offset = end_;
      return 0;
    }
    last_offset = at_;
    const qpdf_offset_t wanted = std::min<qpdf_offset_t>(qpdf_offset_t(length), end_ - at_);
    qpdf_offset_t done = 0;
    while (done < wanted) {
      const qpdf_offset_t from = at_ + done;
      if (from < blockStart_ || from >= blockStart_ + qpdf_offset_t(block_.size())) {
        if (wanted - done >= kBlock) {  // a long read goes straight into the caller's buffer
          readAt(from, buffer + done, wanted - done);
          done = wanted;
          break;
        }
        loadBlock(from);
      }
      const qpdf_offset_t n = std::min(wanted - done, blockStart_ + qpdf_offset_t(block_.size()) - from);
      std::memcpy(buffer + done, block_.data() + (from - blockStart_), size_t(n));
      done += n;
    }
    at_ += done;
    return size_t(done);
  }

  qpdf_offset_t findAndSkipNextEOL() override {
    char c = 0;
    for (;;) {
      if (read(&c, 1) == 0) return at_;
      if (c == '\r' || c == '\n') break;
    }
    const qpdf_offset_t eol = at_ - 1;
    while (read(&c, 1) == 1) {
      if (c != '\r' && c != '\n') {
        --at_;
        break;
      }
    }
    return eol;
  }

 private:
  static constexpr qpdf_offset_t kBlock = 64 * 1024;

  void readAt(qpdf_offset_t from, char* into, qpdf_offset_t length) {
    if (!file_->readAt(from, into, length)) throw std::runtime_error(name_ + ": the file could not be read");
  }
  void loadBlock(qpdf_offset_t from) {
    blockStart_ = from - from % kBlock;
    block_.resize(size_t(std::min(kBlock, end_ - blockStart_)));
    readAt(blockStart_, block_.data(), qpdf_offset_t(block_.size()));
  }

  std::unique_ptr<RegularFile> file_;
  std::string name_;
  qpdf_offset_t end_ = 0;
  qpdf_offset_t at_ = 0;
  qpdf_offset_t blockStart_ = 0;
  std::vector<char> block_;
};

// Reads the file into `pdf`; returns its size.
qint64 readFile(QPDF& pdf, const QString& path) {
  QString reason;
  std::unique_ptr<RegularFile> file = RegularFile::open(path, &reason);
  if (!file) throw PdfPackError(reason.toStdString());
  const qint64 size = file->size();
  pdf.processInputSource(std::make_shared<RegularFileSource>(std::move(file), path.toStdString()));
  return size;
}

// What a copy read and made. Taking qpdf's documents apart costs about a third of a whole
// merge, so it is done on another pool thread once the bytes are handed back.
struct Documents {
  std::vector<std::unique_ptr<QPDF>> sources;
  std::vector<std::vector<QPDFPageObjectHelper>> sourcePages;
  std::unique_ptr<QPDF> out;
  QByteArray keep;  // the input a document reads in place
  ~Documents() {
    // The made one refers to the sources' objects; the page lists to theirs.
    out.reset();
    sourcePages.clear();
    sources.clear();
  }
};

void releaseLater(std::unique_ptr<Documents> documents) {
  auto held = std::make_shared<std::unique_ptr<Documents>>(std::move(documents));
  QThreadPool::globalInstance()->start([held] { held->reset(); });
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
    auto documents = std::make_unique<Documents>();
    documents->sources.push_back(reader());
    QPDF& in = *documents->sources.back();
    in.processMemoryFile("pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
    QByteArray packed = writePacked(in, pdf.size() / 2);
    // qpdf reads the memory in place: the bytes outlive the document.
    documents->keep = pdf;
    releaseLater(std::move(documents));
    return packed;
  });
}

Assembled assembleNow(const QStringList& files, const QList<PageOf>& pages) {
  return guarded([&] {
    auto documents = std::make_unique<Documents>();
    auto& sources = documents->sources;
    auto& sourcePages = documents->sourcePages;
    Assembled made;
    qsizetype expected = 0;
    for (const QString& path : files) {
      sources.push_back(reader());
      expected += readFile(*sources.back(), path);
      sourcePages.push_back(QPDFPageDocumentHelper(*sources.back()).getAllPages());
      made.pageCounts.append(static_cast<int>(sourcePages.back().size()));
    }
    documents->out = std::make_unique<QPDF>();
    QPDF& out = *documents->out;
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
    releaseLater(std::move(documents));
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
