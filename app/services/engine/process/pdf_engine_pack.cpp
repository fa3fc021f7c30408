// qpdf's headers warn unless told which of its pointer interfaces the code uses: the current one.
#define POINTERHOLDER_TRANSITION 4
#include "services/engine/process/pdf_engine_pack.h"
#include "services/system/large_buffers.h"

#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::engine_pack {

using PdfPacker::Assembled;
using PdfPacker::Keep;
using PdfPacker::PageOf;
using PdfPacker::PagePicture;

namespace {

using PackError = std::runtime_error;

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

// Written unencrypted, or protected as `protectedLike` is (the same passwords and permissions).
QByteArray writePacked(QPDF& pdf, qsizetype expected, QPDF* protectedLike = nullptr) {
  QByteArray out;
  out.reserve(expected);
  ByteSink sink(out);
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&sink);
  writer.setObjectStreamMode(qpdf_o_generate);
  // Stream data as it is: images and page contents are copied, never decoded and encoded again.
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.setPreserveEncryption(false);
  if (protectedLike && protectedLike->isEncrypted()) writer.copyEncryptionParameters(*protectedLike);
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

// A password as qpdf takes it, overwritten once the read is done.
class Secret {
 public:
  explicit Secret(std::optional<QByteArray>& password) : password_(password) {
    if (password_) password_->append('\0');
  }
  ~Secret() {
    if (password_) std::fill(password_->begin(), password_->end(), '\0');
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const char* text() const { return password_ ? password_->constData() : nullptr; }

 private:
  std::optional<QByteArray>& password_;
};

// Reads the file into `pdf`; returns its size.
qint64 readFile(QPDF& pdf, Input& input, int number) {
  if (!input.file) throw PackError("The file could not be opened.");
  const qint64 size = input.file->size();
  // A document the user gave a password for reads with it, as the engine reads it.
  Secret secret(input.password);
  pdf.processInputSource(std::make_shared<RegularFileSource>(std::move(input.file), "file " + std::to_string(number + 1)),
                         secret.text());
  return size;
}

// What a copy read and made. Taking qpdf's documents apart costs about a third of a whole
// merge, so it is done on another pool thread once the bytes are handed back, unless they hold
// a large heap (a long document's objects, 150-200 MB for a thousand pages): that goes back
// before the answer, or the work that follows would be done beside it.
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
#if defined(__GLIBC__)
  constexpr size_t kLargeHeap = size_t(64) << 20;
  if (mallinfo2().uordblks > kLargeHeap) {
    documents.reset();
    // A heap of small blocks, which it keeps until told.
    LargeBuffers::trimHeaps();
    return;
  }
#endif
  auto held = std::make_shared<std::unique_ptr<Documents>>(std::move(documents));
  QThreadPool::globalInstance()->start([held] { held->reset(); });
}

// The engine's page copy keeps an annotation's /Parent as the source's object number without
// copying what it named, so in the copy it names some other object (a widget's field becomes, say,
// a picture). Such a /Parent is dropped: the annotation keeps its look, and nothing points at an
// object it does not belong to. A widget belongs to a parent that lists it among its /Kids, a
// pop-up to one whose /Popup it is.
void dropStrayParents(QPDF& pdf) {
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle annot : annots.aitems()) {
      if (!annot.isDictionary() || !annot.hasKey("/Parent")) continue;
      QPDFObjectHandle subtype = annot.getKey("/Subtype");
      const bool widget = subtype.isName() && subtype.getName() == "/Widget";
      const bool popup = subtype.isName() && subtype.getName() == "/Popup";
      if (!widget && !popup) continue;
      QPDFObjectHandle parent = annot.getKey("/Parent");
      const auto isThis = [&](QPDFObjectHandle other) {
        return annot.isIndirect() && other.isIndirect() && other.getObjGen() == annot.getObjGen();
      };
      bool belongs = false;
      if (parent.isDictionary() && widget && parent.getKey("/Kids").isArray()) {
        for (QPDFObjectHandle kid : parent.getKey("/Kids").aitems()) belongs = belongs || isThis(kid);
      } else if (parent.isDictionary() && popup) {
        belongs = isThis(parent.getKey("/Popup"));
      }
      if (!belongs) annot.removeKey("/Parent");
    }
  }
}

}  // namespace

QByteArray pack(const QByteArray& pdf, std::optional<Input> protectedLike) {
  {
    auto documents = std::make_unique<Documents>();
    documents->sources.push_back(reader());
    QPDF& in = *documents->sources.back();
    in.processMemoryFile("pdf", pdf.constData(), static_cast<size_t>(pdf.size()));
    dropStrayParents(in);
    QPDF* protection = nullptr;
    if (protectedLike) {
      documents->sources.push_back(reader());
      protection = documents->sources.back().get();
      readFile(*protection, *protectedLike, 0);
    }
    QByteArray packed = writePacked(in, pdf.size() / 2, protection);
    // qpdf reads the memory in place: the bytes outlive the document.
    documents->keep = pdf;
    releaseLater(std::move(documents));
    return packed;
  }
}

namespace {

// --- What the pages of a new document need besides themselves ---

using Handle = QPDFObjectHandle;

// The page a destination leads to: an explicit one ([page /XYZ ...]) or the /D of a dictionary.
Handle destArray(Handle dest) {
  if (dest.isDictionary()) dest = dest.getKey("/D");
  return dest.isArray() && dest.getArrayNItems() > 0 ? dest : Handle::newNull();
}

// Plain values of another document, made anew in this one.
Handle localCopy(Handle value) { return Handle::parse(value.unparseResolved()); }

// One source file: its document, its pages and where each went in the new one.
struct SourceMap {
  QPDF* pdf = nullptr;
  std::vector<QPDFPageObjectHelper>* pages = nullptr;
  std::map<QPDFObjGen, Handle> firstCopy;  // a source page's first copy in the new document
  Handle firstPage = Handle::newNull();    // the first page of the new document taken from here
  std::unique_ptr<QPDFOutlineDocumentHelper> outlines;
  std::unique_ptr<QPDFAcroFormDocumentHelper> forms;
  QPDFOutlineDocumentHelper& outline() {
    if (!outlines) outlines = std::make_unique<QPDFOutlineDocumentHelper>(*pdf);
    return *outlines;
  }
  QPDFAcroFormDocumentHelper& form() {
    if (!forms) forms = std::make_unique<QPDFAcroFormDocumentHelper>(*pdf);
    return *forms;
  }

  // The destination in the new document, resolved from a name; null when it leads to no kept page.
  Handle mapDest(Handle dest) {
    if (dest.isName() || dest.isString()) dest = outline().resolveNamedDest(dest);
    dest = destArray(dest);
    if (dest.isNull()) return dest;
    Handle page = dest.getArrayItem(0);
    if (!page.isIndirect()) return Handle::newNull();
    const auto found = firstCopy.find(page.getObjGen());
    if (found == firstCopy.end()) return Handle::newNull();
    Handle out = Handle::newArray();
    out.appendItem(found->second);
    for (int i = 1; i < dest.getArrayNItems(); ++i) out.appendItem(localCopy(dest.getArrayItem(i)));
    return out;
  }
};

// The page's box as the engine shows it: the crop box within the media box.
QPDFObjectHandle::Rectangle shownBox(QPDFPageObjectHelper& page) {
  const auto media = page.getMediaBox().getArrayAsRectangle();
  const auto crop = page.getCropBox().getArrayAsRectangle();
  const auto norm = [](QPDFObjectHandle::Rectangle r) {
    return QPDFObjectHandle::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                                       std::max(r.lly, r.ury));
  };
  const auto m = norm(media), c = norm(crop);
  QPDFObjectHandle::Rectangle shown(std::max(m.llx, c.llx), std::max(m.lly, c.lly), std::min(m.urx, c.urx),
                                    std::min(m.ury, c.ury));
  return shown.urx > shown.llx && shown.ury > shown.lly ? shown : m;
}

// Colour components of a baseline or progressive JPEG (its frame header); 3 when not found.
int jpegComponents(const QByteArray& jpeg) {
  for (qsizetype i = 2; i + 9 < jpeg.size();) {
    if (uchar(jpeg[i]) != 0xFF) return 3;
    const uchar marker = uchar(jpeg[i + 1]);
    const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
    if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7)) return uchar(jpeg[i + 9]);
    i += 2 + length;
  }
  return 3;
}

// The page's content becomes the picture over its shown box; only its links stay of its
// annotations. Done to the source page before it is copied.
void drawAsPicture(QPDF& pdf, QPDFPageObjectHelper& page, const PagePicture& picture) {
  Handle dict = page.getObjectHandle();
  const auto box = shownBox(page);
  Handle image = Handle::newStream(&pdf, std::string(picture.jpeg.constData(), size_t(picture.jpeg.size())));
  Handle imageDict = image.getDict();
  const int components = jpegComponents(picture.jpeg);
  imageDict.replaceKey("/Type", Handle::newName("/XObject"));
  imageDict.replaceKey("/Subtype", Handle::newName("/Image"));
  imageDict.replaceKey("/Width", Handle::newInteger(picture.pixelWidth));
  imageDict.replaceKey("/Height", Handle::newInteger(picture.pixelHeight));
  imageDict.replaceKey("/ColorSpace", Handle::newName(components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB"));
  imageDict.replaceKey("/BitsPerComponent", Handle::newInteger(8));
  imageDict.replaceKey("/Filter", Handle::newName("/DCTDecode"));
  Handle xobjects = Handle::newDictionary();
  xobjects.replaceKey("/Im0", image);
  Handle resources = Handle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  char content[256];
  std::snprintf(content, sizeof content, "q %.4f 0 0 %.4f %.4f %.4f cm /Im0 Do Q", box.urx - box.llx, box.ury - box.lly,
                box.llx, box.lly);
  dict.replaceKey("/MediaBox", Handle::newFromRectangle(box));
  for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox", "/Group", "/PieceInfo", "/Thumb", "/VP"})
    dict.removeKey(key);
  dict.replaceKey("/Resources", resources);
  dict.replaceKey("/Contents", Handle::newStream(&pdf, content));
  Handle annots = dict.getKey("/Annots");
  Handle links = Handle::newArray();
  if (annots.isArray()) {
    for (Handle annot : annots.aitems()) {
      if (annot.isDictionary() && annot.getKey("/Subtype").isName() && annot.getKey("/Subtype").getName() == "/Link")
        links.appendItem(annot);
    }
  }
  if (links.getArrayNItems() > 0) dict.replaceKey("/Annots", links);
  else dict.removeKey("/Annots");
}

bool isLink(Handle annot) {
  return annot.isDictionary() && annot.getKey("/Subtype").isName() && annot.getKey("/Subtype").getName() == "/Link";
}

// Links on the copied page lead to the copies of their pages, named ones through explicit
// destinations (names of two merged files may clash); a link into a page left out is dropped.
void relinkPage(Handle page, SourceMap& source) {
  Handle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
  Handle kept = Handle::newArray();
  bool changed = false;
  for (Handle annot : annots.aitems()) {
    if (!isLink(annot)) {
      kept.appendItem(annot);
      continue;
    }
    Handle dest = annot.getKey("/Dest");
    Handle action = annot.getKey("/A");
    const bool goTo = action.isDictionary() && action.getKey("/S").isName() && action.getKey("/S").getName() == "/GoTo";
    if (dest.isNull() && !goTo) {  // a link out of the document, kept as it is
      kept.appendItem(annot);
      continue;
    }
    // Copied once every page was: an explicit destination leads to its page's copy or to null.
    Handle target = dest.isNull() ? action.getKey("/D") : dest;
    Handle mapped;
    if (target.isName() || target.isString()) {
      mapped = source.mapDest(target);
    } else {
      Handle array = destArray(target);
      mapped = array.isNull() || array.getArrayItem(0).isNull() ? Handle::newNull() : array;
    }
    changed = true;
    if (mapped.isNull()) continue;
    annot.removeKey("/A");
    annot.replaceKey("/Dest", mapped);
    kept.appendItem(annot);
  }
  if (changed) page.replaceKey("/Annots", kept);
}

struct OutlineNode {
  Handle title;
  Handle dest;    // explicit, in the new document; null for none
  Handle action;  // for an entry that leads out of the document
  bool open = false;
  std::vector<OutlineNode> kids;
};

constexpr int kMaxOutlineEntries = 200000;

std::vector<OutlineNode> keptEntries(std::vector<QPDFOutlineObjectHelper> items, SourceMap& source, bool whole,
                                     int& budget) {
  std::vector<OutlineNode> nodes;
  for (QPDFOutlineObjectHelper& item : items) {
    if (--budget < 0) break;
    OutlineNode node;
    Handle self = item.getObjectHandle();
    node.title = self.getKey("/Title").isString() ? localCopy(self.getKey("/Title")) : Handle::newString("");
    node.open = item.getCount() > 0;
    node.kids = keptEntries(item.getKids(), source, whole, budget);
    // The helper gives a named destination as the file has it, which may be a dictionary.
    Handle dest = item.getDest();
    if (dest.isName() || dest.isString()) dest = source.outline().resolveNamedDest(dest);
    const bool toPage = !destArray(dest).isNull();
    node.dest = toPage ? source.mapDest(dest) : Handle::newNull();
    if (!toPage && whole) {
      Handle action = self.getKey("/A");
      if (action.isDictionary() && action.getKey("/S").isName() && action.getKey("/S").getName() != "/GoTo")
        node.action = localCopy(action);
    }
    // An entry whose page was left out but whose entries below were not leads to the first of them.
    if (node.dest.isNull() && !node.kids.empty() && !node.kids.front().dest.isNull()) node.dest = node.kids.front().dest;
    const bool leads = !node.dest.isNull() || (node.action.isInitialized() && !node.action.isNull());
    if (leads || !node.kids.empty() || (whole && !toPage)) nodes.push_back(std::move(node));
  }
  return nodes;
}

// Writes the entries under `parent`; returns how many show when the parent is open.
int writeEntries(QPDF& out, Handle parent, std::vector<OutlineNode>& nodes) {
  std::vector<Handle> made;
  for (OutlineNode& node : nodes) {
    Handle item = out.makeIndirectObject(Handle::newDictionary());
    item.replaceKey("/Title", node.title);
    item.replaceKey("/Parent", parent);
    if (!node.dest.isNull()) item.replaceKey("/Dest", node.dest);
    else if (node.action.isInitialized() && !node.action.isNull()) item.replaceKey("/A", node.action);
    made.push_back(item);
  }
  int shown = 0;
  for (size_t i = 0; i < made.size(); ++i) {
    if (i > 0) made[i].replaceKey("/Prev", made[i - 1]);
    if (i + 1 < made.size()) made[i].replaceKey("/Next", made[i + 1]);
    const int below = writeEntries(out, made[i], nodes[i].kids);
    if (!nodes[i].kids.empty()) made[i].replaceKey("/Count", Handle::newInteger(nodes[i].open ? below : -below));
    shown += 1 + (nodes[i].open ? below : 0);
  }
  if (!made.empty()) {
    parent.replaceKey("/First", made.front());
    parent.replaceKey("/Last", made.back());
  }
  return shown;
}

// The names of destinations that lead into kept pages; a name two files share keeps the first's.
void keepNamedDests(QPDF& out, std::vector<SourceMap>& sources) {
  std::optional<QPDFNameTreeObjectHelper> tree;
  std::set<std::string> taken;
  const auto add = [&](const std::string& name, Handle dest, SourceMap& source) {
    if (taken.count(name)) return;
    Handle mapped = source.mapDest(dest);
    if (mapped.isNull()) return;
    if (!tree) tree.emplace(QPDFNameTreeObjectHelper::newEmpty(out));
    tree->insert(name, mapped);
    taken.insert(name);
  };
  for (SourceMap& source : sources) {
    Handle root = source.pdf->getRoot();
    Handle names = root.getKey("/Names");
    if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
      QPDFNameTreeObjectHelper dests(names.getKey("/Dests"), *source.pdf);
      for (auto [name, dest] : dests) add(name, dest, source);
    }
    Handle old = root.getKey("/Dests");
    if (old.isDictionary()) {
      for (auto& [key, dest] : old.ditems()) add(key.substr(1), dest, source);
    }
  }
  if (!tree) return;
  Handle names = Handle::newDictionary();
  names.replaceKey("/Dests", tree->getObjectHandle());
  out.getRoot().replaceKey("/Names", names);
}

Handle copyOf(QPDF& out, QPDF& from, Handle object) {
  if (!object.isIndirect()) object = from.makeIndirectObject(object);
  return out.copyForeignObject(object);
}

// Appends the items of `from` to the array `into` holds under `key` (or to `into` itself).
void appendItems(Handle into, const char* key, Handle from) {
  if (!from.isArray()) return;
  if (!key) {
    for (Handle item : from.aitems()) into.appendItem(item);
    return;
  }
  Handle list = into.getKey(key);
  if (!list.isArray()) {
    list = Handle::newArray();
    into.replaceKey(key, list);
  }
  for (Handle item : from.aitems()) list.appendItem(item);
}

// The layers a file's default configuration hides, whatever its base state.
Handle hiddenLayers(Handle properties) {
  Handle d = properties.getKey("/D");
  Handle hidden = Handle::newArray();
  if (!d.isDictionary()) return hidden;
  if (!(d.getKey("/BaseState").isName() && d.getKey("/BaseState").getName() == "/OFF")) {
    if (d.getKey("/OFF").isArray()) hidden = d.getKey("/OFF").shallowCopy();
    return hidden;
  }
  std::set<QPDFObjGen> shown;
  if (d.getKey("/ON").isArray()) {
    for (Handle layer : d.getKey("/ON").aitems()) shown.insert(layer.getObjGen());
  }
  if (properties.getKey("/OCGs").isArray()) {
    for (Handle layer : properties.getKey("/OCGs").aitems())
      if (!shown.count(layer.getObjGen())) hidden.appendItem(layer);
  }
  return hidden;
}

// The layers of every file, each hidden or shown as its file had it. One file's settings are
// kept as they are; those of several are joined with every hidden layer named.
void keepOptionalContent(QPDF& out, std::vector<SourceMap>& sources) {
  std::vector<Handle> copies;
  for (SourceMap& source : sources) {
    Handle properties = source.pdf->getRoot().getKey("/OCProperties");
    if (properties.isDictionary()) copies.push_back(copyOf(out, *source.pdf, properties));
  }
  if (copies.empty()) return;
  Handle merged = copies.front();
  if (copies.size() > 1) {
    Handle d = merged.getKey("/D").isDictionary() ? merged.getKey("/D") : Handle::newDictionary();
    merged.replaceKey("/D", d);
    Handle hidden = Handle::newArray();
    for (Handle copy : copies) appendItems(hidden, nullptr, hiddenLayers(copy));
    for (size_t i = 1; i < copies.size(); ++i) {
      appendItems(merged, "/OCGs", copies[i].getKey("/OCGs"));
      Handle theirs = copies[i].getKey("/D");
      if (!theirs.isDictionary()) continue;
      for (const char* key : {"/Order", "/Locked", "/RBGroups"}) appendItems(d, key, theirs.getKey(key));
    }
    d.removeKey("/BaseState");
    d.removeKey("/ON");
    d.replaceKey("/OFF", hidden);
  }
  out.getRoot().replaceKey("/OCProperties", merged);
}

// The form's own settings, from the first file that has a form.
void keepFormSettings(QPDF& out, std::vector<SourceMap>& sources) {
  Handle form = out.getRoot().getKey("/AcroForm");
  if (!form.isDictionary()) return;
  for (SourceMap& source : sources) {
    Handle theirs = source.pdf->getRoot().getKey("/AcroForm");
    if (!theirs.isDictionary()) continue;
    for (const char* key : {"/DA", "/Q", "/NeedAppearances"}) {
      if (!form.hasKey(key) && theirs.getKey(key).isScalar()) form.replaceKey(key, localCopy(theirs.getKey(key)));
    }
    if (!form.hasKey("/DR") && theirs.getKey("/DR").isDictionary()) form.replaceKey("/DR", copyOf(out, *source.pdf, theirs.getKey("/DR")));
    return;
  }
}

}  // namespace

Assembled assemble(std::vector<Input> inputs, const QList<PageOf>& pages, const Keep& keep) {
  {
    auto documents = std::make_unique<Documents>();
    auto& sources = documents->sources;
    auto& sourcePages = documents->sourcePages;
    Assembled made;
    qsizetype expected = 0;
    for (size_t f = 0; f < inputs.size(); ++f) {
      sources.push_back(reader());
      expected += readFile(*sources.back(), inputs[f], int(f));
      // Pages keep what they inherit from the tree once they are copied on their own.
      QPDFPageDocumentHelper(*sources.back()).pushInheritedAttributesToPage();
      sourcePages.push_back(QPDFPageDocumentHelper(*sources.back()).getAllPages());
      made.pageCounts.append(static_cast<int>(sourcePages.back().size()));
    }
    // Everything that holds objects of the documents goes before they are let go.
    {
    std::vector<SourceMap> maps(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      maps[i].pdf = sources[i].get();
      maps[i].pages = &sourcePages[i];
    }
    // The pages to copy, in order.
    struct Taken {
      int file;
      int index;
    };
    std::vector<Taken> taken;
    for (const PageOf& page : pages) {
      if (page.file < 0 || page.file >= static_cast<int>(sources.size())) throw PackError("No such file.");
      auto& list = sourcePages[static_cast<size_t>(page.file)];
      const int count = static_cast<int>(list.size());
      const int first = page.index == PageOf::kAllPages ? 0 : page.index;
      const int end = page.index == PageOf::kAllPages ? count : std::min(count, page.index + 1);
      for (int i = std::max(first, 0); i < end; ++i) {
        if (page.picture) drawAsPicture(*sources[size_t(page.file)], list[size_t(i)], *page.picture);
        taken.push_back({page.file, i});
      }
    }
    // Pages are copied before their annotations, so that a link to a later page finds its copy.
    // By file and object: two files number their objects alike.
    std::map<std::pair<int, QPDFObjGen>, Handle> annotsOf;
    for (const Taken& t : taken) {
      Handle page = sourcePages[size_t(t.file)][size_t(t.index)].getObjectHandle();
      const std::pair<int, QPDFObjGen> key{t.file, page.getObjGen()};
      if (page.hasKey("/Annots") && !annotsOf.count(key)) {
        annotsOf.emplace(key, page.getKey("/Annots"));
        page.removeKey("/Annots");
      }
    }
    documents->out = std::make_unique<QPDF>();
    QPDF& out = *documents->out;
    out.emptyPDF();
    QPDFPageDocumentHelper outPages(out);
    std::vector<Handle> copies;
    copies.reserve(taken.size());
    for (const Taken& t : taken) {
      SourceMap& source = maps[size_t(t.file)];
      QPDFPageObjectHelper& page = sourcePages[size_t(t.file)][size_t(t.index)];
      // A page copied twice is a second page object of its own (the helper copies it shallowly).
      outPages.addPage(page, false);
      Handle copy = out.getAllPages().back();
      copies.push_back(copy);
      source.firstCopy.emplace(page.getObjectHandle().getObjGen(), copy);
      if (source.firstPage.isNull()) source.firstPage = copy;
    }
    // Annotations, form fields with their parents and the form: each copy gets its own.
    QPDFAcroFormDocumentHelper outForm(out);
    for (size_t i = 0; i < taken.size(); ++i) {
      const Taken& t = taken[i];
      SourceMap& source = maps[size_t(t.file)];
      QPDFPageObjectHelper& page = sourcePages[size_t(t.file)][size_t(t.index)];
      Handle pageObject = page.getObjectHandle();
      const auto annots = annotsOf.find({t.file, pageObject.getObjGen()});
      if (annots == annotsOf.end()) continue;
      pageObject.replaceKey("/Annots", annots->second);
      outForm.fixCopiedAnnotations(copies[i], pageObject, source.form());
      pageObject.removeKey("/Annots");
      relinkPage(copies[i], source);
    }
    keepFormSettings(out, maps);
    keepOptionalContent(out, maps);
    keepNamedDests(out, maps);
    // The outline.
    int budget = kMaxOutlineEntries;
    std::vector<OutlineNode> top;
    const bool whole = keep.outline == Keep::Outline::whole;
    for (size_t f = 0; f < maps.size(); ++f) {
      SourceMap& source = maps[f];
      std::vector<OutlineNode> entries;
      if (source.outline().hasOutlines()) entries = keptEntries(source.outline().getTopLevelOutlines(), source, whole, budget);
      if (keep.outline != Keep::Outline::perFile) {
        for (auto& e : entries) top.push_back(std::move(e));
        continue;
      }
      if (source.firstPage.isNull()) continue;
      OutlineNode file;
      file.title = Handle::newUnicodeString(keep.titles.value(qsizetype(f)).toStdString());
      file.dest = Handle::newArray();
      file.dest.appendItem(source.firstPage);
      file.dest.appendItem(Handle::newName("/Fit"));
      file.kids = std::move(entries);
      top.push_back(std::move(file));
    }
    if (!top.empty()) {
      Handle outlines = out.makeIndirectObject(Handle::newDictionary());
      outlines.replaceKey("/Type", Handle::newName("/Outlines"));
      outlines.replaceKey("/Count", Handle::newInteger(writeEntries(out, outlines, top)));
      out.getRoot().replaceKey("/Outlines", outlines);
    }
    made.bytes = writePacked(out, expected, keep.protection && !sources.empty() ? sources.front().get() : nullptr);
    }
    releaseLater(std::move(documents));
    return made;
  }
}

namespace {

// Counts the pages of the tree; -1 when any leaf is not a page (null, or not a dictionary).
int countPages(Handle node, std::set<QPDFObjGen>& seen, int depth) {
  if (depth > 64 || !node.isDictionary()) return -1;
  if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return -1;
  Handle type = node.getKey("/Type");
  const bool tree = node.getKey("/Kids").isArray() && !(type.isName() && type.getName() == "/Page");
  if (!tree) return type.isName() && type.getName() == "/Page" ? 1 : -1;
  int count = 0;
  for (Handle kid : node.getKey("/Kids").aitems()) {
    const int below = countPages(kid, seen, depth + 1);
    if (below < 0) return -1;
    count += below;
  }
  return count;
}

}  // namespace

namespace {

// `read` gives the document its input, with the password to read it; nothing is repaired, so that
// what is checked is what another reader finds.
void checkRead(const std::function<void(QPDF&, const char*)>& read, int expected, std::optional<QByteArray> password) {
  int found = -1;
  try {
    Secret secret(password);
    auto in = reader();
    in->setAttemptRecovery(false);
    read(*in, secret.text());
    std::set<QPDFObjGen> seen;
    found = countPages(in->getRoot().getKey("/Pages"), seen, 0);
  } catch (const std::exception&) {
    throw PackError("The new PDF could not be read back, so it was not written.");
  }
  if (found < 0) throw PackError("The new PDF holds something that is no page, so it was not written.");
  if (found != expected) {
    throw PackError("The new PDF has " + std::to_string(found) + " of the " + std::to_string(expected) +
                    " pages it should have, so it was not written.");
  }
}

}  // namespace

void checkPages(const QByteArray& pdf, int expected, std::optional<QByteArray> password) {
  checkRead([&](QPDF& in, const char* secret) {
    in.processMemoryFile("written pdf", pdf.constData(), static_cast<size_t>(pdf.size()), secret);
  }, expected, std::move(password));
}

void checkPages(std::unique_ptr<RegularFile> file, int expected, std::optional<QByteArray> password) {
  checkRead([&](QPDF& in, const char* secret) {
    in.processInputSource(std::make_shared<RegularFileSource>(std::move(file), "written pdf"), secret);
  }, expected, std::move(password));
}

}  // namespace tovrin::engine_pack
