/*
 * Checks the stored records' JSON forms: the key order and exact text they write, the defaults
 * they take for missing keys, and the RecordDecodeError each throws for a wrong type or a missing
 * required key. Most tests decode with fromJson, compare fields, write with toJson and decode that
 * again, so each record's two directions are held to agree. Times go through recordjson::parseTime
 * and formatTime, which read zoned or unzoned text and write local text with milliseconds and no
 * zone. copyWith, labels, captions and bounds are checked where a record has them.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "models/app_settings.h"
#include "models/found_pdf.h"
#include "models/library_item.h"
#include "models/markup.h"
#include "models/pdf_signature.h"
#include "models/pdf_tab.h"
#include "models/text_edit.h"
#include "models/text_run.h"

using namespace tovrin;

namespace {

Json parse(const char* text) { return Json::parse(text); }

// Keys come out in the object's iteration order, so tests can check the order in which a record
// writes them.
std::vector<std::string> keysOf(const Json& json) {
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Local time with exactly three fraction digits and no zone suffix, the form formatTime writes.
const QRegularExpression kTimeText(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}$)"));

}  // namespace

TEST(LibraryItem, WritesKeysInOrderWithLocalTimeText) {
  LibraryItem item{QStringLiteral("/d/a.pdf"), QStringLiteral("a.pdf"),
                   QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 512)), 3, 10, 2048, true};
  const Json json = item.toJson();
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"path", "name", "lastOpened", "page", "pageCount",
                                                    "sizeBytes", "favorite"}));
  // The whole dump is compared, so key order, number forms and the time text must all match; 512
  // ms appears as .512.
  EXPECT_EQ(json.dump(), R"({"path":"/d/a.pdf","name":"a.pdf","lastOpened":"2026-03-05T14:07:09.512",)"
                         R"("page":3,"pageCount":10,"sizeBytes":2048,"favorite":true})");
  const LibraryItem back = LibraryItem::fromJson(json);
  EXPECT_EQ(back.lastOpened, item.lastOpened);
  EXPECT_EQ(back.page, 3);
  EXPECT_TRUE(back.favorite);
}

TEST(LibraryItem, MissingKeysTakeDefaults) {
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  // Only path and name are given, so every other field takes its default.
  const LibraryItem item = LibraryItem::fromJson(parse(R"({"path":"a.pdf","name":"a.pdf"})"));
  EXPECT_EQ(item.page, 1);
  EXPECT_EQ(item.pageCount, 0);
  EXPECT_EQ(item.sizeBytes, 0);
  EXPECT_FALSE(item.favorite);
  // A missing time becomes the current time, so it is bounded by a second before the parse and the
  // time just after it.
  EXPECT_GE(item.lastOpened, before);
  EXPECT_LE(item.lastOpened, QDateTime::currentDateTime());
  // An unreadable time falls back to now as well.
  EXPECT_GE(LibraryItem::fromJson(parse(R"({"path":"a","name":"a","lastOpened":"yesterday"})")).lastOpened, before);
}

TEST(LibraryItem, CopyWithReplacesOnlyItsFields) {
  LibraryItem item{QStringLiteral("p"), QStringLiteral("n"), QDateTime::currentDateTime(), 2, 9, 77, false};
  // Designated initializers must follow the argument type's declaration order, so favorite is
  // declared before page there; fields not named keep the item's values.
  const LibraryItem copy = item.copyWith({.favorite = true, .page = 5});
  EXPECT_TRUE(copy.favorite);
  EXPECT_EQ(copy.page, 5);
  EXPECT_EQ(copy.pageCount, 9);
  EXPECT_EQ(copy.sizeBytes, 77);
  EXPECT_EQ(copy.lastOpened, item.lastOpened);
  // copyWith leaves the original unchanged.
  EXPECT_EQ(item.page, 2);
}

TEST(StoredRecords, WrongTypesFailToDecode) {
  // Each case is a record that must not decode.
  const std::vector<std::pair<const char*, std::function<void(const Json&)>>> cases = {
      {R"({"name":"a"})", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"({"path":"a","name":"a","page":2.0})", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"({"path":"a","name":"a","page":"2"})", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"({"path":"a","name":"a","favorite":1})", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"({"path":"a","name":"a","page":99999999999})", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"(["path"])", [](const Json& j) { LibraryItem::fromJson(j); }},
      {R"({"id":"m","pageNumber":1,"left":0,"top":1,"right":1,"bottom":0})",
       [](const Json& j) { Markup::fromJson(j); }},  // no colour
      {R"({"id":"m","pageNumber":1,"color":1,"left":0,"top":1,"right":1,"bottom":0,"note":5})",
       [](const Json& j) { Markup::fromJson(j); }},
      {R"({"id":"e","pageNumber":1,"left":0,"top":1,"right":1})", [](const Json& j) { TextEdit::fromJson(j); }},
      {R"({"id":"e","pageNumber":1,"left":0,"top":1,"right":1,"bottom":0,"covers":[1,2]})",
       [](const Json& j) { TextEdit::fromJson(j); }},
      {R"({"id":"e","pageNumber":1,"left":0,"top":1,"right":1,"bottom":0,"glyphs":[[1,"2",3,4]]})",
       [](const Json& j) { TextEdit::fromJson(j); }},
      {R"({"id":"e","pageNumber":1,"left":0,"top":1,"right":1,"bottom":0,"fontWeight":400.5})",
       [](const Json& j) { TextEdit::fromJson(j); }},
      {R"({"id":"s","pageNumber":1,"left":0,"top":1,"right":1,"bottom":0,"png":"not base64!"})",
       [](const Json& j) { PdfSignature::fromJson(j); }},
      {R"({"name":"x.pdf"})", [](const Json& j) { FoundPdf::fromJson(j); }},
  };
  for (const auto& [text, decode] : cases) {
    EXPECT_THROW(decode(parse(text)), RecordDecodeError) << text;
  }
}

TEST(AppSettings, UnknownOrMistypedEnumsFallBackToTheFirstValue) {
  const AppSettings s = AppSettings::fromJson(parse(R"({"themeMode":"dark","layoutMode":"spread"})"));
  EXPECT_EQ(s.themeMode, ThemeModeName::dark);
  // readingMode is absent and "spread" is not a layout name, so both take their first values,
  // paper and continuous.
  EXPECT_EQ(s.readingMode, ReadingMode::paper);
  EXPECT_EQ(s.layoutMode, PageLayoutMode::continuous);
  EXPECT_FALSE(s.keepScreenOn);
  // A number where a name is expected also falls back, here to system.
  EXPECT_EQ(AppSettings::fromJson(parse(R"({"themeMode":2})")).themeMode, ThemeModeName::system);

  AppSettings all;
  all.keepScreenOn = true;
  const AppSettings changed = all.copyWith({.readingMode = ReadingMode::night, .layoutMode = PageLayoutMode::bookSingle});
  // Every field is written, each enum as its value name.
  EXPECT_EQ(changed.toJson().dump(),
            R"({"themeMode":"system","readingMode":"night","layoutMode":"bookSingle","keepScreenOn":true})");
  EXPECT_EQ(AppSettings::fromJson(changed.toJson()).layoutMode, PageLayoutMode::bookSingle);
}

TEST(Markup, UnknownKindIsHighlightAndAbsentTextsWriteNull) {
  // The unknown kind circle reads as highlight; the colour 4294901760 is 0xFFFF0000.
  const Markup m = Markup::fromJson(parse(
      R"({"id":"m1","pageNumber":2,"kind":"circle","color":4294901760,"left":1,"top":20.5,"right":30,"bottom":4})"));
  EXPECT_EQ(m.kind, MarkupKind::highlight);
  EXPECT_EQ(m.color, 0xFFFF0000u);
  EXPECT_FALSE(m.note.has_value());
  // Whole-number coordinates are written as doubles such as 1.0, and the absent note and text are
  // written as null rather than left out.
  EXPECT_EQ(m.toJson().dump(), R"({"id":"m1","pageNumber":2,"kind":"highlight","color":4294901760,)"
                               R"("left":1.0,"top":20.5,"right":30.0,"bottom":4.0,"note":null,"text":null})");
  Markup note = m;
  note.kind = MarkupKind::note;
  note.note = QStringLiteral("Check \u00B7 this");
  // Writing and then reading keeps the note kind and the non-ASCII note text.
  const Markup back = Markup::fromJson(note.toJson());
  EXPECT_EQ(back.kind, MarkupKind::note);
  EXPECT_EQ(back.note, QStringLiteral("Check \u00B7 this"));
}

TEST(TextEdit, MinimalRecordReadsAsUnchangedArialEdit) {
  // Only id, page number and the four edges are given; the checks below show the defaults for
  // everything else.
  const TextEdit e = TextEdit::fromJson(parse(R"({"id":"e","pageNumber":1,"left":1,"top":2,"right":3,"bottom":0})"));
  EXPECT_EQ(e.fontFamily, QStringLiteral("Arial"));
  EXPECT_EQ(e.fontSize, 12.0);
  EXPECT_EQ(e.color, 0xFF000000u);
  EXPECT_EQ(e.paperColor, 0xFFFFFFFFu);
  EXPECT_EQ(e.fontWeight, 400);
  EXPECT_TRUE(e.covers.isEmpty());
  EXPECT_TRUE(e.glyphs.isEmpty());
  EXPECT_FALSE(e.freeform);
  // With neither text nor originalText set, the edit reports no change.
  EXPECT_FALSE(e.changed());
  const std::string dumped = e.toJson().dump();
  EXPECT_NE(dumped.find(R"("fontSize":12.0)"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find(R"("letterSpacing":0.0)"), std::string::npos) << dumped;
}

TEST(TextEdit, BoxListsKeepTheirStoredLengthAndRoundTrip) {
  const TextEdit e = TextEdit::fromJson(parse(
      R"({"id":"e","pageNumber":3,"left":1,"top":2,"right":3,"bottom":0,"text":"new","originalText":"old",)"
      R"("covers":[[1,2,3,4],[5,6]],"glyphs":[[1.5,2,3,4]],"freeform":true,"italic":true})"));
  // Each cover keeps its stored length, four and two entries, and is neither padded nor dropped.
  ASSERT_EQ(e.covers.size(), 2);
  EXPECT_EQ(e.covers[1], (QList<double>{5, 6}));
  // Here text "new" differs from originalText "old", and the edit counts as changed.
  EXPECT_TRUE(e.changed());
  const Json json = e.toJson();
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "pageNumber", "left", "top", "right", "bottom", "text",
                                                    "fontFamily", "fontSize", "color", "originalText",
                                                    "letterSpacing", "fontWeight", "covers", "freeform", "italic",
                                                    "paperColor", "glyphs"}));
  // Cover numbers are written back as doubles.
  EXPECT_EQ(json["covers"].dump(), "[[1.0,2.0,3.0,4.0],[5.0,6.0]]");
  const TextEdit back = TextEdit::fromJson(json);
  EXPECT_EQ(back.glyphs, e.glyphs);
  EXPECT_TRUE(back.freeform);
  EXPECT_TRUE(back.italic);
}

TEST(TextEdit, LabelAndCopyWith) {
  TextEdit e;
  e.fontWeight = 700;
  e.fontSize = 11.5;
  // Weight 700 gives the Bold prefix, and 11.5 points shows as 12, so the size is rounded to whole
  // points.
  EXPECT_EQ(e.label(), QStringLiteral("Bold Arial 12 pt"));
  e.fontWeight = 699;
  // 699 gets no prefix, and neither does 600 below; 9.2 shows as 9.
  EXPECT_EQ(e.label(), QStringLiteral("Arial 12 pt"));
  const TextEdit t = e.copyWith({.fontFamily = QStringLiteral("Times New Roman"), .fontSize = 9.2, .fontWeight = 600});
  EXPECT_EQ(t.label(), QStringLiteral("Times New Roman 9 pt"));
  EXPECT_EQ(e.fontFamily, QStringLiteral("Arial"));
}

TEST(PdfSignature, PictureBytesAndCaption) {
  const PdfSignature noPng =
      PdfSignature::fromJson(parse(R"({"id":"s","pageNumber":1,"left":0,"top":10,"right":10,"bottom":0})"));
  // A record without png decodes with empty picture bytes and the default signer text, contrast
  // and opacity.
  EXPECT_TRUE(noPng.png.isEmpty());
  EXPECT_EQ(noPng.signer, QStringLiteral("Signed"));
  EXPECT_DOUBLE_EQ(noPng.contrast, 1.12);
  EXPECT_DOUBLE_EQ(noPng.opacity, 1.0);

  PdfSignature s = noPng;
  // The length 10 is passed so the bytes after the embedded NUL are kept.
  s.png = QByteArray("\x89PNG\r\n\x1a\n\x00\xff", 10);
  s.signer = QStringLiteral("Ann Lee");
  s.signedAt = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
  // The date label is day, month, year: 5 March 2026 gives 05/03/2026.
  EXPECT_EQ(s.dateLabel(), QStringLiteral("05/03/2026"));
  EXPECT_EQ(s.caption(), QStringLiteral("Signed by Ann Lee \u00B7 05/03/2026"));
  const Json json = s.toJson();
  EXPECT_EQ(json["png"], s.png.toBase64().toStdString());
  EXPECT_EQ(json["signedAt"], "2026-03-05T09:00:00.000");
  // Opacity 1 is written as the double 1.0.
  EXPECT_EQ(json["opacity"].dump(), "1.0");
  const PdfSignature back = PdfSignature::fromJson(json);
  EXPECT_EQ(back.png, s.png);
  EXPECT_EQ(back.signedAt, s.signedAt);

  // Only position and opacity change; the picture bytes are carried over.
  const PdfSignature moved = s.copyWith({.left = 5, .opacity = 0.5});
  EXPECT_EQ(moved.left, 5);
  EXPECT_EQ(moved.opacity, 0.5);
  EXPECT_EQ(moved.png, s.png);
}

TEST(FoundPdf, NameAndTimeFallbacks) {
  // With no name the path is used, and an unreadable time becomes the epoch, not the current time
  // as in LibraryItem.
  const FoundPdf f = FoundPdf::fromJson(parse(R"({"path":"/x/r.pdf","modified":"not a date"})"));
  EXPECT_EQ(f.name, QStringLiteral("/x/r.pdf"));
  EXPECT_EQ(f.modified.toSecsSinceEpoch(), 0);
  EXPECT_EQ(keysOf(f.toJson()), (std::vector<std::string>{"path", "name", "sizeBytes", "modified"}));
}

TEST(RecordTimes, ReadZonesAndWriteLocalText) {
  // A zone suffix reads as that instant.
  const QDateTime utc = FoundPdf::fromJson(parse(R"({"path":"p","modified":"2026-03-05T14:07:09.512Z"})")).modified;
  EXPECT_EQ(utc.toUTC(), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 512), Qt::UTC));
  const QDateTime offset =
      FoundPdf::fromJson(parse(R"({"path":"p","modified":"2026-03-05T16:07:09+02:00"})")).modified;
  EXPECT_EQ(offset.toUTC(), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC));
  // Microseconds are read (to the millisecond); the written text is local with no suffix.
  const QDateTime micro = FoundPdf::fromJson(parse(R"({"path":"p","modified":"2026-03-05T14:07:09.512345"})")).modified;
  // 512345 microseconds read as 512 milliseconds, and text with no suffix is taken as local time.
  EXPECT_EQ(micro, QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 512)));
  // A time read as UTC is still written as local text matching kTimeText.
  EXPECT_TRUE(kTimeText.match(recordjson::formatTime(utc)).hasMatch());
  // 30 February does not exist, so the text is refused instead of rolling over into March.
  EXPECT_FALSE(recordjson::parseTime(QStringLiteral("2026-02-30T10:00:00")).has_value());
}

TEST(PdfTab, NameIsTheLastSegment) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("C:\\Docs\\report.pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("C:/Docs/"), QString()},
      {QStringLiteral("/home/u/a\\b.pdf"), QStringLiteral("b.pdf")},
  };
  // Both slash kinds split the path, so "/home/u/a\\b.pdf" gives b.pdf, and a trailing separator
  // gives an empty name.
  for (const auto& [path, name] : cases) EXPECT_EQ((PdfTab{path, 1}.name()), name) << path.toStdString();
}

TEST(TextRun, BoundsAreTheUnionOfItsRects) {
  const TextRun run{QStringLiteral("ab"), {PageRect{10, 20, 30, 5}, PageRect{40, 25, 50, 8}}};
  // The union takes the smallest first value, the largest second and third, and the smallest
  // fourth: 10, 25, 50, 5.
  EXPECT_EQ(run.bounds(), (PageRect{10, 25, 50, 5}));
  // A run with no rects has no bounds and throws.
  EXPECT_THROW(TextRun{}.bounds(), std::logic_error);
}
