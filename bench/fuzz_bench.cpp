// The fuzz driver: `tovrin_bench fuzz SEED_DIR COUNT [FINDINGS_DIR] [JOBS] [FIRST]`. Mutates the seed PDFs
// under SEED_DIR (".pdf" and gzipped ".pdf.gz") deterministically from the case number, runs
// every engine path of each case in a child process with a timeout and a memory limit, and
// prints how many cases ran clean, failed cleanly, crashed or hung, and the peak memory. Every
// input that crashed or hung is kept in FINDINGS_DIR. Not part of the test run.
#include "bench_support.h"

#include "services/engine/program/pdf_engine.h"
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"
#include "engine_fixtures_support.h"
#include "test_support.h"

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
// runChild checks this bound in its polling loop every 20 ms, so a child that waits without using
// processor time is killed with SIGKILL soon after 120 s.
constexpr int kWallTimeoutSeconds = 120;
// 4 << 30 is 4 GiB. It is set in the child after fork and before exec, as both the soft and the
// hard RLIMIT_AS, so it binds only the case process.
constexpr rlim_t kAddressLimit = rlim_t(4) << 30;  // a blow-up fails an allocation instead of the machine
// runCase loads, renders and extracts text for at most this many pages. A 50-page case goes
// through pages 1 to 20 only.
constexpr int kPagesRendered = 20;
// Each engine call's bound in a case: shorter than the program's ten seconds so that the cases
// that reach it end sooner; a step of one call that takes longer than it and a second is a wait.
constexpr std::chrono::milliseconds kCallDeadline{3000};
// 4000 is the 3000 ms call deadline plus one second. timed in runCase compares with `>`, so a step
// of exactly 4000 ms is not counted as a wait.
constexpr qint64 kWaitMs = 4000;
// A case whose capped page count is above two gets a two-page copy made by extractPages. The text,
// image and compress tools then run on that copy instead of the whole file.
constexpr int kPagesThroughWholeFileTools = 2;

// Inflates a gzip stream: 16 + MAX_WBITS makes zlib expect the gzip wrapper. It inflates into a 64
// KiB buffer until inflate stops returning Z_OK. Only a stream that reaches Z_STREAM_END returns
// its bytes. A corrupt or cut-short file gives an empty array, which loadSeeds then drops because
// it does not start with "%PDF".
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
    // The bytes from an iteration that ended in an error are appended too, but the return below
    // discards the whole buffer in that case.
    out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : QByteArray();
}

// Produces the zlib format, not gzip, at level 9, which is what a /FlateDecode stream holds. The
// buffer is sized by compressBound and cut to the size compress2 reports. A failure gives an empty
// array, so the caller's stream is then empty.
QByteArray deflated(const QByteArray& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  QByteArray out(qsizetype(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                uLong(raw.size()), 9) != Z_OK)
    return {};
  out.truncate(qsizetype(size));
  return out;
}

// Walks SEED_DIR and its subdirectories. Files that cannot be opened, fail to gunzip or do not
// begin with "%PDF" are skipped without a message.
QList<QByteArray> loadSeeds(const QString& dir) {
  QStringList paths;
  QDirIterator it(dir, {QStringLiteral("*.pdf"), QStringLiteral("*.pdf.gz")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  // Sorting fixes the order of the seeds. runDriver picks seed i % seeds.size() for case i, so the
  // same directory always gives case i the same seed.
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
  // Latin-1 maps each byte to exactly one QChar, so match offsets in `text` are byte offsets in
  // `bytes`, which the replace below relies on.
  const QString text = QString::fromLatin1(bytes);
  QList<QRegularExpressionMatch> matches;
  auto it = QRegularExpression(QString::fromLatin1(pattern)).globalMatch(text);
  while (it.hasNext()) matches << it.next();
  if (matches.isEmpty()) return;
  // One to three picks are drawn with replacement, so the same match can be chosen more than once.
  const int picks = 1 + int(random() % 3);
  std::vector<QRegularExpressionMatch> chosen;
  for (int i = 0; i < picks; ++i) chosen.push_back(matches[int(random() % matches.size())]);
  // Replacing from the end of the file backwards keeps the start offsets of the earlier matches
  // valid, even when a replacement changes the length.
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return a.capturedStart() > b.capturedStart(); });
  qsizetype last = -1;
  for (const auto& m : chosen) {
    // After the sort, repeated picks of one match sit next to each other. Skipping them stops a
    // second replace at an offset whose text has already changed.
    if (m.capturedStart() == last) continue;
    last = m.capturedStart();
    bytes.replace(m.capturedStart(), m.capturedLength(), with(m));
  }
}

// An incremental update that gives each object of `bodies` its new body, with `trailer` added to
// the trailer's entries.
void appendObjects(QByteArray& bytes, const QList<std::pair<int, QByteArray>>& bodies, const QByteArray& trailer = {}) {
  // These read the last startxref, /Root and /Size in the file, the newest ones when the file
  // already has updates. Nothing is appended when there is no /Root or no body to write.
  static const QRegularExpression startXref(QStringLiteral("startxref\\s+(\\d+)"));
  static const QRegularExpression root(QStringLiteral("/Root\\s+(\\d+)\\s+(\\d+)\\s+R"));
  static const QRegularExpression size(QStringLiteral("/Size\\s+(\\d+)"));
  const QString text = QString::fromLatin1(bytes);
  QRegularExpressionMatch lastXref, lastRoot, lastSize;
  for (auto it = startXref.globalMatch(text); it.hasNext();) lastXref = it.next();
  for (auto it = root.globalMatch(text); it.hasNext();) lastRoot = it.next();
  for (auto it = size.globalMatch(text); it.hasNext();) lastSize = it.next();
  if (!lastRoot.hasMatch() || bodies.isEmpty()) return;
  // The new /Size is the largest of the old /Size and each object number plus one. For example,
  // old /Size 12 and a body numbered 15 give /Size 16.
  int objects = lastSize.hasMatch() ? lastSize.captured(1).toInt() : 0;
  // Every section starts with the free entry for object 0. Each body then gets its own one-entry
  // subsection, "N 1".
  QByteArray table = "xref\n0 1\n0000000000 65535 f \n";
  // The leading newline keeps the first new object off the line of the file's last "%%EOF".
  bytes += "\n";
  for (const auto& [number, body] : bodies) {
    objects = std::max(objects, number + 1);
    // The offset is taken before the object is appended, so it points at the "N 0 obj" line. It is
    // padded to the ten digits of a cross-reference entry.
    table += QByteArray::number(number) + " 1\n" + QByteArray::number(bytes.size()).rightJustified(10, '0') + " 00000 n \n";
    bytes += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  // This is the offset of the "xref" keyword, which the new startxref gives.
  const qsizetype xref = bytes.size();
  bytes += table + "trailer\n<< /Size " + QByteArray::number(objects) + " /Root " + lastRoot.captured(1).toLatin1() + " " +
           lastRoot.captured(2).toLatin1() + " R" + trailer;
  // /Prev links this section to the one the previous startxref named, so earlier objects stay
  // reachable. A file without startxref gets no /Prev.
  if (lastXref.hasMatch()) bytes += " /Prev " + lastXref.captured(1).toLatin1();
  bytes += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
}

// Replaces object `number` through an incremental update, with no extra trailer entries.
void appendObject(QByteArray& bytes, int number, const QByteArray& body) { appendObjects(bytes, {{number, body}}); }

// The first object number past every one the file has.
int freeObjectNumber(const QByteArray& bytes) {
  static const QRegularExpression size(QStringLiteral("/Size\\s+(\\d+)"));
  int largest = 0;
  for (auto it = size.globalMatch(QString::fromLatin1(bytes)); it.hasNext();) largest = std::max(largest, it.next().captured(1).toInt());
  return std::clamp(largest, 1, 8000000) + 1;
}

// The object number of the first page's content stream, or 0.
int firstContentObject(const QByteArray& bytes) {
  static const QRegularExpression contents(QStringLiteral("/Contents\\s+(\\d+)\\s+0\\s+R"));
  const auto m = contents.match(QString::fromLatin1(bytes));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The stream is unfiltered, and its /Length is the exact byte count of `data`.
QByteArray contentStream(const QByteArray& data) {
  return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `resources` is the inside of the resource dictionary, without its own brackets. Empty resources
// give an empty dictionary. The box matches a 612 by 792 page.
QByteArray formBody(const QByteArray& resources, const QByteArray& content) {
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + resources + " >> /Length " +
         QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// The first page given new content and resources (and entries) in an incremental update, with
// `objects` numbered from `first`; when no page dictionary stands in the file in plain text, the
// family's own two-page file.
QByteArray withHostilePage(const QByteArray& bytes, int first, const QByteArray& content, const QByteArray& resources,
                           const QList<QByteArray>& objects, const QByteArray& entries = {}) {
  // The first "/Type /Page" in plain text and the object around it.
  static const QRegularExpression pageType(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
  // The lookahead in pageType keeps "/Pages" from matching. This pattern then finds the "N 0 obj"
  // headers.
  static const QRegularExpression objectStart(QStringLiteral("(\\d+)\\s+0\\s+obj\\s*"));
  int pageNumber = 0;
  QByteArray dict;
  const QString text = QString::fromLatin1(bytes);
  if (const auto type = pageType.match(text); type.hasMatch()) {
    // The object holding the page is taken to be the last "N 0 obj" within the 4000 characters
    // before "/Type /Page".
    const qsizetype from = std::max<qsizetype>(0, type.capturedStart() - 4000);
    QRegularExpressionMatch start;
    for (auto it = objectStart.globalMatch(text.mid(from, type.capturedStart() - from)); it.hasNext();) start = it.next();
    const qsizetype end = bytes.indexOf("endobj", type.capturedStart());
    // The page is used only when its "endobj" lies within 4000 bytes after the type. Otherwise
    // pageNumber stays 0 and the function falls back to its own file.
    if (start.hasMatch() && end > 0 && end - type.capturedStart() < 4000) {
      pageNumber = start.captured(1).toInt();
      // This takes the text from just after "obj" and its whitespace up to "endobj". A dictionary
      // object therefore starts with "<<", which the check below requires.
      dict = bytes.mid(from + start.capturedEnd(), end - (from + start.capturedEnd()));
    }
  }
  QList<std::pair<int, QByteArray>> bodies;
  // The caller's objects take `first`, `first` + 1, and so on, and the content stream takes the
  // next number. With first = 26 and two objects they are 26, 27 and 28.
  for (int i = 0; i < objects.size(); ++i) bodies.append({first + i, objects[i]});
  const int contents = first + int(objects.size());
  bodies.append({contents, contentStream(content)});
  // The fallback file has the catalog, page tree and page as objects 1 to 3. The "null" bodies for
  // 4 to first - 1 put the caller's objects at list positions that match the numbers counted from
  // `first`.
  if (!pageNumber || !dict.startsWith("<<")) {
    QList<QByteArray> numbered{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                   QByteArray::number(contents) + " 0 R /Resources << " + resources + " >>" + entries + " >>"};
    for (int i = 4; i < first; ++i) numbered << "null";
    for (const auto& [number, body] : bodies) numbered << body;
    return test::assemblePdf(numbered);
  }
  // Every /Resources, /Contents and /Annots key in the old dictionary, nested ones included, is
  // renamed to /OldResources and so on. This leaves the inserted keys as the only ones. `key + 1`
  // drops the leading slash.
  for (const char* key : {"/Resources", "/Contents", "/Annots"}) dict.replace(key, QByteArray("/Old") + (key + 1));
  dict.insert(dict.indexOf("<<") + 2, " /Contents " + QByteArray::number(contents) + " 0 R /Resources << " + resources + " >>" + entries + " ");
  // The page is redefined under its old number. The newer cross-reference entry then takes the
  // place of the original object.
  bodies.append({pageNumber, dict});
  QByteArray out = bytes;
  appendObjects(out, bodies);
  return out;
}

// One of the families that stall or exhaust an engine: fan-out forms, form and pattern cycles,
// long content, broken appearance streams, a self-masked image.
QByteArray hostileFamily(const QByteArray& bytes, std::mt19937_64& random) {
  // All new objects are numbered from n upwards, past every object the file declares.
  const int n = freeObjectNumber(bytes);
  const auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };
  // There are six families: cases 0 to 4 and the default for 5.
  switch (random() % 6) {
    case 0: {  // each form draws the next twice
      // Each level draws the next one twice, so the leaf is drawn 2^(depth - 1) times. A depth of
      // 24 already gives about 8.4 million draws of the line.
      const int depth = 24 + int(random() % 17);
      QList<QByteArray> forms;
      for (int i = 0; i < depth; ++i)
        forms << (i + 1 < depth ? formBody("/XObject << /X " + ref(n + i + 1) + " >>", "q /X Do Q q 1 0 0 1 0.5 0.5 cm /X Do Q")
                                : formBody({}, "0 0 m 100 100 l S"));
      return withHostilePage(bytes, n, "q /X Do Q", "/XObject << /X " + ref(n) + " >>", forms);
    }
    case 1:  // two forms that draw each other
      // A (object n) draws B twice and B (object n + 1) draws A twice, so drawing never bottoms
      // out unless the engine stops it.
      return withHostilePage(bytes, n, "/A Do", "/XObject << /A " + ref(n) + " >>",
                             {formBody("/XObject << /B " + ref(n + 1) + " >>", "/B Do q 1 0 0 1 1 1 cm /B Do Q"),
                              formBody("/XObject << /A " + ref(n) + " >>", "/A Do q 1 0 0 1 1 1 cm /A Do Q")});
    case 2: {  // a tiling pattern of tiny cells painted with itself, drawing a form that does too
      // The 2 by 2 cell steps by 1 across a 612 by 792 fill, about 485,000 cells. Each cell paints
      // with P again and draws F, which paints P and draws itself.
      const QByteArray cell = "/Pattern cs /P scn 0 0 2 2 re f /F Do";
      const QByteArray resources = "/Pattern << /P " + ref(n) + " >> /XObject << /F " + ref(n + 1) + " >>";
      return withHostilePage(bytes, n, "/Pattern cs /P scn 0 0 612 792 re f", "/Pattern << /P " + ref(n) + " >>",
                             {"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 1 /YStep 1 /Resources << " +
                                  resources + " >> /Length " + QByteArray::number(cell.size()) + " >>\nstream\n" + cell + "\nendstream",
                              formBody(resources, "/Pattern cs /P scn 0 0 612 792 re f /F Do")});
    }
    case 3: {  // 100,000 to 3,000,000 operators, compressed
      // The operator count ranges from 100,000 to 2,999,999. Each 14-byte line holds three
      // operators (m, l, S). For example, 300,000 operators become 100,000 lines, 1.4 MB before
      // compression.
      const int operators = 100000 + int(random() % 2900000);
      const QByteArray data = deflated(QByteArray("0 0 m 1 1 l S\n").repeated(operators / 3));
      return withHostilePage(bytes, n, "q /L Do Q", "/XObject << /L " + ref(n) + " >>",
                             {"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode /Length " +
                              QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream"});
    }
    case 4: {  // thousands of annotations whose appearance draws itself, some cut short
      // There are 500 to 3499 annotations, numbered from n + 2. Object n is a form that draws
      // itself four times. Object n + 1 declares /Length 99999 but holds only "0 0 m" with no
      // endstream. Every 50th annotation (i % 50 == 0) uses n + 1 and the rest use n.
      const int count = 500 + int(random() % 3000);
      QList<QByteArray> objects{formBody("/XObject << /X " + ref(n) + " >>", "/X Do /X Do /X Do /X Do"),
                                "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 99999 >>\nstream\n0 0 m"};
      QByteArray annots;
      for (int i = 0; i < count; ++i) {
        // Squares are laid out in rows of 60, 10 units apart. For example, i = 61 gives x = 10 and
        // y = 20, and y wraps at 780.
        const int x = i % 60 * 10, y = i / 60 * 20 % 780;
        objects << "<< /Type /Annot /Subtype /Square /Rect [" + QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' +
                       QByteArray::number(x + 10) + ' ' + QByteArray::number(y + 10) + "] /AP << /N " +
                       ref(i % 50 ? n : n + 1) + " >> >>";
        annots += ref(n + 2 + i) + ' ';
      }
      return withHostilePage(bytes, n, "", {}, objects, "/Annots [" + annots + "]");
    }
    default: {  // a large image whose soft mask is the image itself
      // The declared side ranges from 4000 to 23,999, but only side * 100 bytes of one value are
      // given. For example, side 10,000 declares 100,000,000 pixels and supplies 1,000,000 bytes.
      // /SMask names the image's own object.
      const int side = 4000 + int(random() % 20000);
      const QByteArray rows = deflated(QByteArray(qsizetype(side) * 100, char(random())));
      return withHostilePage(bytes, n, "q 612 0 0 792 0 0 cm /I Do Q", "/XObject << /I " + ref(n) + " >>",
                             {"<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height " +
                              QByteArray::number(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask " + ref(n) +
                              " /Filter /FlateDecode /Length " + QByteArray::number(rows.size()) + " >>\nstream\n" + rows +
                              "\nendstream"});
    }
  }
}

// A font program made from a real one and damaged: its tables' offsets, lengths and bytes.
QByteArray damagedFontProgram(std::mt19937_64& random) {
  static const QByteArray font = [] {
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext()) paths << it.next();
    paths.sort();
    for (const QString& path : std::as_const(paths)) {
      QFile file(path);
      if (file.size() < (2 << 20) && file.open(QIODevice::ReadOnly)) return file.readAll();
    }
    return QByteArray("\0\1\0\0\0\x10", 6);
  }();
  // Half the time the font is kept whole. Otherwise it is cut to a random length from 0 to its
  // full size.
  QByteArray bytes = font.left(qsizetype(random() % 2 ? font.size() : random() % quint64(font.size() + 1)));
  // The table directory first: offsets and lengths that point anywhere.
  for (int i = 0, n = 1 + int(random() % 24); i < n && bytes.size() > 12; ++i)
    bytes[qsizetype(random() % quint64(std::min<qsizetype>(bytes.size(), 12 + 16 * 24)))] = char(random());
  // Then up to 63 more bytes are overwritten anywhere in the program.
  for (int i = 0, n = int(random() % 64); i < n && !bytes.isEmpty(); ++i)
    bytes[qsizetype(random() % quint64(bytes.size()))] = char(random());
  return bytes;
}

// The generator is seeded only from the case number. The same seed and case number always give the
// same bytes, so a finding saved as case i can be rebuilt from the seeds. One to three steps run
// in turn, each on the previous step's output.
QByteArray mutate(const QByteArray& seed, quint64 caseNumber) {
  std::mt19937_64 random(caseNumber * 0x9E3779B97F4A7C15ull + 1);
  QByteArray bytes = seed;
  const int steps = 1 + int(random() % 3);
  for (int step = 0; step < steps; ++step) {
    // There are 17 choices. Value 11 has no case of its own, so it falls to the default along with
    // any value not listed.
    switch (random() % 17) {
      case 0:  // byte flips
        // Between 1 and 32 random positions get random bytes.
        for (int i = 0, n = 1 + int(random() % 32); i < n && !bytes.isEmpty(); ++i)
          bytes[qsizetype(random() % quint64(bytes.size()))] = char(random());
        break;
      case 1:  // truncation
        // The file is cut to a random length below its size. Files of 16 bytes or fewer are left
        // alone.
        if (bytes.size() > 16) bytes.truncate(qsizetype(random() % quint64(bytes.size())));
        break;
      case 2:  // damaged cross-references
        // Three positions anywhere in the match become digits. They can land on the keyword itself
        // or on the n/f flag, not just on the number.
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
        // The lazy match stops at the first /Parent within 200 non-'>' characters of an object
        // header. The replacement points that /Parent at the object's own number. For example, "12
        // 0 obj << /Type /Page /Parent 3 0 R" becomes "... /Parent 12 0 R".
        replaceSome(bytes, "(\\d+) 0 obj\\s*<<[^>]{0,200}?/Parent\\s+\\d+\\s+0\\s+R", random,
                    [&](const QRegularExpressionMatch& m) {
                      QByteArray s = m.captured(0).toLatin1();
                      const qsizetype p = s.lastIndexOf("/Parent");
                      return s.left(p) + "/Parent " + m.captured(1).toLatin1() + " 0 R";
                    });
        // A reference to an object numbered 1 to 40 is put at the front of a /Kids array. It may
        // be the node itself or one of its ancestors.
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
        // Each chosen /Width or /Height becomes 65536 or 46341, chosen at random.
        replaceSome(bytes, "/(Width|Height)\\s+\\d+", random, [&](const QRegularExpressionMatch& m) {
          return "/" + m.captured(1).toLatin1() + (random() % 2 ? " 65536" : " 46341");
        });
        break;
      case 8:  // a page that draws a huge inline one-bit image
        if (const int number = firstContentObject(bytes)) {
          // Rows are 8192 bytes (65536 one-bit pixels), and there are 1000 to 5999 of them. The
          // image declares 46341 rows, so the data covers far fewer rows than declared. The first
          // content object found is replaced by this stream.
          const QByteArray data = deflated(QByteArray(qsizetype(65536 / 8) * (1000 + random() % 5000), char(0x55)));
          appendObject(bytes, number,
                       contentStream("q 612 0 0 792 0 0 cm BI /W 65536 /H 46341 /BPC 1 /IM true /F /Fl ID " + data +
                                     " EI Q"));
        }
        break;
      case 9:  // deep nesting in a page's content and in the catalog
        if (const int number = firstContentObject(bytes)) {
          // The nesting is 1000 to 200,999 levels of either "q" or "[", closed to the same depth.
          const int depth = 1000 + int(random() % 200000);
          const QByteArray open = random() % 2 ? "q " : "[";
          const QByteArray close = open == "q " ? "Q " : "]";
          appendObject(bytes, number, contentStream(open.repeated(depth) + "0 0 m 9 9 l S " + close.repeated(depth)));
        }
        // A /Deep array nested 1000 to 100,999 levels is added to the catalog.
        replaceSome(bytes, "/Type\\s*/Catalog", random, [&](const QRegularExpressionMatch&) {
          const int depth = 1000 + int(random() % 100000);
          return "/Type /Catalog /Deep " + QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth);
        });
        break;
      case 10:  // a chunk repeated or cut out
        if (bytes.size() > 64) {
          const qsizetype at = qsizetype(random() % quint64(bytes.size()));
          // The chunk starts anywhere and is shorter than 4096 bytes or the rest of the file. It
          // is then either removed or duplicated in place.
          const qsizetype length = qsizetype(random() % quint64(std::min<qsizetype>(4096, bytes.size() - at)));
          if (random() % 2)
            bytes.remove(at, length);
          else
            bytes.insert(at, bytes.mid(at, length));
        }
        break;
      case 12:  // a page that stalls or exhausts the engine
        // The whole file is replaced by one of the hostile families.
        bytes = hostileFamily(bytes, random);
        break;
      case 13:  // object and cross-reference streams with counts, offsets and widths that lie
        // A bracketed value can replace a number and a number a bracketed value, so /W and /Index
        // can also take the wrong type.
        replaceSome(bytes, "/(N|First|W|Index|Size|Prev)\\s*(\\[[^\\]]*\\]|\\d+)", random, [&](const QRegularExpressionMatch& m) {
          static const char* values[] = {"0", "-1", "2147483647", "999999", "[0 0 0]", "[1 8 1]", "[4 4 4]", "[0 2147483647]", "[]"};
          return "/" + m.captured(1).toLatin1() + ' ' + values[random() % 9];
        });
        replaceSome(bytes, "/Type\\s*/(ObjStm|XRef)[^>]*>>\\s*stream\\r?\\n", random, [&](const QRegularExpressionMatch& m) {
          QByteArray s = m.captured(0).toLatin1();
          return s + QByteArray(1 + int(random() % 8), char(random()));  // the stream's first bytes shifted
        });
        break;
      case 14: {  // a chain of incremental updates, sometimes one that points back at itself
        // Between 20 and 419 updates each redefine one of eight numbers, n to n + 7, as a small
        // array. Each update's /Prev names the one before it. The optional last trailer sets /Prev
        // and startxref to the offset of the last "startxref" keyword already in the file.
        const int updates = 20 + int(random() % 400);
        const int n = freeObjectNumber(bytes);
        for (int i = 0; i < updates; ++i) appendObject(bytes, n + int(random() % 8), "[" + QByteArray::number(i) + "]");
        if (random() % 2) {
          const qsizetype at = bytes.lastIndexOf("startxref");
          if (at > 0) bytes += "trailer\n<< /Size 1 /Prev " + QByteArray::number(at) + " >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
        }
        break;
      }
      case 15: {  // an /Encrypt dictionary that makes no sense
        static const char* dicts[] = {
            "<< /Filter /Standard /V 99 /R 99 /Length 4096 /O (x) /U (y) /P -1 >>",
            "<< /Filter /Standard /V 5 /R 6 /Length 256 /O <00> /U <00> /OE <> /UE <> /Perms <> /P -4 "
            "/CF << /StdCF << /CFM /AESV3 /Length -1 >> >> /StmF /StdCF /StrF /StdCF >>",
            "<< /Filter /Standard /V 2 /R 3 /Length 2147483647 /O (0123456789012345678901234567890123) /U () /P 0 >>",
            "<< /Filter /Unknown /SubFilter /x >>", "[1 2 3]", "null"};
        const int n = freeObjectNumber(bytes);
        // The junk object gets a fresh number, and the new trailer names it as /Encrypt along with
        // an /ID pair.
        appendObjects(bytes, {{n, dicts[random() % 6]}}, " /Encrypt " + QByteArray::number(n) + " 0 R /ID [<00> <00>]");
        break;
      }
      case 16: {  // embedded font programs replaced with damaged ones
        static const QRegularExpression fontFile(QStringLiteral("/FontFile[23]?\\s+(\\d+)\\s+0\\s+R"));
        QList<std::pair<int, QByteArray>> bodies;
        // At most eight /FontFile references are replaced, each picked with even odds. When none
        // are picked, appendObjects leaves the file unchanged.
        for (auto it = fontFile.globalMatch(QString::fromLatin1(bytes)); it.hasNext() && bodies.size() < 8;) {
          const auto m = it.next();
          if (random() % 2) continue;
          const QByteArray program = damagedFontProgram(random);
          // /Length is exact, while /Length1 is one less, equal or one more than the program's
          // size.
          bodies.append({m.captured(1).toInt(), "<< /Length " + QByteArray::number(program.size()) + " /Length1 " +
                                                     QByteArray::number(program.size() + qsizetype(random() % 3) - 1) +
                                                     " /Subtype /OpenType >>\nstream\n" + program + "\nendstream"});
        }
        appendObjects(bytes, bodies);
        break;
      }
      default:  // numbers swapped for extreme ones
        // Whole numbers of one to six digits are the targets.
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
  // The awaited task's value is wrapped in the optional. Any exception becomes nullopt.
  try {
    co_return co_await std::move(task);
  } catch (...) {
    co_return std::nullopt;
  }
}

// This is the overload for tasks without a value. It reports true when the task finished and false
// when it threw.
QCoro::Task<bool> caught(QCoro::Task<> task) {
  try {
    co_await std::move(task);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// The task's outcome is reduced to whether it completed without throwing. Any value it produced is
// discarded.
template <typename T>
bool attempt(QCoro::Task<T>&& task) {
  if constexpr (std::is_void_v<T>)
    return run(caught(std::move(task)));
  else
    return run(caught(std::move(task))).has_value();
}

// This runs inside the child process. It opens the case, loads, renders and extracts text per
// page, closes the document, then runs the file tools. It returns 0 when every step succeeded and
// 1 when the file did not open or any step failed. It returns 3 when the two-page copy cannot be
// written, which runChild counts as a crash because it is above 1.
int runCase(const QString& path, const QString& goodPath, const QString& outDir) {
  bool clean = true;
  QElapsedTimer clock;
  clock.start();
  // TOVRIN_FUZZ_TRACE=1 tells how long each path took, for looking into a slow case.
  const bool trace = qEnvironmentVariableIsSet("TOVRIN_FUZZ_TRACE");
  int stepNumber = 0;
  // One failed step makes the whole case fail cleanly, but the remaining steps still run.
  const auto step = [&](bool ok) {
    clean = clean && ok;
    if (trace) std::fprintf(stderr, "step %d: %s at %lld ms\n", ++stepNumber, ok ? "ok" : "failed", clock.elapsed());
  };
  // What the driver counts apart from the outcome: engine processes ended, and the steps of one
  // engine call that waited past its deadline.
  int waits = 0;
  qint64 longest = 0;
  QElapsedTimer stepClock;
  // stepClock.restart returns the time since the last restart, so each caller restarts it just
  // before the call it measures. A step over kWaitMs counts as one wait, and the longest step is
  // kept for the report.
  const auto timed = [&](bool ok) {
    const qint64 ms = stepClock.restart();
    longest = std::max(longest, ms);
    if (ms > kWaitMs) ++waits;
    return ok;
  };
  // This writes three space-separated numbers that runChild reads back: ended engine processes,
  // waits and the longest step in ms. It runs before every return, so even an unopenable file
  // leaves a report.
  const auto report = [&](int code) {
    QFile out(outDir + QStringLiteral("/report"));
    if (out.open(QIODevice::WriteOnly))
      out.write(QByteArray::number(PdfEngine::endedProcesses()) + ' ' + QByteArray::number(waits) + ' ' + QByteArray::number(longest));
    return code;
  };
  // The deadline is set before initialize so that every engine call in the case is bound by 3 s.
  PdfEngine::setCallDeadline(kCallDeadline);
  tovrin::bench::run(PdfEngine::initialize());
  stepClock.start();
  std::optional<EngineDocument> doc = run(caught(EngineDocument::open(path)));
  timed(true);
  // A file that throws on open ends the case as a clean failure, with no tools run.
  if (!doc) return report(1);
  const int pages = std::min(doc->pageCount(), kPagesRendered);
  for (int number = 1; number <= pages; ++number) {
    const EnginePage& page = doc->page(number);
    stepClock.restart();
    step(timed(attempt(page.ensureLoaded())));
    PageRenderArgs args;
    // Sizes are clamped to 1 to 14400 and scaled to fit 400 by 400. A 612 by 792 page gives s =
    // 400 / 792, about 309 by 400 pixels. A 1e9 box is treated as 14400.
    const double w = std::clamp(page.width(), 1.0, 14400.0), h = std::clamp(page.height(), 1.0, 14400.0);
    const double s = std::min(400 / w, 400 / h);
    args.fullWidth = std::max(1, int(w * s));
    args.fullHeight = std::max(1, int(h * s));
    args.flags = kRenderLcdText;
    stepClock.restart();
    std::optional<PageBitmap> bitmap = run(caught(page.render(args)));
    timed(true);
    // The bitmap is released at once. Only whether rendering succeeded matters.
    if (bitmap) bitmap->release();
    step(bitmap.has_value());
    stepClock.restart();
    step(timed(attempt(page.loadStructuredText())));
  }
  // The document is closed before the tools, which work from the paths instead.
  run(doc->close());

  // The tools that go over every page get the first pages of the file when it has more.
  QString wholeFile = path;
  if (pages > kPagesThroughWholeFileTools) {
    QList<int> first;
    for (int i = 1; i <= kPagesThroughWholeFileTools; ++i) first << i;
    // This extracts pages 1 and 2 of the case into a new file in the case directory.
    const std::optional<QByteArray> part = run(caught(PdfTools::extractPages(path, first)));
    step(part.has_value());
    // Without its first pages the whole-file tools would go through every page of a long file.
    if (!part) wholeFile.clear();
    if (part) {
      wholeFile = outDir + QStringLiteral("/first-pages.pdf");
      QFile out(wholeFile);
      if (!out.open(QIODevice::WriteOnly) || out.write(*part) != part->size()) return report(3);
    }
  }
  if (!wholeFile.isEmpty()) step(attempt(PdfTools::extractText(wholeFile)));
  // Merging always runs on the full case file, paired with the driver's known-good page.
  step(attempt(PdfTools::merge({path, goodPath})));
  const std::optional<QList<NamedBytes>> parts = run(caught(PdfTools::splitByRanges(path, {{1}, {2, 3}})));
  // A failed split counts as one failed step, and saving is then not attempted.
  step(parts && attempt(PdfTools::saveBatchToFolder(outDir + QStringLiteral("/split"), *parts)));
  if (!wholeFile.isEmpty()) {
    step(attempt(PdfTools::exportImages(wholeFile)));
    step(attempt(PdfTools::compress(wholeFile, 60)));
  }
  return report(clean ? 0 : 1);
}

// ---- the driver ----

struct Outcome {
  // The enum order matters: runDriver uses `kind` as the index into counts[0..3] and prints them
  // in this order.
  enum Kind { clean, failed, crashed, hung } kind = clean;
  // This is ru_maxrss from wait4, which Linux reports in kilobytes.
  long peakKb = 0;
  int engineEnds = 0;  // engine processes the case's program ended or lost
  int waits = 0;       // its steps of one engine call that waited past the deadline and a second
  qint64 longestMs = 0;
};

// This forks and execs this same program in "fuzz-case" mode. The parent polls wait4 with WNOHANG
// every 20 ms, so it can enforce the wall bound and collect the child's resource usage. The paths
// are encoded before fork, so between fork and exec the child only calls setrlimit, open, dup2,
// execl and _exit.
Outcome runChild(const QString& program, const QString& input, const QString& good, const QString& work) {
  const QByteArray exe = QFile::encodeName(program), in = QFile::encodeName(input), ok = QFile::encodeName(good),
                   dir = QFile::encodeName(work);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{kAddressLimit, kAddressLimit};
    setrlimit(RLIMIT_AS, &limit);
    // Once the soft limit of 20 s of processor time is reached the kernel sends SIGXCPU, and at
    // the 21 s hard limit SIGKILL. Both are classified as a hang below.
    rlimit cpu{kTimeoutSeconds, kTimeoutSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    rlimit noCore{0, 0};
    // With no core files, a crashing case leaves nothing behind on disk.
    setrlimit(RLIMIT_CORE, &noCore);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      // The child's stdout and stderr go to /dev/null so cases cannot flood the driver's output.
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(exe.constData(), exe.constData(), "fuzz-case", in.constData(), ok.constData(), dir.constData(), nullptr);
    // A failed exec exits with 127, which counts as a crash. _exit skips the copied parent's
    // atexit handlers and stdio buffers.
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
    // SIGKILL is sent once. The loop keeps polling until the child is reaped.
    if (!killed && clock.elapsed() > kWallTimeoutSeconds * 1000) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.peakKb = usage.ru_maxrss;
  // A wall-clock kill, SIGXCPU or any SIGKILL, including one from the kernel's memory handling,
  // counts as a hang. Other signals and exit codes above 1 count as crashes. Exit 0 counts as
  // clean and 1 as a clean failure.
  if (killed || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)))
    outcome.kind = Outcome::hung;
  else if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    outcome.kind = Outcome::crashed;
  else
    outcome.kind = WEXITSTATUS(status) == 0 ? Outcome::clean : Outcome::failed;
  // A child that died before writing its report leaves these counts at zero. Missing fields also
  // read as 0.
  QFile report(work + QStringLiteral("/report"));
  if (report.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> fields = report.readAll().split(' ');
    outcome.engineEnds = fields.value(0).toInt();
    outcome.waits = fields.value(1).toInt();
    outcome.longestMs = fields.value(2).toLongLong();
  }
  return outcome;
}

// `args` no longer holds the "fuzz" word: index 0 is SEED_DIR, 1 COUNT, 2 FINDINGS_DIR, 3 JOBS and
// 4 FIRST.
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
  // Every case merges with this one good file, which lives in the temporary directory removed when
  // the driver returns.
  const QString good = work.path() + QStringLiteral("/good.pdf");
  {
    QFile file(good);
    if (!file.open(QIODevice::WriteOnly) || file.write(test::makeLinesPdf({{QStringLiteral("A good page.")}})) < 0) return 2;
  }
  // Children re-run this executable, which runFuzzBench sends into runCase on "fuzz-case".
  const QString program = QCoreApplication::applicationFilePath();
  // Each worker claims a case index with an atomic post-increment, so every index from first to
  // first + count - 1 runs exactly once.
  std::atomic<int> next{first};
  std::mutex mutex;
  int counts[4] = {};
  long peakKb = 0;
  int peakCase = -1;
  int overGb = 0;
  int engineEnds = 0, casesEndingEngines = 0, waits = 0, casesWaiting = 0;
  qint64 longestMs = 0;
  QElapsedTimer clock;
  clock.start();
  // Each slot has its own directory, wiped before every case. This keeps concurrent children apart
  // and stops runChild reading the previous case's report.
  const auto worker = [&](int slot) {
    for (int i = next++; i < first + count; i = next++) {
      // Case i takes seed i % seeds.size(). With 5 seeds, case 12 mutates seed 2.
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
      // The lock guards every tally and the findings output shared by the worker threads.
      std::lock_guard lock(mutex);
      ++counts[outcome.kind];
      if (outcome.peakKb > peakKb) {
        peakKb = outcome.peakKb;
        peakCase = i;
      }
      // 1024 * 1024 KB is 1 GiB.
      if (outcome.peakKb > 1024 * 1024) ++overGb;
      engineEnds += outcome.engineEnds;
      casesEndingEngines += outcome.engineEnds > 0;
      waits += outcome.waits;
      casesWaiting += outcome.waits > 0;
      longestMs = std::max(longestMs, outcome.longestMs);
      if (outcome.waits > 0) {
        // A case whose steps waited is kept as wait-i.pdf, whatever its outcome.
        QFile::copy(path, findings + QStringLiteral("/wait-%1.pdf").arg(i));
        std::printf("case %d: waited %lld ms\n", i, outcome.longestMs);
      }
      if (outcome.kind == Outcome::crashed || outcome.kind == Outcome::hung) {
        const char* kind = outcome.kind == Outcome::crashed ? "crash" : "hang";
        QFile::copy(path, findings + QStringLiteral("/%1-%2.pdf").arg(QLatin1String(kind)).arg(i));
        std::printf("case %d: %s\n", i, kind);
      }
      // `done` is computed under the lock, so each count is seen by exactly one thread and a
      // progress line prints once per 250 cases.
      const int done = counts[0] + counts[1] + counts[2] + counts[3];
      if (done % 250 == 0) {
        std::printf("%d cases, %.0f s: %d clean, %d failed cleanly, %d crashed, %d hung; %d engine processes ended "
                    "in %d cases; %d waits; peak %.0f MB\n",
                    done, clock.elapsed() / 1000.0, counts[0], counts[1], counts[2], counts[3], engineEnds,
                    casesEndingEngines, waits, peakKb / 1024.0);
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
  std::printf("fuzz: apart from those, %d engine processes ended (past the %lld ms deadline, out of memory or "
              "crashed) in %d cases; %d steps in %d cases waited past the deadline and a second; longest step %lld ms\n",
              engineEnds, qint64(kCallDeadline.count()), casesEndingEngines, waits, casesWaiting, longestMs);
  // Any crash, hang or wait makes the run exit with 1.
  return counts[2] + counts[3] + waits > 0 ? 1 : 0;
}

}  // namespace

// "fuzz-case" runs one case in a child, with input, good file and work directory. Any other call
// drops its first argument, the "fuzz" word of the usage line, and runs the driver.
int runFuzzBench(const QStringList& args) {
  if (args.value(0) == QLatin1String("fuzz-case")) return runCase(args.value(1), args.value(2), args.value(3));
  return runDriver(args.mid(1));
}

}  // namespace tovrin::bench
