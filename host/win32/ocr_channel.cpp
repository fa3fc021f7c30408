/*
 * Serves the OCR method channel: a recognize call carrying image bytes is answered, from a new
 * detached thread, with the text the Windows OCR engine finds in the image. HandleOcrMethodCall
 * checks the argument, then packs a copy of the bytes and the reply function into an OcrRequest
 * and hands it to the worker. RunOcrRequest joins the multithreaded apartment, runs
 * RecognizeImageText and turns each exception into an ocr_failed reply, so replies come from the
 * worker thread. RecognizeImageText writes the bytes into an in-memory stream, decodes them to a
 * BGRA bitmap and recognizes it, waiting on each asynchronous step by polling.
 */
#include "ocr_channel.h"

#include <objbase.h>
#include <roapi.h>

#include <stdexcept>

#include "channel_texts.h"
#include "com_ptr.h"
#include "wide_text.h"
#include "winrt_ocr.h"

namespace tovrin::host {

namespace {

// Holds the channel created by RegisterOcrChannel. Registering again destroys the previous
// channel.
std::unique_ptr<MethodChannel> OcrChannel;

// A failure result of COM or the Windows Runtime.
struct SystemError {
  // Thrown as an exception so that RunOcrRequest can turn the code into text after unwinding.
  HRESULT result;
};

// Only failing HRESULTs throw, so success codes such as S_FALSE pass through.
void Check(HRESULT result) {
  if (FAILED(result)) throw SystemError{result};
}

// Once created, the request is owned by the worker: RunOcrRequest adopts it into a unique_ptr, so
// it is freed on every exit.
struct OcrRequest {
  codec::Bytes bytes;
  ReplyFunction result;
};

// Owns an HSTRING for the length of one runtime call. Failure to create it throws, and the string
// is deleted at scope end.
class HString {
 public:
  explicit HString(const wchar_t* text) { Check(WindowsCreateString(text, UINT32(wcslen(text)), &value_)); }
  ~HString() { WindowsDeleteString(value_); }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
};

// The temporary HString lives until the end of the full expression, which covers the
// RoGetActivationFactory call.
template <typename Interface>
ComPtr<Interface> Factory(const wchar_t* className, const GUID& iid) {
  ComPtr<Interface> factory;
  Check(RoGetActivationFactory(HString(className).get(), iid, factory.putVoid()));
  return factory;
}

// Blocks the worker until the operation ends; its failure is raised.
template <typename T>
T Await(winrt::IAsyncOperation<T>* operation) {
  ComPtr<winrt::IAsyncInfo> info;
  Check(operation->QueryInterface(winrt::IID_IAsyncInfo, info.putVoid()));
  winrt::AsyncStatus status = winrt::AsyncStatus::Started;
  // Polls the status every 5 ms on the calling thread instead of registering a completion handler,
  // so the worker stays blocked while the operation is Started.
  for (;;) {
    Check(info->get_Status(&status));
    if (status != winrt::AsyncStatus::Started) break;
    Sleep(5);
  }
  if (status == winrt::AsyncStatus::Error) {
    HRESULT code = E_FAIL;
    Check(info->get_ErrorCode(&code));
    // An error status that carries a success code is still raised as E_FAIL, so the caller always
    // sees a failure.
    throw SystemError{FAILED(code) ? code : E_FAIL};
  }
  if (status == winrt::AsyncStatus::Canceled) throw SystemError{E_ABORT};
  T results{};
  Check(operation->GetResults(&results));
  return results;
}

template <typename T>
ComPtr<T> AwaitObject(winrt::IAsyncOperation<T*>* operation) {
  ComPtr<T> object;
  *object.put() = Await(operation);
  return object;
}

// Drops trailing spaces, tabs, carriage returns and line feeds, such as the line break at the end
// of system message text.
std::string TrimmedEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

std::string FromBstr(BSTR text) {
  if (!text) return {};
  return Utf16ToUtf8Lenient({reinterpret_cast<const char16_t*>(text), SysStringLen(text)});
}

// The description the Windows Runtime recorded with this failure, else the system's text.
std::string Describe(HRESULT result) {
  using GetInfoFunction = HRESULT(WINAPI*)(winrt::IRestrictedErrorInfo**);
  // GetRestrictedErrorInfo is looked up at run time, so a system without it falls back to
  // FormatMessage.
  if (HMODULE combase = GetModuleHandleW(L"combase.dll")) {
    if (const auto getInfo = reinterpret_cast<GetInfoFunction>(
            reinterpret_cast<void*>(GetProcAddress(combase, "GetRestrictedErrorInfo")))) {
      ComPtr<winrt::IRestrictedErrorInfo> info;
      if (getInfo(info.put()) == S_OK && info) {
        BSTR description = nullptr, restricted = nullptr, capability = nullptr;
        HRESULT recorded = S_OK;
        if (SUCCEEDED(info->GetErrorDetails(&description, &recorded, &restricted, &capability))) {
          // Recorded details are used only when they belong to this same HRESULT. The restricted
          // description comes first, then the general one.
          std::string text = recorded == result ? FromBstr(restricted) : std::string();
          if (text.empty() && recorded == result) text = FromBstr(description);
          SysFreeString(description);
          SysFreeString(restricted);
          SysFreeString(capability);
          text = TrimmedEnd(text);
          if (!text.empty()) return text;
        }
      }
    }
  }
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length && message) text = Utf16ToUtf8Lenient({reinterpret_cast<const char16_t*>(message), length});
  LocalFree(message);
  text = TrimmedEnd(text);
  // If neither source gives any text, the fixed OCR failure message is used, so an error reply
  // never carries an empty message.
  return text.empty() ? std::string(kOcrFailedMessage) : text;
}

// A system without the OCR classes at all has no engine either, as one without its languages.
ComPtr<winrt::IOcrEngine> CreateOcrEngine() {
  // Tries the user's profile languages first, then en-US, then en. An empty result means no
  // engine, and RecognizeImageText reports that as unavailable. Only a missing class makes this
  // return empty; other failures throw.
  ComPtr<winrt::IOcrEngineStatics> statics;
  if (FAILED(RoGetActivationFactory(HString(L"Windows.Media.Ocr.OcrEngine").get(), winrt::IID_IOcrEngineStatics,
                                    statics.putVoid())))
    return {};
  ComPtr<winrt::IOcrEngine> engine;
  Check(statics->TryCreateFromUserProfileLanguages(engine.put()));
  if (engine) return engine;
  ComPtr<winrt::ILanguageFactory> languages;
  if (FAILED(RoGetActivationFactory(HString(L"Windows.Globalization.Language").get(), winrt::IID_ILanguageFactory,
                                    languages.putVoid())))
    return engine;
  for (const wchar_t* tag : {L"en-US", L"en"}) {
    ComPtr<IInspectable> language;
    Check(languages->CreateLanguage(HString(tag).get(), language.put()));
    // put releases the engine slot before each attempt, so a failed try leaves it empty for the
    // check below.
    Check(statics->TryCreateFromLanguage(language.get(), engine.put()));
    if (engine) return engine;
  }
  return engine;
}

DWORD WINAPI RunOcrRequest(void* parameter) {
  // Thread entry: it adopts the OcrRequest, and every path through the try and catches calls the
  // reply function from this worker thread.
  std::unique_ptr<OcrRequest> request(static_cast<OcrRequest*>(parameter));
  try {
    // Joined for the thread's whole life; the thread ends without leaving the apartment.
    Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    request->result(codec::Reply::success(RecognizeImageText(request->bytes)));
  } catch (const SystemError& error) {
    request->result(codec::Reply::error("ocr_failed", Describe(error.result)));
  } catch (const std::exception& error) {
    const std::string text = error.what();
    request->result(codec::Reply::error("ocr_failed", text.empty() ? kOcrFailedMessage : text));
  } catch (...) {
    request->result(codec::Reply::error("ocr_failed", kOcrFailedMessage));
  }
  return 0;
}

}  // namespace

void RegisterOcrChannel(const std::weak_ptr<AppMessenger>& messenger) {
  OcrChannel = std::make_unique<MethodChannel>(messenger, kOcrChannel, &HandleOcrMethodCall);
}

void HandleOcrMethodCall(const codec::MethodCall& call, const ReplyFunction& result) {
  if (call.method != "recognize") {
    result(codec::Reply::notImplemented());
    return;
  }
  const codec::Bytes* bytes = call.argument.bytes();
  if (!bytes || bytes->empty()) {
    result(codec::Reply::error("bad_args", kOcrBadArgsMessage));
    return;
  }
  // The reply function is copied into the request so it outlives this call. If the thread starts,
  // the request belongs to the worker from then on.
  auto* request = new OcrRequest{*bytes, result};
  const HANDLE worker = CreateThread(nullptr, 0, &RunOcrRequest, request, 0, nullptr);
  if (!worker) {
    // No thread, no recognition: the call still gets its answer.
    const DWORD error = GetLastError();
    delete request;
    result(codec::Reply::error("ocr_failed", Describe(HRESULT_FROM_WIN32(error))));
    return;
  }
  // The handle is closed only after CreateThread has succeeded. The worker answers and ends by
  // itself, and nothing waits on it.
  CloseHandle(worker);  // detached: the worker answers and ends by itself
}

std::string RecognizeImageText(const codec::Bytes& bytes) {
  const auto engine = CreateOcrEngine();
  if (!engine) throw std::runtime_error(kOcrUnavailableMessage);

  // The bytes reach an in-memory stream through a DataWriter: StoreAsync commits them and
  // FlushAsync completes the write. The stream is then rewound to 0 so the decoder reads from the
  // start.
  ComPtr<IInspectable> streamObject;
  Check(RoActivateInstance(HString(L"Windows.Storage.Streams.InMemoryRandomAccessStream").get(), streamObject.put()));
  ComPtr<winrt::IRandomAccessStream> stream;
  Check(streamObject->QueryInterface(winrt::IID_IRandomAccessStream, stream.putVoid()));
  ComPtr<winrt::IOutputStream> output;
  Check(stream->GetOutputStreamAt(0, output.put()));
  auto writers = Factory<winrt::IDataWriterFactory>(L"Windows.Storage.Streams.DataWriter", winrt::IID_IDataWriterFactory);
  ComPtr<winrt::IDataWriter> writer;
  Check(writers->CreateDataWriter(output.get(), writer.put()));
  Check(writer->WriteBytes(UINT32(bytes.size()), const_cast<BYTE*>(bytes.data())));
  ComPtr<winrt::IAsyncOperation<UINT32>> store;
  Check(writer->StoreAsync(store.put()));
  Await(store.get());
  ComPtr<winrt::IAsyncOperation<BYTE>> flush;
  Check(writer->FlushAsync(flush.put()));
  Await(flush.get());
  Check(stream->Seek(0));

  // The decoder tells the format from the bytes.
  auto decoders = Factory<winrt::IBitmapDecoderStatics>(L"Windows.Graphics.Imaging.BitmapDecoder",
                                                        winrt::IID_IBitmapDecoderStatics);
  ComPtr<winrt::IAsyncOperation<IInspectable*>> decoding;
  Check(decoders->CreateAsync(stream.get(), decoding.put()));
  // The decoder arrives as IInspectable and is queried for the frame interface that gives a
  // software bitmap.
  const auto decoder = AwaitObject(decoding.get());
  ComPtr<winrt::IBitmapFrameWithSoftwareBitmap> frame;
  Check(decoder->QueryInterface(winrt::IID_IBitmapFrameWithSoftwareBitmap, frame.putVoid()));
  ComPtr<winrt::IAsyncOperation<IInspectable*>> converting;
  // The frame is converted to BGRA8 with premultiplied alpha before recognition.
  Check(frame->GetSoftwareBitmapConvertedAsync(winrt::kBitmapPixelFormatBgra8, winrt::kBitmapAlphaModePremultiplied,
                                               converting.put()));
  const auto bitmap = AwaitObject(converting.get());

  ComPtr<winrt::IAsyncOperation<winrt::IOcrResult*>> recognizing;
  Check(engine->RecognizeAsync(bitmap.get(), recognizing.put()));
  const auto result = AwaitObject(recognizing.get());
  // The result's HSTRING is owned here and deleted after its units are copied into UTF-8 by the
  // lenient converter.
  HSTRING text = nullptr;
  Check(result->get_Text(&text));
  UINT32 length = 0;
  const wchar_t* units = WindowsGetStringRawBuffer(text, &length);
  std::string utf8 = Utf16ToUtf8Lenient({reinterpret_cast<const char16_t*>(units), length});
  WindowsDeleteString(text);
  return utf8;
}

}  // namespace tovrin::host
