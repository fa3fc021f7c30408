// The fuzz driver: `tovrin_bench fuzz SEED_DIR COUNT [FINDINGS_DIR] [JOBS] [FIRST]`. Mutates the seed PDFs
// under SEED_DIR (".pdf" and gzipped ".pdf.gz") deterministically from the case number, runs
// every engine path of each case in a child process with a timeout and a memory limit, and
// prints how many cases ran clean, failed cleanly, crashed or hung, and the peak memory. Every
// input that crashed or hung is kept in FINDINGS_DIR. Not part of the test run.
#include "bench_support.h"

#include "services/engine/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"
#include "engine_fixtures_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::bench {

namespace {

// A case hangs when it has used this much processor time, or has run this long in all (a wait
// that uses none). Processor time, because the machine may be busy with other work.
constexpr int kTimeoutSeconds = 20;
constexpr int kWallTimeoutSeconds = 120;
constexpr rlim_t kAddressLimit = rlim_t(4) << 30;  // a blow-up fails an allocation instead of the machine
constexpr int kPagesRendered = 20;
constexpr int kPagesThroughWholeFileTools = 2;

QByteArray gunzip(const QByteArray& packed) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  QByteArray out;
  char chunk[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
  z.avail_in = uInt(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray deflated(const QByteArray& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  QByteArray out(qsizetype(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                uLong(raw.size()), 9) != Z_OK)
    return {};
  out.truncate(qsizetype(size));
  return out;
}

QList<QByteArray> loadSeeds(const QString& dir) {
  QStringList paths;
  QDirIterator it(dir, {QStringLiteral("*.pdf"), QStringLiteral("*.pdf.gz")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  paths.sort();
  QList<QByteArray> seeds;
  for (const QString& path : std::as_const(paths)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = file.readAll();
    if (path.endsWith(QLatin1String(".gz"))) bytes = gunzip(bytes);
    if (bytes.startsWith("%PDF")) seeds << bytes;
  }
  return seeds;
}

// Replaces a few matches of `pattern` (chosen by the generator) with `with(match)`.
template <typename With>
void replaceSome(QByteArray& bytes, const char* pattern, std::mt19937_64& random, With with) {
  const QString text = QString::fromLatin1(bytes);
  QList<QRegularExpressionMatch> matches;
  auto it = QRegularExpression(QString::fromLatin1(pattern)).globalMatch(text);
  while (it.hasNext()) matches << it.next();
  if (matches.isEmpty()) return;
  const int picks = 1 + int(random() % 3);
  std::vector<QRegularExpressionMatch> chosen;
  for (int i = 0; i < picks; ++i) chosen.push_back(matches[int(random() % matches.size())]);
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return a.capturedStart() > b.capturedStart(); });
  qsizetype last = -1;
  for (const auto& m : chosen) {
    if (m.capturedStart() == last) continue;
    last = m.capturedStart();
    bytes.replace(m.capturedStart(), m.capturedLength(), with(m));
  }
}

// An incremental update that gives object `number` a new body.
void appendObject(QByteArray& bytes, int number, const QByteArray& body) {
  static const QRegularExpression startXref(QStringLiteral("startxref\\s+(\\d+)"));
  static const QRegularExpression root(QStringLiteral("/Root\\s+(\\d+)\\s+(\\d+)\\s+R"));
  static const QRegularExpression size(QStringLiteral("/Size\\s+(\\d+)"));
  const QString text = QString::fromLatin1(bytes);
  QRegularExpressionMatch lastXref, lastRoot, lastSize;
  for (auto it = startXref.globalMatch(text); it.hasNext();) lastXref = it.next();
  for (auto it = root.globalMatch(text); it.hasNext();) lastRoot = it.next();
  for (auto it = size.globalMatch(text); it.hasNext();) lastSize = it.next();
  if (!lastRoot.hasMatch()) return;
  const int objects = std::max(lastSize.hasMatch() ? lastSize.captured(1).toInt() : 0, number + 1);
  bytes += "\n";
  const qsizetype at = bytes.size();
  bytes += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
  const qsizetype xref = bytes.size();
  bytes += "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(number) + " 1\n" +
           QByteArray::number(at).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size " +
           QByteArray::number(objects) + " /Root " + lastRoot.captured(1).toLatin1() + " " +
           lastRoot.captured(2).toLatin1() + " R";
  if (lastXref.hasMatch()) bytes += " /Prev " + lastXref.captured(1).toLatin1();
  bytes += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
}

// The object number of the first page's content stream, or 0.
int firstContentObject(const QByteArray& bytes) {
  static const QRegularExpression contents(QStringLiteral("/Contents\\s+(\\d+)\\s+0\\s+R"));
  const auto m = contents.match(QString::fromLatin1(bytes));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QByteArray contentStream(const QByteArray& data) {
  return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray mutate(const QByteArray& seed, quint64 caseNumber) {
  std::mt19937_64 random(caseNumber * 0x9E3779B97F4A7C15ull + 1);
  QByteArray bytes = seed;
  const int steps = 1 + int(random() % 3);
  for (int step = 0; step < steps; ++step) {
    switch (random() % 12) {
      case 0:  // byte flips
        for (int i = 0, n = 1 + int(random() % 32); i < n && !bytes.isEmpty(); ++i)
          bytes[qsizetype(random() % quint64(bytes.size()))] = char(random());
        break;
      case 1:  // truncation
        if (bytes.size() > 16) bytes.truncate(qsizetype(random() % quint64(bytes.size())));
        break;
      case 2:  // damaged cross-references
        replaceSome(bytes, "startxref\\s+\\d+|\\d{10} \\d{5} [nf]", random, [&](const QRegularExpressionMatch& m) {
          QByteArray s = m.captured(0).toLatin1();
          for (int i = 0; i < 3; ++i) s[qsizetype(random() % quint64(s.size()))] = char('0' + random() % 10);
          return s;
        });
        break;
      case 3:  // stream lengths
        replaceSome(bytes, "/Length\\s+\\d+", random, [&](const QRegularExpressionMatch&) {
          static const char* lengths[] = {"0", "1", "-5", "99999999", "2147483647", "4294967296"};
          return QByteArray("/Length ") + lengths[random() % 6];
        });
        break;
      case 4:  // a page tree that loops: a node as its own parent or kid
        replaceSome(bytes, "(\\d+) 0 obj\\s*<<[^>]{0,200}?/Parent\\s+\\d+\\s+0\\s+R", random,
                    [&](const QRegularExpressionMatch& m) {
                      QByteArray s = m.captured(0).toLatin1();
                      const qsizetype p = s.lastIndexOf("/Parent");
                      return s.left(p) + "/Parent " + m.captured(1).toLatin1() + " 0 R";
                    });
        replaceSome(bytes, "/Kids\\s*\\[", random, [&](const QRegularExpressionMatch&) {
          return QByteArray("/Kids [") + QByteArray::number(1 + int(random() % 40)) + " 0 R ";
        });
        break;
      case 5:  // a page count the tree does not hold
        replaceSome(bytes, "/Count\\s+\\d+", random, [&](const QRegularExpressionMatch&) {
          static const char* counts[] = {"1000000", "1048575", "2147483647", "-1", "0"};
          return QByteArray("/Count ") + counts[random() % 5];
        });
        break;
      case 6:  // huge page boxes
        replaceSome(bytes, "/MediaBox\\s*\\[[^\\]]*\\]", random, [&](const QRegularExpressionMatch&) {
          static const char* boxes[] = {"[0 0 14400 14400]", "[0 0 1e9 1e9]", "[0 0 3.4e38 3.4e38]",
                                        "[-2147483648 -2147483648 2147483647 2147483647]", "[0 0 0 0]"};
          return QByteArray("/MediaBox ") + boxes[random() % 5];
        });
        break;
      case 7:  // images that declare absurd sizes
        replaceSome(bytes, "/(Width|Height)\\s+\\d+", random, [&](const QRegularExpressionMatch& m) {
          return "/" + m.captured(1).toLatin1() + (random() % 2 ? " 65536" : " 46341");
        });
        break;
      case 8:  // a page that draws a huge inline one-bit image
        if (const int number = firstContentObject(bytes)) {
          const QByteArray data = deflated(QByteArray(qsizetype(65536 / 8) * (1000 + random() % 5000), char(0x55)));
          appendObject(bytes, number,
                       contentStream("q 612 0 0 792 0 0 cm BI /W 65536 /H 46341 /BPC 1 /IM true /F /Fl ID " + data +
                                     " EI Q"));
        }
        break;
      case 9:  // deep nesting in a page's content and in the catalog
        if (const int number = firstContentObject(bytes)) {
          const int depth = 1000 + int(random() % 200000);
          const QByteArray open = random() % 2 ? "q " : "[";
          const QByteArray close = open == "q " ? "Q " : "]";
          appendObject(bytes, number, contentStream(open.repeated(depth) + "0 0 m 9 9 l S " + close.repeated(depth)));
        }
        replaceSome(bytes, "/Type\\s*/Catalog", random, [&](const QRegularExpressionMatch&) {
          const int depth = 1000 + int(random() % 100000);
          return "/Type /Catalog /Deep " + QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth);
        });
        break;
      case 10:  // a chunk repeated or cut out
        if (bytes.size() > 64) {
          const qsizetype at = qsizetype(random() % quint64(bytes.size()));
          const qsizetype length = qsizetype(random() % quint64(std::min<qsizetype>(4096, bytes.size() - at)));
          if (random() % 2)
            bytes.remove(at, length);
          else
            bytes.insert(at, bytes.mid(at, length));
        }
        break;
      default:  // numbers swapped for extreme ones
        replaceSome(bytes, "\\b\\d{1,6}\\b", random, [&](const QRegularExpressionMatch&) {
          static const char* numbers[] = {"0", "-1", "2147483647", "4294967295", "99999999999", "1e308"};
          return QByteArray(numbers[random() % 6]);
        });
        break;
    }
  }
  return bytes;
}

// ---- one case, in the child ----

// An engine error stays inside the task: a task that throws does not end waitFor here.
template <typename T>
QCoro::Task<std::optional<T>> caught(QCoro::Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<bool> caught(QCoro::Task<> task) {
  try {
    co_await std::move(task);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

template <typename T>
bool attempt(QCoro::Task<T>&& task) {
  if constexpr (std::is_void_v<T>)
    return run(caught(std::move(task)));
  else
    return run(caught(std::move(task))).has_value();
}

int runCase(const QString& path, const QString& goodPath, const QString& outDir) {
  bool clean = true;
  QElapsedTimer clock;
  clock.start();
  // TOVRIN_FUZZ_TRACE=1 tells how long each path took, for looking into a slow case.
  const bool trace = qEnvironmentVariableIsSet("TOVRIN_FUZZ_TRACE");
  int stepNumber = 0;
  const auto step = [&](bool ok) {
    clean = clean && ok;
    if (trace) std::fprintf(stderr, "step %d: %s at %lld ms\n", ++stepNumber, ok ? "ok" : "failed", clock.elapsed());
  };
  QCoro::waitFor(PdfEngine::initialize());
  std::optional<EngineDocument> doc = run(caught(EngineDocument::open(path)));
  if (!doc) return 1;
  const int pages = std::min(doc->pageCount(), kPagesRendered);
  for (int number = 1; number <= pages; ++number) {
    const EnginePage& page = doc->page(number);
    step(attempt(page.ensureLoaded()));
    PageRenderArgs args;
    const double w = std::clamp(page.width(), 1.0, 14400.0), h = std::clamp(page.height(), 1.0, 14400.0);
    const double s = std::min(400 / w, 400 / h);
    args.fullWidth = std::max(1, int(w * s));
    args.fullHeight = std::max(1, int(h * s));
    args.flags = kRenderLcdText;
    std::optional<PageBitmap> bitmap = run(caught(page.render(args)));
    if (bitmap) bitmap->release();
    step(bitmap.has_value());
    step(attempt(page.loadStructuredText()));
  }
  run(doc->close());

  // The tools that go over every page get the first pages of the file when it has more.
  QString wholeFile = path;
  if (pages > kPagesThroughWholeFileTools) {
    QList<int> first;
    for (int i = 1; i <= kPagesThroughWholeFileTools; ++i) first << i;
    const std::optional<QByteArray> part = run(caught(PdfTools::extractPages(path, first)));
    step(part.has_value());
    // Without its first pages the whole-file tools would go through every page of a long file.
    if (!part) wholeFile.clear();
    if (part) {
      wholeFile = outDir + QStringLiteral("/first-pages.pdf");
      QFile out(wholeFile);
      if (!out.open(QIODevice::WriteOnly) || out.write(*part) != part->size()) return 3;
    }
  }
  if (!wholeFile.isEmpty()) step(attempt(PdfTools::extractText(wholeFile)));
  step(attempt(PdfTools::merge({path, goodPath})));
  const std::optional<QList<NamedBytes>> parts = run(caught(PdfTools::splitByRanges(path, {{1}, {2, 3}})));
  step(parts && attempt(PdfTools::saveBatchToFolder(outDir + QStringLiteral("/split"), *parts)));
  if (!wholeFile.isEmpty()) {
    step(attempt(PdfTools::exportImages(wholeFile)));
    step(attempt(PdfTools::compress(wholeFile, 60)));
  }
  return clean ? 0 : 1;
}

// ---- the driver ----

struct Outcome {
  enum Kind { clean, failed, crashed, hung } kind = clean;
  long peakKb = 0;
};

Outcome runChild(const QString& program, const QString& input, const QString& good, const QString& work) {
  const QByteArray exe = QFile::encodeName(program), in = QFile::encodeName(input), ok = QFile::encodeName(good),
                   dir = QFile::encodeName(work);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{kAddressLimit, kAddressLimit};
    setrlimit(RLIMIT_AS, &limit);
    rlimit cpu{kTimeoutSeconds, kTimeoutSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(exe.constData(), exe.constData(), "fuzz-case", in.constData(), ok.constData(), dir.constData(), nullptr);
    _exit(127);
  }
  Outcome outcome;
  QElapsedTimer clock;
  clock.start();
  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (!killed && clock.elapsed() > kWallTimeoutSeconds * 1000) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.peakKb = usage.ru_maxrss;
  if (killed || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)))
    outcome.kind = Outcome::hung;
  else if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    outcome.kind = Outcome::crashed;
  else
    outcome.kind = WEXITSTATUS(status) == 0 ? Outcome::clean : Outcome::failed;
  return outcome;
}

int runDriver(const QStringList& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: tovrin_bench fuzz SEED_DIR COUNT [FINDINGS_DIR] [JOBS] [FIRST]\n");
    return 2;
  }
  const QList<QByteArray> seeds = loadSeeds(args[0]);
  const int count = args[1].toInt();
  const QString findings = args.value(2, QStringLiteral("fuzz-findings"));
  const int jobs = std::max(1, args.value(3, QStringLiteral("4")).toInt());
  const int first = std::max(0, args.value(4).toInt());  // cases first .. first + COUNT - 1
  if (seeds.isEmpty() || count < 1) {
    std::fprintf(stderr, "fuzz: no seed PDFs under %s\n", qPrintable(args[0]));
    return 2;
  }
  QDir().mkpath(findings);
  QTemporaryDir work;
  const QString good = work.path() + QStringLiteral("/good.pdf");
  {
    QFile file(good);
    if (!file.open(QIODevice::WriteOnly) || file.write(test::makeLinesPdf({{QStringLiteral("A good page.")}})) < 0) return 2;
  }
  const QString program = QCoreApplication::applicationFilePath();
  std::atomic<int> next{first};
  std::mutex mutex;
  int counts[4] = {};
  long peakKb = 0;
  int peakCase = -1;
  int overGb = 0;
  QElapsedTimer clock;
  clock.start();
  const auto worker = [&](int slot) {
    for (int i = next++; i < first + count; i = next++) {
      const QByteArray input = mutate(seeds[i % seeds.size()], quint64(i));
      const QString dir = work.path() + QStringLiteral("/slot-%1").arg(slot);
      QDir(dir).removeRecursively();
      QDir().mkpath(dir);
      const QString path = dir + QStringLiteral("/case.pdf");
      {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) continue;
        file.write(input);
      }
      const Outcome outcome = runChild(program, path, good, dir);
      std::lock_guard lock(mutex);
      ++counts[outcome.kind];
      if (outcome.peakKb > peakKb) {
        peakKb = outcome.peakKb;
        peakCase = i;
      }
      if (outcome.peakKb > 1024 * 1024) ++overGb;
      if (outcome.kind == Outcome::crashed || outcome.kind == Outcome::hung) {
        const char* kind = outcome.kind == Outcome::crashed ? "crash" : "hang";
        QFile::copy(path, findings + QStringLiteral("/%1-%2.pdf").arg(QLatin1String(kind)).arg(i));
        std::printf("case %d: %s\n", i, kind);
      }
      const int done = counts[0] + counts[1] + counts[2] + counts[3];
      if (done % 250 == 0) {
        std::printf("%d cases, %.0f s: %d clean, %d failed cleanly, %d crashed, %d hung; peak %.0f MB\n", done,
                    clock.elapsed() / 1000.0, counts[0], counts[1], counts[2], counts[3], peakKb / 1024.0);
        std::fflush(stdout);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int slot = 0; slot < jobs; ++slot) threads.emplace_back(worker, slot);
  for (auto& thread : threads) thread.join();
  std::printf("fuzz: %d cases from %d seeds in %.0f s: %d clean, %d failed cleanly, %d crashed, %d hung "
              "(over %d s of processor time or %d s in all); peak memory %.0f MB (case %d), %d over 1 GB\n",
              count, int(seeds.size()), clock.elapsed() / 1000.0, counts[0], counts[1], counts[2], counts[3],
              kTimeoutSeconds, kWallTimeoutSeconds, peakKb / 1024.0, peakCase, overGb);
  return counts[2] + counts[3] > 0 ? 1 : 0;
}

}  // namespace

int runFuzzBench(const QStringList& args) {
  if (args.value(0) == QLatin1String("fuzz-case")) return runCase(args.value(1), args.value(2), args.value(3));
  return runDriver(args.mid(1));
}

}  // namespace tovrin::bench
