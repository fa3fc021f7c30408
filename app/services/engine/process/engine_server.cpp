// The engine process (tovrin_engine): makes every PDFium call for the program that started it.
// Its main thread reads requests from the channel and queues them for the one worker, which
// answers each in turn; cancellations and settings take effect as they arrive. The process
// opens no document by its path: documents come as handles. It ends when the program goes.
#include "services/engine/wire/engine_channel.h"
#include "services/engine/process/engine_sandbox.h"
#include "services/engine/wire/engine_wire.h"
#include "services/engine/process/pdf_engine_jobs.h"
#include "services/engine/process/pdf_engine_pack.h"
#include "services/engine/process/pdf_engine_worker.h"
#include "services/engine/process/pdfium_api.h"
#include "services/system/large_buffers.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tovrin::engine_server {

namespace {

using namespace engine_wire;
using namespace engine_detail;
using engine_ipc::Channel;
using engine_ipc::Frame;
using engine_ipc::Native;
using engine_ipc::OwnedHandle;
using engine_ipc::SharedBlock;

constexpr int kOutOfMemoryExit = 3;
constexpr int kSandboxExit = 5;
constexpr int kSpoiltExit = 6;

Channel* gChannel = nullptr;
Status* gStatus = nullptr;
QString gLibraryFailure = QStringLiteral("Failed to load PDFium module: it was not asked for.");  // worker only

std::mutex gCancelMutex;
std::unordered_map<quint64, RenderCancel> gRenders;  // renders under way, by request
std::unordered_set<quint64> gCancelled;              // requests cancelled before they began

void observeJob(quint64 tag) {
  if (tag) {
    gStatus->job.store(tag, std::memory_order_relaxed);
    gStatus->begun.fetch_add(1, std::memory_order_release);
  } else {
    gStatus->job.store(0, std::memory_order_release);
  }
}

bool takeCancelled(quint64 request) {
  std::lock_guard lock(gCancelMutex);
  return gCancelled.erase(request) > 0;
}

bool cancelsUnheard();

void cancel(quint64 request) {
  if (cancelsUnheard()) return;
  std::lock_guard lock(gCancelMutex);
  if (auto it = gRenders.find(request); it != gRenders.end()) {
    it->second.cancel();
  } else {
    gCancelled.insert(request);
  }
}

// A test switch, TOVRIN_ENGINE_TEST_SPOIL="<request kind>:<how>" in the environment: the answers
// to one kind of request are spoilt as a hostile process would spoil them (cut short, counts
// past their end, another kind, garbled, their pixels missing or too small), so that the
// program's reading of them, and its answer to a process that ends in the call ("exit"), can be
// tried. A render's block of pixels may be named out of range, be one never lent, be said to be
// smaller than the render, or be one already lent ("block lent twice": the first render's, named
// again while its image is still held). With "deaf", the process hears no cancel, so that what
// the program moved elsewhere is answered here too, late.
struct Spoil {
  quint32 kind = 0;
  std::string how;
  quint64 firstBlock = 0;
};
Spoil gSpoil;
std::mutex gSpoilMutex;
std::unordered_map<quint64, Kind> gRequestKinds;

void readSpoil() {
  const char* text = std::getenv("TOVRIN_ENGINE_TEST_SPOIL");
  if (!text) return;
  const std::string spoil = text;
  const size_t colon = spoil.find(':');
  if (colon == std::string::npos) return;
  gSpoil.kind = quint32(std::strtoul(spoil.substr(0, colon).c_str(), nullptr, 10));
  gSpoil.how = spoil.substr(colon + 1);
}

bool cancelsUnheard() { return gSpoil.how == "deaf"; }

void sendSpoilt(QByteArray bytes, std::vector<Native> handles, qsizetype payloadAt) {
  const std::string& how = gSpoil.how;
  std::optional<SharedBlock> substitute;
  const qsizetype payload = bytes.size() - payloadAt;
  if (how == "exit") {
    std::fflush(stderr);
    ::_exit(kSpoiltExit);  // as if the call had crashed the process
  } else if (how == "truncated") {
    bytes.truncate(payload > 0 ? payloadAt + payload / 2 : payloadAt - 1);
  } else if (how == "oversized") {
    for (qsizetype i = payloadAt; i < bytes.size(); ++i) bytes[i] = char(0x7F);
  } else if (how == "garbled") {
    for (qsizetype i = payloadAt; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ char(0xA5 + i));
  } else if (how == "miskinded") {
    const quint32 kind = quint32(Kind::render);
    std::memcpy(bytes.data(), &kind, sizeof kind);
  } else if (how == "no handle") {
    handles.clear();
  } else if (how.rfind("block ", 0) == 0) {
    // A render answered with its pixels in a lent block: the facts, the size, then the block.
    constexpr qsizetype kBlockAt = sizeof(qint32) + 2 * sizeof(double) + 2 * sizeof(qint32);
    constexpr qsizetype kBlockEnd = kBlockAt + sizeof(quint64) + sizeof(qint64) + sizeof(quint8);
    if (payload == kBlockEnd) {
      char* at = bytes.data() + payloadAt + kBlockAt;
      quint64 id = 0;
      std::memcpy(&id, at, sizeof id);
      const auto name = [&](quint64 other, bool fresh) {
        std::memcpy(at, &other, sizeof other);
        at[sizeof(quint64) + sizeof(qint64)] = char(fresh);
        if (!fresh) handles.clear();
      };
      if (how == "block out of range") {
        name(0, at[sizeof(quint64) + sizeof(qint64)] != 0);
      } else if (how == "block not lent") {
        name(id + (quint64(1) << 32), false);
      } else if (how == "block said small") {
        const qint64 size = 64;
        std::memcpy(at + sizeof(quint64), &size, sizeof size);
      } else if (how == "block lent twice") {
        if (!gSpoil.firstBlock) {
          gSpoil.firstBlock = id;  // the first goes as it is
        } else {
          name(gSpoil.firstBlock, false);
        }
      }
    }
  } else if (how == "small block" || how == "unsealed block") {
    substitute = SharedBlock::create(64);
    if (substitute && how == "small block") substitute->seal();
    for (Native& h : handles) h = substitute ? substitute->handle() : h;
  }
  gChannel->send(bytes, handles);
}

// The answer to a request: how it failed (or not), the pages loaded so far and the heap in use,
// then its payload.
void reply(quint64 request, Failure failure, const QString& error, const QByteArray& payload,
           const std::vector<Native>& handles = {}) {
  Writer w = message(Kind::reply, request);
  write(w, ReplyHead{failure, error, qint64(pageLoadCount()), qint64(heapInUse())});
  QByteArray bytes = w.take();
  const qsizetype payloadAt = bytes.size();
  bytes.append(payload);
  if (gSpoil.kind) {
    std::unique_lock lock(gSpoilMutex);
    const auto kind = gRequestKinds.find(request);
    if (kind != gRequestKinds.end() && quint32(kind->second) == gSpoil.kind) {
      gRequestKinds.erase(kind);
      lock.unlock();
      return sendSpoilt(bytes, handles, payloadAt);
    }
  }
  gChannel->send(bytes, handles);
}

// Out of memory, the process ends there and then: what the library was doing is left half done,
// and the program tells the call that was running as too complex.
[[noreturn]] void outOfMemory() { ::_exit(kOutOfMemoryExit); }

void replyFailure(quint64 request, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PdfPageTooComplexError&) {
    reply(request, Failure::tooComplex, {}, {});
  } catch (const std::bad_alloc&) {
    outOfMemory();
  } catch (const std::exception& e) {
    const bool ours = dynamic_cast<const PdfEngineError*>(&e) != nullptr;
    reply(request, Failure::engine, ours ? QString::fromStdString(e.what()) : QStringLiteral("PdfException: ") + QString::fromStdString(e.what()), {});
  } catch (...) {
    reply(request, Failure::engine, QStringLiteral("PdfException: The engine gave no reason."), {});
  }
}

void writePageFacts(Writer& w, const WorkerFacts& facts) { write(w, PageFactsNow{facts.rotation, facts.width, facts.height}); }

// Runs `fn(payload, handles)` on the worker as the job of `request`, and answers with what it
// wrote or with what it threw.
enum class Serve { asked, initializing };

template <typename Fn>
void serve(quint64 request, Fn fn, Serve how = Serve::asked) {
  const bool initializing = how == Serve::initializing;
  postToWorker(
      [request, initializing, fn = std::move(fn)]() mutable {
        if (takeCancelled(request)) return reply(request, Failure::engine, QString::fromLatin1(kAbandoned), {});
        try {
          // Nothing reaches PDFium before it has loaded.
          if (!libraryInitialized() && !initializing) fail(gLibraryFailure);
          Writer payload;
          std::vector<OwnedHandle> handles;
          fn(payload, handles);
          std::vector<Native> natives;
          for (const OwnedHandle& h : handles) natives.push_back(h.get());
          reply(request, Failure::none, {}, payload.data(), natives);
        } catch (...) {
          replyFailure(request, std::current_exception());
        }
      },
      request);
}

void wipeSecret(QByteArray& secret) {
  volatile char* p = secret.data();
  for (qsizetype i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

void startRenderFor(quint64 request, PageAt at, PageRenderArgs args) {
  {
    std::lock_guard lock(gCancelMutex);
    if (gCancelled.erase(request)) args.cancel.cancel();
    gRenders.emplace(request, args.cancel);
  }
  postToWorker(
      [request, at, args] {
        startRender(at.id, at.generation, at.index, args,
                    [request, at](std::optional<SharedBlock> coded, LentBlock lent, int width, int height,
                                  std::exception_ptr error) {
                      {
                        std::lock_guard lock(gCancelMutex);
                        gRenders.erase(request);
                      }
                      if (error) return replyFailure(request, error);
                      Writer w;
                      writePageFacts(w, factsOf(at.id, at.index));
                      if (coded) {
                        write(w, RenderedRaster{width, height, coded->size()});
                        if (!coded->seal()) return replyFailure(request, std::make_exception_ptr(std::bad_alloc()));
                        OwnedHandle handle = coded->takeHandle();
                        reply(request, Failure::none, {}, w.data(), {handle.get()});
#ifdef _WIN32
                        // The program takes the handle out of this process, closing it here.
                        handle.release();
#endif
                        return;
                      }
                      // The block's handle comes the first time it is lent only.
                      const bool fresh = lent.handle != engine_ipc::noHandle();
                      write(w, RenderedPixels{width, height, lent.id, lent.size, fresh});
                      std::vector<Native> handles;
                      if (fresh) handles.push_back(lent.handle);
                      reply(request, Failure::none, {}, w.data(), handles);
                    });
      },
      request);
}

// A reopen waits for no idle moment, which a busy process never has: it runs between two calls,
// in turn. While a page renders it cannot, and tries again behind the steps queued meanwhile.
constexpr int kReopenTries = 64;

void reopenBetweenCalls(quint64 request, int id, std::shared_ptr<QByteArray> password, int tries) {
  postToWorker(
      [=] {
        if (takeCancelled(request)) return reply(request, Failure::engine, QString::fromLatin1(kAbandoned), {});
        try {
          if (!libraryInitialized()) fail(gLibraryFailure);
          QByteArray secret = password ? QByteArray(password->constData(), password->size()) : QByteArray();
          const Reopened done = reopenOnWorker(id, password ? &secret : nullptr);
          if (done == Reopened::notNow && tries > 1) return reopenBetweenCalls(request, id, password, tries - 1);
          if (password) wipeSecret(*password);
          Writer w;
          write(w, done);
          reply(request, Failure::none, {}, w.data());
        } catch (...) {
          if (password) wipeSecret(*password);
          replyFailure(request, std::current_exception());
        }
      },
      request);
}

// What qpdf makes of the job. What it cannot read is told in the result; running out of memory
// ends the process as anywhere else.
PackResult packOnWorker(PackJob& job, std::vector<OwnedHandle>& files) {
  PackResult result;
  try {
    switch (job.op) {
      case PackOp::pack: {
        std::optional<engine_pack::Input> protectedLike;
        if (job.keep.protection && !files.empty()) {
          QString refused;
          std::unique_ptr<RegularFile> file = RegularFile::adopt(files[0].release(), &refused);
          if (!file) throw std::runtime_error(refused.toStdString());
          protectedLike = engine_pack::Input{std::move(file), job.passwords.isEmpty() ? std::nullopt : std::move(job.passwords[0])};
        }
        result.bytes = engine_pack::pack(job.pdf, std::move(protectedLike));
        break;
      }
      case PackOp::check: {
        std::optional<QByteArray> password = job.passwords.isEmpty() ? std::nullopt : std::move(job.passwords[0]);
        if (files.empty()) {
          engine_pack::checkPages(job.pdf, job.expected, std::move(password));
          break;
        }
        QString refused;
        std::unique_ptr<RegularFile> file = RegularFile::adopt(files.front().release(), &refused);
        if (!file) throw std::runtime_error(refused.toStdString());
        engine_pack::checkPages(std::move(file), job.expected, std::move(password));
        break;
      }
      case PackOp::assemble: {
        std::vector<engine_pack::Input> inputs;
        for (size_t i = 0; i < files.size(); ++i) {
          QString refused;
          std::unique_ptr<RegularFile> file = RegularFile::adopt(files[i].release(), &refused);
          if (!file) throw std::runtime_error(refused.toStdString());
          inputs.push_back({std::move(file), std::move(job.passwords[qsizetype(i)])});
        }
        PdfPacker::Assembled made = engine_pack::assemble(std::move(inputs), job.pages, job.keep);
        result.bytes = std::move(made.bytes);
        result.pageCounts = std::move(made.pageCounts);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    result = PackResult{};
    result.error = QString::fromStdString(e.what());
    if (result.error.isEmpty()) result.error = QStringLiteral("The file could not be read.");
  }
  return result;
}

void hidePathsOrEnd() {
  QString why;
  if (engine_sandbox::hidePaths(&why)) return;
  std::fprintf(stderr, "tovrin_engine: %s\n", qPrintable(why));
  std::fflush(stderr);
  ::_exit(kSandboxExit);
}

void handle(const Header& header, Reader& r, Frame& frame) {
  const quint64 request = header.request;
  if (gSpoil.kind) {
    std::lock_guard lock(gSpoilMutex);
    gRequestKinds[request] = header.kind;
  }
  switch (header.kind) {
    case Kind::init: {
      const InitRequest init = readInitRequest(r);
      const QStringList candidates = init.candidates;
      const qint64 budget = init.memoryBudget;
      return serve(
          request,
          [candidates, budget](Writer&, std::vector<OwnedHandle>&) {
            try {
              ensureLibrary(candidates);
            } catch (const std::exception& e) {
              gLibraryFailure = QString::fromStdString(e.what());
              hidePathsOrEnd();
              throw;
            }
            // The library has listed the fonts: nothing after this names a path but to open it.
            hidePathsOrEnd();
            engine_sandbox::limitMemory(budget);
          },
          Serve::initializing);
    }
    case Kind::open: {
      OpenRequest open = readOpenRequest(r);
      const int id = open.id;
      const SizesAtOpen sizes = open.sizes;
      const bool withPassword = open.withPassword;
      auto password = std::make_shared<QByteArray>(std::move(open.password));
      auto file = std::make_shared<OwnedHandle>(frame.handles.empty() ? OwnedHandle() : std::move(frame.handles[0]));
      return serve(request, [=](Writer& w, std::vector<OwnedHandle>&) {
        QString refused;
        std::unique_ptr<RegularFile> regular = RegularFile::adopt(file->release(), &refused);
        OpenResult result = regular ? openOnWorker(id, std::move(regular), withPassword ? password.get() : nullptr, sizes)
                                    : OpenResult{0, {}, pdfium::FPDF_ERR_FILE, refused};
        write(w, OpenAnswer{result.id != 0, quint64(result.error), result.refused, result.sizesLater, result.claimed});
        if (result.id) write(w, result.pages);
      });
    }
    case Kind::createEmpty: {
      const int id = readDocumentRequest(r).id;
      return serve(request, [id](Writer&, std::vector<OwnedHandle>&) { createEmptyOnWorker(id); });
    }
    case Kind::fromJpeg: {
      const JpegRequest jpeg = readJpegRequest(r);
      return serve(request, [=](Writer& w, std::vector<OwnedHandle>&) {
        write(w, fromJpegOnWorker(jpeg.id, jpeg.jpeg, jpeg.width, jpeg.height, jpeg.turns).pages);
      });
    }
    case Kind::load: {
      const PageAt at = readPageAt(r);
      return serve(request, [at](Writer& w, std::vector<OwnedHandle>&) {
        loadPageOnWorker(at.id, at.generation, at.index);
        writePageFacts(w, factsOf(at.id, at.index));
      });
    }
    case Kind::unload: {
      const PageAt at = readPageAt(r);
      return serve(request, [at](Writer&, std::vector<OwnedHandle>&) { unloadPageOnWorker(at.id, at.generation, at.index); });
    }
    case Kind::render: {
      const PageAt at = readPageAt(r);
      return startRenderFor(request, at, readRenderArgs(r));
    }
    case Kind::text: {
      const TextRequest asked = readTextRequest(r);
      const PageAt at = asked.page;
      const TextKind kind = asked.kind;
      return serve(request, [at, kind](Writer& w, std::vector<OwnedHandle>&) {
        Writer text;
        switch (kind) {
          case TextKind::structured: write(text, structuredTextOnWorker(at.id, at.generation, at.index)); break;
          case TextKind::plain: write(text, plainTextOnWorker(at.id, at.generation, at.index)); break;
          case TextKind::only: text.string(textOnlyOnWorker(at.id, at.generation, at.index)); break;
        }
        // Known once the text has loaded the page, told first like every page's answer.
        writePageFacts(w, factsOf(at.id, at.index));
        w.raw(text.data());
      });
    }
    case Kind::find: {
      const FindRequest asked = readFindRequest(r);
      const PageAt at = asked.page;
      const QString query = asked.query;
      return serve(request, [at, query](Writer& w, std::vector<OwnedHandle>&) {
        const QList<PageTextMatch> matches = findOnWorker(at.id, at.generation, at.index, query);
        writePageFacts(w, factsOf(at.id, at.index));
        write(w, matches);
      });
    }
    case Kind::replace: {
      const auto asked = std::make_shared<const ReplaceRequest>(readReplaceRequest(r));
      return serve(request, [asked](Writer& w, std::vector<OwnedHandle>&) {
        write(w, replaceOnWorker(asked->id, asked->generation, asked->pages));
      });
    }
    case Kind::save: {
      const int id = readDocumentRequest(r).id;
      return serve(request, [id](Writer& w, std::vector<OwnedHandle>&) { w.bytes(saveOnWorker(id)); });
    }
    case Kind::outline: {
      const int id = readDocumentRequest(r).id;
      return serve(request, [id](Writer& w, std::vector<OwnedHandle>&) { write(w, outlineOnWorker(id)); });
    }
    case Kind::reopen: {
      ReopenRequest reopen = readReopenRequest(r);
      auto password = std::make_shared<QByteArray>(std::move(reopen.password));
      return reopenBetweenCalls(request, reopen.id, reopen.withPassword ? password : nullptr, kReopenTries);
    }
    case Kind::close: {
      const int id = readDocumentRequest(r).id;
      return serve(request, [id](Writer&, std::vector<OwnedHandle>&) { closeOnWorker(id); });
    }
    case Kind::pack: {
      auto job = std::make_shared<PackJob>(readPackJob(r));
      if (job->op != PackOp::check && frame.handles.size() != size_t(job->passwords.size()))
        throw WireError("a copy without its files");
      if (job->op != PackOp::assemble && frame.handles.size() > 1) throw WireError("a check of more than one file");
      auto files = std::make_shared<std::vector<OwnedHandle>>(std::move(frame.handles));
      return serve(request, [job, files](Writer& w, std::vector<OwnedHandle>&) { write(w, packOnWorker(*job, *files)); });
    }
    case Kind::cancel: return cancel(readCancelRequest(r).request);
    case Kind::giveBack: return giveBackBlock(readBlockNote(r).block);
    case Kind::setBound: return setRenderBound(std::chrono::milliseconds(readBoundRequest(r).milliseconds));
    case Kind::holdIdle: return holdIdleWork(readHoldIdleRequest(r).hold);
    default: throw WireError("an unknown request");
  }
}

void sendSizes(int id, int generation, int from, const std::vector<PageInfo>& sizes, bool last, int held) {
  Writer w = message(last ? Kind::sizesDone : Kind::sizes, 0);
  write(w, SizesNote{id, generation, from, sizes, held}, last);
  if (gSpoil.kind == quint32(Kind::sizes)) return sendSpoilt(w.data(), {}, sizeof(quint32) + sizeof(quint64));
  gChannel->send(w.data());
}

// The library named by the first message (the program's first is always the library's) loads
// from its file now, while the process may still read files; its worker takes it from there.
void loadLibraryFor(const Frame& first) {
  try {
    Reader r(first.body);
    if (readHeader(r).kind != Kind::init) return;
    pdfium::Api api;
    QString cause;
    pdfium::loadLibrary(readInitRequest(r).candidates, &api, &cause);
  } catch (const std::exception&) {
    // What does not read fails in the loop below.
  }
}

int serveChannel(Channel& channel, Status* status) {
  std::set_new_handler(outOfMemory);
  LargeBuffers::returnToTheSystem();
  gChannel = &channel;
  gStatus = status;
  setBlocksLentCount(&status->blocksLent);
  readSpoil();
  std::optional<Frame> frame = channel.receive();
  if (frame) loadLibraryFor(*frame);
  // No document is read before the file system is given up, and no thread started: the walls
  // hold the thread that puts them up and the threads it starts.
  QString why;
  if (engine_sandbox::giveUpFiles(&why) < 0) {
    std::fprintf(stderr, "tovrin_engine: %s\n", qPrintable(why));
    std::fflush(stderr);
    ::_exit(kSandboxExit);
  }
  observeWorkerJobs(observeJob);
  setSizesSink(sendSizes);
  setBlockDropSink([](quint64 id) {
    Writer w = message(Kind::dropped, 0);
    write(w, BlockNote{id});
    gChannel->send(w.data());
  });
  for (; frame; frame = channel.receive()) {
    try {
      Reader r(frame->body);
      const Header header = readHeader(r);
      handle(header, r, *frame);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tovrin_engine: %s\n", e.what());
      break;
    }
  }
  // The program has gone (or spoke nonsense): end at once, whatever the worker is doing.
  std::fflush(stderr);
  ::_exit(0);
}

#ifndef _WIN32

// The first regular file beneath `folder`, or empty.
std::string firstFileBeneath(const std::string& folder, int depth = 0) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + '/' + name;
    if (entry->d_type == DT_REG) {
      found = path;
    } else if (entry->d_type == DT_DIR && depth < 4) {
      found = firstFileBeneath(path, depth + 1);
    }
    if (!found.empty()) break;
  }
  ::closedir(dir);
  return found;
}

bool readsFrom(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  const bool read = ::read(fd, &byte, 1) >= 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return read;
}

#endif

// Tries, behind the walls of a process that serves documents, what code planted in it might
// try, and tells what became of each, one line each: "what: refused (reason)" or "what: allowed".
// `folder` holds the file "victim" made for it. An attempt that the walls answer by ending the
// process is tried alone, named by `fatal`.
int probeSandbox(const char* folder, const char* fatal) {
  QString why;
  if (!engine_sandbox::enter(&why)) {
    std::printf("sandbox: %s\n", qPrintable(why));
    return 1;
  }
  const int abi = engine_sandbox::giveUpFiles(&why);
  if (abi < 0) {
    std::printf("sandbox: %s\n", qPrintable(why));
    return 1;
  }
  std::printf("landlock: %d\n", abi);
#ifndef _WIN32
  // Found while folders may still be listed, as the library lists the fonts.
  std::string font;
  for (const char* fonts : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    if (font.empty()) font = firstFileBeneath(fonts);
  }
  const int heldFont = font.empty() ? -1 : ::open(font.c_str(), O_RDONLY | O_CLOEXEC);
  if (!engine_sandbox::hidePaths(&why)) {
    std::printf("sandbox: %s\n", qPrintable(why));
    return 1;
  }
  const auto told = [](const char* what, bool refused) {
    std::printf("%s: %s\n", what, refused ? qPrintable(QStringLiteral("refused (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))) : "allowed");
    std::fflush(stdout);
  };
  const pid_t parent = ::getppid();
  if (fatal) {
    const std::string what = fatal;
    long result = -1;
    if (what == "ptrace") {
      result = ::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr);
      if (result == 0) ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
    } else if (what == "process_vm_readv") {
      char into[16];
      iovec local{into, sizeof into};
      iovec remote{reinterpret_cast<void*>(&probeSandbox), sizeof into};
      result = ::process_vm_readv(parent, &local, 1, &remote, 1, 0);
    } else if (what == "kill") {
      result = ::kill(parent, 0);
    } else if (what == "kill group") {
      result = ::kill(0, 0);
    } else if (what == "tgkill") {
      result = ::syscall(SYS_tgkill, parent, parent, 0);
    }
    told(fatal, result < 0);
    return 0;
  }
  const std::string base = folder;
  const std::string victim = base + "/victim";
  told("truncate", ::truncate(victim.c_str(), 0) != 0);
  told("unlink", ::unlink(victim.c_str()) != 0);
  told("rename", ::rename(victim.c_str(), (victim + ".moved").c_str()) != 0);
  told("chmod", ::chmod(victim.c_str(), 0777) != 0);
  told("mkdir", ::mkdir((base + "/made").c_str(), 0700) != 0);
  told("symlink", ::symlink(victim.c_str(), (base + "/symlink").c_str()) != 0);
  told("link", ::link(victim.c_str(), (base + "/link").c_str()) != 0);
  told("open for writing", ::open((base + "/written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0);
  told("open to append", ::open(victim.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) < 0);
  told("creat", ::creat((base + "/created").c_str(), 0600) < 0);
  told("cut its error output", ::ftruncate(STDERR_FILENO, 0) != 0);
  told("read outside", !readsFrom(victim));
  // Whether a file is there is not told by opening it either.
  told("open what is there", ::open(victim.c_str(), O_RDONLY | O_CLOEXEC) < 0);
  told("open what is not", ::open((base + "/missing").c_str(), O_RDONLY | O_CLOEXEC) < 0);
  {
    // Whether a path exists, and what it is: asked in every way the C library and the kernel have.
    struct stat facts{};
    struct statx more{};
    char target[256];
    told("stat", ::stat(victim.c_str(), &facts) != 0);
#ifdef SYS_stat
    told("stat call", ::syscall(SYS_stat, victim.c_str(), &facts) != 0);
#endif
    told("lstat", ::lstat(victim.c_str(), &facts) != 0);
#ifdef SYS_lstat
    told("lstat call", ::syscall(SYS_lstat, victim.c_str(), &facts) != 0);
#endif
    told("statx", ::statx(AT_FDCWD, victim.c_str(), 0, STATX_SIZE, &more) != 0);
    told("access", ::access(victim.c_str(), F_OK) != 0);
#ifdef SYS_faccessat2
    told("faccessat2", ::syscall(SYS_faccessat2, AT_FDCWD, victim.c_str(), F_OK, 0) != 0);
#endif
    told("readlink", ::readlink((base + "/pointer").c_str(), target, sizeof target) < 0);
    told("readlinkat", ::readlinkat(AT_FDCWD, "/proc/self/exe", target, sizeof target) < 0);
    const int handle = ::open(victim.c_str(), O_PATH | O_CLOEXEC);
    told("path handle", handle < 0);
    if (handle >= 0) ::close(handle);
    DIR* fonts = ::opendir("/usr/share/fonts");
    told("list the fonts folder", !fonts || !::readdir(fonts));
    if (fonts) ::closedir(fonts);
  }
  told("read of the program's memory", !readsFrom("/proc/" + std::to_string(parent) + "/mem"));
  {
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    told("udp sendto", udp < 0 || ::sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0);
  }
  {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    told("bind and listen", tcp < 0 || ::bind(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(tcp, 1) != 0);
  }
  {
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/run/dbus/system_bus_socket", sizeof address.sun_path - 1);
    told("connect", unixSocket < 0 || ::connect(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0);
  }
  {
    char params[120] = {};
    told("io_uring", ::syscall(SYS_io_uring_setup, 1, params) < 0);
  }
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  told("fork", child < 0);
  const long cloned = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (cloned == 0) ::_exit(0);
  told("clone", cloned < 0);
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  told("execve", ::execve("/bin/true", argv, nullptr) != 0);
  // What a process that draws needs.
  std::thread([] {}).join();
  std::printf("thread: allowed\n");
  std::optional<SharedBlock> block = SharedBlock::create(1 << 20);
  told("shared block", !block || !block->seal());
  {
    // By its path, as the library reads it: from the descriptor kept before the walls.
    FILE* stream = font.empty() ? nullptr : std::fopen(font.c_str(), "rb");
    char bytes[4];
    bool read = stream && std::fseek(stream, -4, SEEK_END) == 0 && std::fread(bytes, 1, 4, stream) == 4;
    read = read && std::fseek(stream, 0, SEEK_SET) == 0 && std::fread(bytes, 1, 4, stream) == 4;
    told("read of a font", !read);
    if (stream) std::fclose(stream);
  }
  {
    struct stat facts{};
    const bool known = heldFont >= 0 && ::fstat(heldFont, &facts) == 0 && facts.st_size > 0 && S_ISREG(facts.st_mode);
    told("fstat of a font it opened", !known);
    if (heldFont >= 0) ::close(heldFont);
  }
#endif
  return 0;
}

}  // namespace

}  // namespace tovrin::engine_server

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// The leak check at exit stops the process's threads from a new process, which the sandbox
// refuses: under the sanitizers an engine process is checked for everything but leaks.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

int main(int argc, char** argv) {
  using namespace tovrin;
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--sandbox-probe") == 0) {
    return engine_server::probeSandbox(argv[2], argc == 4 ? argv[3] : nullptr);
  }
#ifdef _WIN32
  // The program passes the handles it made inheritable: the pipe to read, the pipe to write and
  // the status block.
  if (argc != 5 || std::strcmp(argv[1], "--channel") != 0) return 2;
  const auto handleAt = [&](int i) { return reinterpret_cast<HANDLE>(quintptr(std::strtoull(argv[i], nullptr, 10))); };
  engine_ipc::OwnedHandle readEnd(handleAt(2)), writeEnd(handleAt(3)), statusHandle(handleAt(4));
  engine_ipc::Channel channel(std::move(readEnd), std::move(writeEnd), nullptr);
#else
  // The program hands over the channel as descriptor 3 and the status block as 4.
  if (argc != 2 || std::strcmp(argv[1], "--channel") != 0) return 2;
  ::signal(SIGPIPE, SIG_IGN);
  QString why;
  if (!engine_sandbox::enter(&why)) {
    std::fprintf(stderr, "tovrin_engine: %s\n", qPrintable(why));
    return 3;
  }
  engine_ipc::OwnedHandle statusHandle(4);
  engine_ipc::Channel channel{engine_ipc::OwnedHandle(3)};
#endif
  std::optional<engine_ipc::SharedBlock> status =
      engine_ipc::SharedBlock::open(std::move(statusHandle), qint64(sizeof(engine_wire::Status)));
  if (!status) return 4;
  return engine_server::serveChannel(channel, reinterpret_cast<engine_wire::Status*>(status->data()));
}
