/*
 * Declares, as C++ structs of pure virtual methods, the Windows Runtime interfaces behind text
 * recognition: a random-access stream filled through a data writer, a bitmap decoder that yields a
 * software bitmap, a language, and the OCR engine with its result. Calls reach the real objects
 * through their virtual tables, so each struct's methods must stand in the exact slot order of the
 * runtime interface. Placeholder entries exist only to keep that order. By their signatures the
 * types chain from an output stream to a writer, a stream to a decoder, a bitmap to an engine, and
 * an engine to a result's text. Each asynchronous step returns an IAsyncOperation that GetResults
 * reads once it has finished.
 */
#pragma once
// The few Windows Runtime interfaces that text recognition needs, declared here because the
// toolchain ships no header for them. Only the methods called are typed; the others hold their
// place in the table.
#include <inspectable.h>
#include <winstring.h>

namespace tovrin::host::winrt {

using Placeholder = HRESULT;

// {00000036-0000-0000-C000-000000000046}
inline constexpr GUID IID_IAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {905A0FE1-BC53-11DF-8C49-001E4FC686DA}
inline constexpr GUID IID_IRandomAccessStream = {0x905A0FE1, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
// {338C67C2-8B84-4C2B-9C50-7B8767847A1F}
inline constexpr GUID IID_IDataWriterFactory = {0x338C67C2, 0x8B84, 0x4C2B, {0x9C, 0x50, 0x7B, 0x87, 0x67, 0x84, 0x7A, 0x1F}};
// {438CCB26-BCEF-4E95-BAD6-23A822E58D01}
inline constexpr GUID IID_IBitmapDecoderStatics = {0x438CCB26, 0xBCEF, 0x4E95, {0xBA, 0xD6, 0x23, 0xA8, 0x22, 0xE5, 0x8D, 0x01}};
// {FE287C9A-420C-4963-87AD-691436E08383}
inline constexpr GUID IID_IBitmapFrameWithSoftwareBitmap = {0xFE287C9A, 0x420C, 0x4963, {0x87, 0xAD, 0x69, 0x14, 0x36, 0xE0, 0x83, 0x83}};
// {9B0252AC-0C27-44F8-B792-9793FB66C63E}
inline constexpr GUID IID_ILanguageFactory = {0x9B0252AC, 0x0C27, 0x44F8, {0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E}};
// {5BFFA85A-3384-3540-9940-699120D428A8}
inline constexpr GUID IID_IOcrEngineStatics = {0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};

// Held as int so that get_Status writes straight into it; only Completed means GetResults has a
// value to give.
enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
// Passed as the pixelFormat and alphaMode arguments of GetSoftwareBitmapConvertedAsync.
inline constexpr int kBitmapPixelFormatBgra8 = 87;
inline constexpr int kBitmapAlphaModePremultiplied = 0;

// Asynchronous operations also implement this interface: Status and ErrorCode tell whether an
// operation has finished and why it failed, and Close ends it.
struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Every IAsyncOperation<T> has this table, whatever its T.
template <typename T>
struct IAsyncOperation : IInspectable {
  // The completion handler is typed as plain IUnknown, so no handler interface needs declaring.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  // For interface results, GetResults hands over a reference that the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// Left empty because only its pointer is passed on, to CreateDataWriter.
struct IOutputStream : IInspectable {};

// The three placeholders before GetOutputStreamAt and the one before Seek keep both typed methods
// at their true slots.
struct IRandomAccessStream : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_Size(UINT64*) = 0;
  virtual Placeholder STDMETHODCALLTYPE put_Size(UINT64) = 0;
  virtual Placeholder STDMETHODCALLTYPE GetInputStreamAt(UINT64, IInspectable**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64 position, IOutputStream** stream) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_Position(UINT64*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(UINT64 position) = 0;
};

// Only WriteBytes, StoreAsync and FlushAsync are typed. Removing or reordering any placeholder
// would send those calls to other methods.
struct IDataWriter : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_UnstoredBufferLength(UINT32*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_UnicodeEncoding(int*) = 0;
  virtual Placeholder STDMETHODCALLTYPE put_UnicodeEncoding(int) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_ByteOrder(int*) = 0;
  virtual Placeholder STDMETHODCALLTYPE put_ByteOrder(int) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteByte(BYTE) = 0;
  // WriteBytes only stages the bytes in the writer; StoreAsync moves them into the stream.
  virtual HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 count, BYTE* bytes) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteBuffer(IInspectable*) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteBufferRange(IInspectable*, UINT32, UINT32) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteBoolean(BYTE) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteGuid(const GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteInt16(INT16) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteInt32(INT32) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteInt64(INT64) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteUInt16(UINT16) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteUInt32(UINT32) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteUInt64(UINT64) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteSingle(FLOAT) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteDouble(DOUBLE) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteDateTime(INT64) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteTimeSpan(INT64) = 0;
  virtual Placeholder STDMETHODCALLTYPE WriteString(HSTRING, UINT32*) = 0;
  virtual Placeholder STDMETHODCALLTYPE MeasureString(HSTRING, UINT32*) = 0;
  // StoreAsync yields the count of bytes stored; FlushAsync yields a boolean, carried here as
  // BYTE.
  virtual HRESULT STDMETHODCALLTYPE StoreAsync(IAsyncOperation<UINT32>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushAsync(IAsyncOperation<BYTE>** operation) = 0;
};

// The data writer's activation factory: CreateDataWriter binds a new writer to the given output
// stream.
struct IDataWriterFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateDataWriter(IOutputStream* stream, IDataWriter** writer) = 0;
};

// The decoder-id getters and the enumerator are placeholders, so CreateAsync keeps its place after
// all eight of them.
struct IBitmapDecoderStatics : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_BmpDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_JpegDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_PngDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_TiffDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_GifDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_JpegXRDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_IcoDecoderId(GUID*) = 0;
  virtual Placeholder STDMETHODCALLTYPE GetDecoderInformationEnumerator(IInspectable**) = 0;
  // The result is the decoder (IBitmapDecoder).
  virtual HRESULT STDMETHODCALLTYPE CreateAsync(IRandomAccessStream* stream,
                                                IAsyncOperation<IInspectable*>** operation) = 0;
};

// A decoder frame seen through this interface. The converted call asks for a bitmap already in a
// given pixel format and alpha mode, such as the two constants above.
struct IBitmapFrameWithSoftwareBitmap : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE GetSoftwareBitmapAsync(IInspectable**) = 0;
  // The result is the bitmap (ISoftwareBitmap).
  virtual HRESULT STDMETHODCALLTYPE GetSoftwareBitmapConvertedAsync(int pixelFormat, int alphaMode,
                                                                    IAsyncOperation<IInspectable*>** operation) = 0;
};

// CreateLanguage turns an HSTRING language tag into an object that TryCreateFromLanguage accepts
// as a plain IInspectable.
struct ILanguageFactory : IInspectable {
  // The result is the language (ILanguage).
  virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING languageTag, IInspectable** language) = 0;
};

// get_Text gives the whole recognised text as one HSTRING that the caller owns and frees with
// WindowsDeleteString.
struct IOcrResult : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_Lines(IInspectable**) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_TextAngle(IInspectable**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* text) = 0;
};

// Declaring only RecognizeAsync works because it is the first method after IInspectable's, so no
// placeholder is needed.
struct IOcrEngine : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(IInspectable* bitmap, IAsyncOperation<IOcrResult*>** operation) = 0;
};

// The Try methods can succeed and still give a null engine when no recognizer exists for the
// language, so the engine pointer needs a check besides the HRESULT.
struct IOcrEngineStatics : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_MaxImageDimension(UINT32*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable**) = 0;
  virtual Placeholder STDMETHODCALLTYPE IsLanguageSupported(IInspectable*, BYTE*) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(IInspectable* language, IOcrEngine** engine) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** engine) = 0;
};

// A classic COM interface derived from IUnknown rather than IInspectable. GetErrorDetails hands
// out BSTRs that the caller frees with SysFreeString.
struct IRestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restrictedDescription,
                                                    BSTR* capabilitySid) = 0;
  virtual Placeholder STDMETHODCALLTYPE GetReference(BSTR*) = 0;
};

}  // namespace tovrin::host::winrt
