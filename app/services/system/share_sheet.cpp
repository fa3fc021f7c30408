/*
 * Hands a file to the system's share route. On Windows it looks up the runtime entry points in
 * combase.dll at run time, gets the data transfer manager of the widget's top-level window,
 * resolves the path to a storage item by polling an async lookup, then registers a handler that
 * fills the data package with that item and the file name, and asks the sheet to show.
 * Registrations are kept per window in a static map, so the handler outlives the call; a new share
 * on the same window unregisters the previous one first. Elsewhere it runs xdg-email with the file
 * attached and maps its exit code to a reason.
 */
#include "services/system/share_sheet.h"

#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "services/system/error_text.h"

#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <map>
#include <type_traits>
#include <utility>

#include "services/system/sleep_for.h"
#include "services/system/winrt_share.h"
#endif

namespace tovrin {

// An empty program is returned when xdg-email is not on the search path; shareFile reads that as
// no mail program.
ProcessCommand ShareSheet::mailCommand(const QString& path) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
  if (program.isEmpty()) return {};
  // An absolute path never reads as an option of the program.
  return {QFileInfo(program).absoluteFilePath(), {QStringLiteral("--attach"), QFileInfo(path).absoluteFilePath()}};
}

#ifdef _WIN32
namespace {

// How long the system may take to find the file before the share gives up.
constexpr auto kFileLookupLimit = std::chrono::seconds(10);
// The pause between status polls of the file lookup; within the ten-second limit that is at most
// about 667 polls.
constexpr auto kPollEvery = std::chrono::milliseconds(15);

constexpr HRESULT kOutOfBounds = HRESULT(0x8000000BL);  // E_BOUNDS, not in every toolchain's headers
// The one reason given whenever the runtime, the window, a factory or the manager cannot be
// reached.
const QString kUnavailable = QStringLiteral("the system's share sheet is not available.");

// An owned interface pointer, released when it goes.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* p) : p_(p) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // The held pointer is released before the other's is taken, so a move never leaks a reference.
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      if (p_) p_->Release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Held() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Any current pointer is released before the slot is exposed, so an out-parameter call never
  // overwrites a reference this object still owns.
  T** put() {
    if (p_) std::exchange(p_, nullptr)->Release();
    return &p_;
  }
  // The same slot as put(), typed for QueryInterface-style calls that take void**.
  void** putVoid() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// The runtime's entry points, looked up in combase.dll: the app links no runtime library, and a
// system without them has no share sheet either.
struct Runtime {
  HRESULT(WINAPI* getFactory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* createString)(LPCWSTR, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* deleteString)(HSTRING) = nullptr;

  // The lookup runs once, in a function-local static. Null is returned unless all three entry
  // points were found, so callers need check only one pointer.
  static const Runtime* get() {
    static const Runtime runtime = [] {
      Runtime r;
      if (HMODULE combase = LoadLibraryW(L"combase.dll")) {
        r.getFactory = reinterpret_cast<decltype(r.getFactory)>(
            reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")));
        r.createString = reinterpret_cast<decltype(r.createString)>(
            reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")));
        r.deleteString = reinterpret_cast<decltype(r.deleteString)>(
            reinterpret_cast<void*>(GetProcAddress(combase, "WindowsDeleteString")));
      }
      return r;
    }();
    return runtime.getFactory && runtime.createString && runtime.deleteString ? &runtime : nullptr;
  }
};

// Owns a runtime string made from a QString; when creation fails get() returns null, which each
// caller checks. It keeps a reference to the Runtime, which lives as a static for the whole
// program.
class RuntimeText {
 public:
  RuntimeText(const Runtime& runtime, const QString& text) : runtime_(runtime) {
    const std::wstring wide = text.toStdWString();
    if (FAILED(runtime.createString(wide.c_str(), UINT32(wide.size()), &value_))) value_ = nullptr;
  }
  ~RuntimeText() {
    if (value_) runtime_.deleteString(value_);
  }
  RuntimeText(const RuntimeText&) = delete;
  RuntimeText& operator=(const RuntimeText&) = delete;
  HSTRING get() const { return value_; }

 private:
  const Runtime& runtime_;
  HSTRING value_ = nullptr;
};

// The plumbing every object the app hands the share sheet shares: counted, agile (the sheet may
// call from its own thread), answering for IUnknown, IInspectable and its own interface.
template <typename Interface>
class SharedObject : public Interface {
 public:
  // The count starts at 1: the creator holds the first reference, which Held or the caller
  // receiving the object takes over.
  explicit SharedObject(const GUID& iid) : iid_(iid) {}
  virtual ~SharedObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // IInspectable is answered only when the interface derives from it; answering IAgileObject
    // declares the object callable from any thread.
    if (riid == winrt::IID_Unknown || riid == iid_ || riid == winrt::IID_IAgileObject ||
        (std::is_base_of_v<IInspectable, Interface> && riid == winrt::IID_Inspectable)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    // The delete runs through the virtual destructor, so the subclass releases its own item
    // reference.
    if (left == 0) delete this;
    return left;
  }

 private:
  GUID iid_;
  std::atomic<ULONG> count_{1};
};

// IInspectable's three, which the sheet has no need of.
#define TOVRIN_INSPECTABLE_STUBS                                                                          \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {                                 \
    if (count) *count = 0;                                                                                \
    if (iids) *iids = nullptr;                                                                            \
    return S_OK;                                                                                          \
  }                                                                                                       \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {                                \
    if (name) *name = nullptr;                                                                            \
    return S_OK;                                                                                          \
  }                                                                                                       \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {                                  \
    if (level) *level = BaseTrust;                                                                        \
    return S_OK;                                                                                          \
  }

// The one file on offer, as a sequence of storage items.
class OneItemIterator : public SharedObject<winrt::IIteratorOfStorageItems> {
 public:
  // The iterator holds its own reference to the item for as long as it lives.
  explicit OneItemIterator(IInspectable* item) : SharedObject(winrt::IID_IteratorOfStorageItems), item_(item) {
    item_->AddRef();
  }
  ~OneItemIterator() override { item_->Release(); }
  TOVRIN_INSPECTABLE_STUBS
  HRESULT STDMETHODCALLTYPE get_Current(IInspectable** item) override {
    if (!item) return E_POINTER;
    // After MoveNext the sequence is past its one element, so Current reports out of bounds.
    if (done_) return kOutOfBounds;
    *item = item_;
    item_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has) override {
    if (!has) return E_POINTER;
    *has = !done_;
    return S_OK;
  }
  // With a single element, any move ends the sequence.
  HRESULT STDMETHODCALLTYPE MoveNext(boolean* has) override {
    done_ = true;
    if (has) *has = false;
    return S_OK;
  }
  // At most one item is handed out: the first call with room copies it with a new reference and
  // ends the sequence; any later call reports zero items.
  HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, IInspectable** items, UINT32* actual) override {
    if (!actual) return E_POINTER;
    *actual = 0;
    if (!done_ && capacity > 0 && items) {
      items[0] = item_;
      item_->AddRef();
      *actual = 1;
      done_ = true;
    }
    return S_OK;
  }

 private:
  IInspectable* item_;
  bool done_ = false;
};

class OneItem : public SharedObject<winrt::IIterableOfStorageItems> {
 public:
  explicit OneItem(IInspectable* item) : SharedObject(winrt::IID_IterableOfStorageItems), item_(item) { item_->AddRef(); }
  ~OneItem() override { item_->Release(); }
  TOVRIN_INSPECTABLE_STUBS
  HRESULT STDMETHODCALLTYPE First(winrt::IIteratorOfStorageItems** first) override {
    if (!first) return E_POINTER;
    *first = new OneItemIterator(item_);
    return S_OK;
  }

 private:
  IInspectable* item_;
};

// Fills the package when the sheet asks for it: the file, titled with its name.
class FillPackage : public SharedObject<winrt::IDataRequestedHandler> {
 public:
  FillPackage(IInspectable* item, QString title)
      : SharedObject(winrt::IID_DataRequestedHandler), item_(item), title_(std::move(title)) {
    item_->AddRef();
  }
  ~FillPackage() override { item_->Release(); }

  // The steps run in order request, package, property set, title, items; the first failure skips
  // the rest and its HRESULT goes back to the sheet.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, winrt::IDataRequestedEventArgs* args) override {
    const Runtime* runtime = Runtime::get();
    if (!args || !runtime) return E_INVALIDARG;
    Held<winrt::IDataRequest> request;
    Held<winrt::IDataPackage> package;
    Held<winrt::IDataPackagePropertySet> properties;
    HRESULT result = args->get_Request(request.put());
    if (SUCCEEDED(result)) result = request->get_Data(package.put());
    if (SUCCEEDED(result)) result = package->get_Properties(properties.put());
    if (SUCCEEDED(result)) {
      const RuntimeText title(*runtime, title_);
      result = properties->put_Title(title.get());
    }
    if (SUCCEEDED(result)) {
      // Held releases this function's reference when the block ends.
      Held<OneItem> items(new OneItem(item_));
      result = package->SetStorageItemsReadOnly(items.get());
    }
    return result;
  }

 private:
  IInspectable* item_;
  QString title_;
};

// The handler each window has with its share sheet; a new share replaces the last one.
struct Registration {
  Held<winrt::IDataTransferManager> manager;
  winrt::EventRegistrationToken token{};
};
// One entry per top-level window, kept for the whole program so the handler and its manager stay
// registered after shareThroughTheSheet has returned.
std::map<HWND, Registration>& registrations() {
  static std::map<HWND, Registration> held;
  return held;
}

// An empty Held comes back when the class name cannot be made into a runtime string or the runtime
// gives no factory for it.
template <typename T>
Held<T> factory(const Runtime& runtime, const wchar_t* className, const GUID& iid) {
  Held<T> found;
  const RuntimeText name(runtime, QString::fromWCharArray(className));
  if (!name.get() || FAILED(runtime.getFactory(name.get(), iid, found.putVoid()))) return {};
  return found;
}

// Completes with a reason on failure, or with none once the sheet was asked to show, or when the
// widget has gone by the end of the lookup.
QCoro::Task<std::optional<QString>> shareThroughTheSheet(QPointer<QWidget> from, QString path) {
  const Runtime* runtime = Runtime::get();
  if (!runtime || !from) co_return kUnavailable;
  // The sheet is tied to the root window, which also keys the registration map.
  const HWND window = GetAncestor(reinterpret_cast<HWND>(from->window()->winId()), GA_ROOT);
  auto interop = factory<winrt::IDataTransferManagerInterop>(
      *runtime, L"Windows.ApplicationModel.DataTransfer.DataTransferManager", winrt::IID_IDataTransferManagerInterop);
  Held<winrt::IDataTransferManager> manager;
  if (!interop || FAILED(interop->GetForWindow(window, winrt::IID_IDataTransferManager, manager.putVoid())) || !manager)
    co_return kUnavailable;

  // The file as the runtime knows it, looked up without holding the window up.
  auto files = factory<winrt::IStorageFileStatics>(*runtime, L"Windows.Storage.StorageFile", winrt::IID_IStorageFileStatics);
  if (!files) co_return kUnavailable;
  // The path is made absolute with backslash separators before the lookup.
  const QString native = QFileInfo(path).absoluteFilePath().replace(u'/', u'\\');
  Held<winrt::IAsyncOperationOfFile> lookup;
  {
    const RuntimeText text(*runtime, native);
    if (!text.get() || FAILED(files->GetFileFromPathAsync(text.get(), lookup.put())) || !lookup)
      co_return QStringLiteral("the file could not be opened for sharing.");
  }
  Held<winrt::IAsyncInfo> info;
  if (FAILED(lookup->QueryInterface(winrt::IID_IAsyncInfo, info.putVoid())))
    co_return QStringLiteral("the file could not be opened for sharing.");
  // The lookup is polled rather than awaited through a callback; each pause returns to the event
  // loop, so the window keeps responding, and on timeout the lookup is cancelled.
  const auto deadline = std::chrono::steady_clock::now() + kFileLookupLimit;
  winrt::AsyncStatus status = winrt::AsyncStatus::Started;
  // If get_Status fails, status keeps its last value, Started, so the check after the loop rejects
  // it.
  while (SUCCEEDED(info->get_Status(&status)) && status == winrt::AsyncStatus::Started) {
    if (std::chrono::steady_clock::now() > deadline) {
      info->Cancel();
      co_return QStringLiteral("the file took too long to open for sharing.");
    }
    co_await sleepFor(kPollEvery);
  }
  Held<IInspectable> file;
  Held<IInspectable> item;
  if (status != winrt::AsyncStatus::Completed || FAILED(lookup->GetResults(file.put())) || !file ||
      FAILED(file->QueryInterface(winrt::IID_IStorageItem, item.putVoid())))
    co_return QStringLiteral("the file could not be opened for sharing.");
  // The widget may have closed during the polling; then nothing is shown and no reason is given.
  if (!from) co_return std::nullopt;

  // operator[] makes an empty registration the first time a window shares.
  Registration& registration = registrations()[window];
  // The previous handler is unregistered before the slot is cleared, so only one handler per
  // window answers a request.
  if (registration.manager) registration.manager->remove_DataRequested(registration.token);
  registration = Registration{};
  Held<FillPackage> fill(new FillPackage(item.get(), QFileInfo(path).fileName()));
  winrt::EventRegistrationToken token{};
  // When the handler cannot be added the slot stays empty, and fill's reference is released as it
  // goes out of scope.
  if (FAILED(manager->add_DataRequested(fill.get(), &token))) co_return kUnavailable;
  registration.manager = std::move(manager);
  registration.token = token;
  // The handler stays registered even when the sheet cannot open; the next share from this window
  // removes it.
  if (FAILED(interop->ShowShareUIForWindow(window))) co_return QStringLiteral("the share sheet could not be opened.");
  co_return std::nullopt;
}

}  // namespace
#endif

// The widget goes on as a QPointer, so a window closed while the lookup runs is noticed.
QCoro::Task<std::optional<QString>> ShareSheet::shareFile(QWidget* from, QString path) {
#ifdef _WIN32
  co_return co_await shareThroughTheSheet(from, std::move(path));
#else
  Q_UNUSED(from);
  const ProcessCommand command = mailCommand(path);
  // xdg-email ends with 3 when the desktop has no mail program to hand the document to.
  static const QString noMail = QStringLiteral("no mail program is set up.");
  if (command.program.isEmpty()) co_return noMail;
  try {
    const int code = co_await ProcessRunner::system().run(command);
    if (code == 3) co_return noMail;
    if (code != 0) co_return QStringLiteral("the mail program could not take the document.");
  } catch (...) {
    // Any exception from the runner, a ProcessStartError among them, is turned into the reason
    // text by errorText.
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
#endif
}

}  // namespace tovrin
