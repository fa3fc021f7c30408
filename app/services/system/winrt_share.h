/*
 * Vtable layouts for the share-sheet path. The interop interface gives the data transfer manager
 * of a window and opens the sheet. The manager raises DataRequested to a handler the app
 * implements. Through the request's data package, that handler can set a title and hand over an
 * iterable of storage items the app implements. Each item comes from GetFileFromPathAsync, whose
 * operation reports its state through IAsyncInfo. The GUID constants are the interface ids for
 * QueryInterface and GetForWindow.
 */
#pragma once
// The few Windows Runtime interfaces that handing a file to the system's share sheet needs,
// declared here because the toolchain ships no header for them. Only the methods called are
// typed; the others hold their place in the table. Windows only.
#include <windows.h>

#include <inspectable.h>
#include <winstring.h>

namespace tovrin::winrt {

using Placeholder = HRESULT;

// The 64-bit handle that add_DataRequested fills in and remove_DataRequested takes back to
// unregister the same handler.
struct EventRegistrationToken {
  INT64 value;
};

// {3A3DCD6C-3EAB-43DC-BCDE-45671CE800C8}
inline constexpr GUID IID_IDataTransferManagerInterop = {0x3A3DCD6C, 0x3EAB, 0x43DC, {0xBC, 0xDE, 0x45, 0x67, 0x1C, 0xE8, 0x00, 0xC8}};
// {A5CAEE9B-8708-49D1-8D36-67D25A8DA00C}
inline constexpr GUID IID_IDataTransferManager = {0xA5CAEE9B, 0x8708, 0x49D1, {0x8D, 0x36, 0x67, 0xD2, 0x5A, 0x8D, 0xA0, 0x0C}};
// TypedEventHandler<DataTransferManager, DataRequestedEventArgs>
// {EC6F9CC8-46D0-5E0E-B4D2-7D7773AE37A0}
inline constexpr GUID IID_DataRequestedHandler = {0xEC6F9CC8, 0x46D0, 0x5E0E, {0xB4, 0xD2, 0x7D, 0x77, 0x73, 0xAE, 0x37, 0xA0}};
// {5984C710-DAF2-43C8-8BB4-A4D3EACFD03F}
inline constexpr GUID IID_IStorageFileStatics = {0x5984C710, 0xDAF2, 0x43C8, {0x8B, 0xB4, 0xA4, 0xD3, 0xEA, 0xCF, 0xD0, 0x3F}};
// {4207A996-CA2F-42F7-BDE8-8B10457A7F30}
inline constexpr GUID IID_IStorageItem = {0x4207A996, 0xCA2F, 0x42F7, {0xBD, 0xE8, 0x8B, 0x10, 0x45, 0x7A, 0x7F, 0x30}};
// IIterable<IStorageItem>: {BB8B8418-65D1-544B-B083-6D172F568C73}
inline constexpr GUID IID_IterableOfStorageItems = {0xBB8B8418, 0x65D1, 0x544B, {0xB0, 0x83, 0x6D, 0x17, 0x2F, 0x56, 0x8C, 0x73}};
// IIterator<IStorageItem>: {05B487C2-3830-5D3C-98DA-25FA11542DBD}
inline constexpr GUID IID_IteratorOfStorageItems = {0x05B487C2, 0x3830, 0x5D3C, {0x98, 0xDA, 0x25, 0xFA, 0x11, 0x54, 0x2D, 0xBD}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_Unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
inline constexpr GUID IID_Inspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// {00000036-0000-0000-C000-000000000046}
inline constexpr GUID IID_IAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr GUID IID_IAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// The values get_Status reports; only Completed means GetResults has a file to give, and Error
// pairs with get_ErrorCode.
enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// Derives from IUnknown, not IInspectable, so GetForWindow is the slot right after the three
// IUnknown methods; it returns the manager of a top-level window as the interface riid names.
struct IDataTransferManagerInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetForWindow(HWND window, REFIID riid, void** manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowShareUIForWindow(HWND window) = 0;
};

// A slot's position follows declaration order alone, so these five must stay in this order after
// IInspectable's six methods.
struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// IAsyncOperation<StorageFile>; the result is the file (IStorageFile).
struct IAsyncOperationOfFile : IInspectable {
  // Typed loosely because they are never called; they keep GetResults in the third slot after
  // IInspectable.
  virtual Placeholder STDMETHODCALLTYPE put_Completed(IUnknown*) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_Completed(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(IInspectable** file) = 0;
};

// GetFileFromPathAsync starts the lookup at once; the operation it returns is finished only when
// IAsyncInfo says Completed.
struct IStorageFileStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetFileFromPathAsync(HSTRING path, IAsyncOperationOfFile** operation) = 0;
};

// IIterator<IStorageItem> and IIterable<IStorageItem>, which the app implements.
struct IIteratorOfStorageItems : IInspectable {
  // By the collection-iterator rules, get_Current is valid only while get_HasCurrent is true;
  // MoveNext advances and reports whether an item remains.
  virtual HRESULT STDMETHODCALLTYPE get_Current(IInspectable** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean* has) = 0;
  // Copies up to capacity items into the caller's array and sets actual to how many were written.
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 capacity, IInspectable** items, UINT32* actual) = 0;
};

// First hands out a new iterator placed on the first item, so every walk over the items starts
// from the beginning.
struct IIterableOfStorageItems : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE First(IIteratorOfStorageItems** first) = 0;
};

struct IDataPackagePropertySet : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE get_Title(HSTRING*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Title(HSTRING title) = 0;
};

// Only get_Properties and SetStorageItemsReadOnly are typed; the fifteen Placeholder slots around
// them keep SetStorageItemsReadOnly the seventeenth method after IInspectable's.
struct IDataPackage : IInspectable {
  virtual Placeholder STDMETHODCALLTYPE GetView(IInspectable**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IDataPackagePropertySet** properties) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_RequestedOperation(int*) = 0;
  virtual Placeholder STDMETHODCALLTYPE put_RequestedOperation(int) = 0;
  virtual Placeholder STDMETHODCALLTYPE add_OperationCompleted(IUnknown*, EventRegistrationToken*) = 0;
  virtual Placeholder STDMETHODCALLTYPE remove_OperationCompleted(EventRegistrationToken) = 0;
  virtual Placeholder STDMETHODCALLTYPE add_Destroyed(IUnknown*, EventRegistrationToken*) = 0;
  virtual Placeholder STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetData(HSTRING, IInspectable*) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetDataProvider(HSTRING, IUnknown*) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetText(HSTRING) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetUri(IInspectable*) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetHtmlFormat(HSTRING) = 0;
  virtual Placeholder STDMETHODCALLTYPE get_ResourceMap(IInspectable**) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetRtf(HSTRING) = 0;
  virtual Placeholder STDMETHODCALLTYPE SetBitmap(IInspectable*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStorageItemsReadOnly(IIterableOfStorageItems* items) = 0;
};

struct IDataRequest : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Data(IDataPackage** package) = 0;
};

struct IDataRequestedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Request(IDataRequest** request) = 0;
};

// TypedEventHandler<DataTransferManager, DataRequestedEventArgs>, which the app implements.
struct IDataRequestedHandler : IUnknown {
  // Delegates derive from IUnknown, so Invoke directly follows its three methods; sender is the
  // manager whose DataRequested fired.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IDataRequestedEventArgs* args) = 0;
};

// Only the event pair is declared; a handler stays registered until remove_DataRequested gets its
// token back.
struct IDataTransferManager : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE add_DataRequested(IDataRequestedHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DataRequested(EventRegistrationToken token) = 0;
};

}  // namespace tovrin::winrt
