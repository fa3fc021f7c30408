/*
 * Declares by hand the PDFium types, constants and struct layouts the engine passes to the
 * library, and lists each called function once in TOVRIN_PDFIUM_FUNCTIONS. That list is expanded
 * twice: here into the members of Api, one null function pointer each, and in the loader into a
 * lookup of each name, so adding an entry to the list both declares and resolves a function. The
 * structs are filled on this side and read by the library, so their field order and types must
 * match the library's own: a field may be renamed but not moved or dropped.
 */
#pragma once
// The part of PDFium's C API that the engine calls, declared here because the library is loaded
// at run time by its file name (no PDFium headers are shipped with it). Layouts follow PDFium
// build 159.0.8149. Only an engine process's worker calls these (and the benchmark's baseline).

#include "services/engine/wire/engine_wire.h"

#include <QString>
#include <QStringList>

#include <cstddef>

namespace tovrin::pdfium {

using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_TEXTPAGE = struct fpdf_textpage_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_FORMHANDLE = struct fpdf_form_handle_t__*;
using FPDF_PAGEOBJECT = struct fpdf_pageobject_t__*;
using FPDF_FONT = struct fpdf_font_t__*;
using FPDF_BOOKMARK = struct fpdf_bookmark_t__*;
using FPDF_DEST = struct fpdf_dest_t__*;
using FPDF_ACTION = struct fpdf_action_t__*;

// The values FPDF_GetLastError returns after a failed load; FPDF_ERR_PASSWORD, for one, is the
// answer when a document needs a password that was not given or was wrong.
inline constexpr int FPDF_ERR_SUCCESS = 0;
inline constexpr int FPDF_ERR_UNKNOWN = 1;
inline constexpr int FPDF_ERR_FILE = 2;
inline constexpr int FPDF_ERR_FORMAT = 3;
inline constexpr int FPDF_ERR_PASSWORD = 4;
inline constexpr int FPDF_ERR_SECURITY = 5;
inline constexpr int FPDF_ERR_PAGE = 6;
// The wire carries these codes as they are.
static_assert(FPDF_ERR_SUCCESS == engine_wire::OpenError::none && FPDF_ERR_UNKNOWN == engine_wire::OpenError::unknown &&
              FPDF_ERR_FILE == engine_wire::OpenError::file && FPDF_ERR_FORMAT == engine_wire::OpenError::format &&
              FPDF_ERR_PASSWORD == engine_wire::OpenError::password &&
              FPDF_ERR_SECURITY == engine_wire::OpenError::security && FPDF_ERR_PAGE == engine_wire::OpenError::page);

// Flags for the flags argument of the render and form-draw calls, combined by OR: FPDF_ANNOT |
// FPDF_LCD_TEXT is 0x03, which draws annotations with text tuned for LCD screens.
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_LCD_TEXT = 0x02;
// Formats for FPDFBitmap_CreateEx. Both use four bytes a pixel in blue, green, red order, the
// fourth byte being alpha for BGRA and unused for BGRx, so a row 100 pixels wide needs a stride of
// at least 400 bytes.
inline constexpr int FPDFBitmap_BGRx = 3;
inline constexpr int FPDFBitmap_BGRA = 4;
// A flag for FPDF_SaveAsCopy: the copy is written out whole instead of as changes appended to the
// original file.
inline constexpr FPDF_DWORD FPDF_NO_INCREMENTAL = 2;
// The type FPDFAction_GetType gives for a jump within the same document, whose target
// FPDFAction_GetDest then reads.
inline constexpr unsigned long PDFACTION_GOTO = 1;

// Width and height in points, as FPDF_GetPageSizeByIndexF fills them.
struct FS_SIZEF {
  float width;
  float height;
};

// A PDF matrix maps a point (x, y) to (a*x + c*y + e, b*x + d*y + f). Text scaled to 12 points and
// moved to (72, 700) has a = d = 12, b = c = 0, e = 72 and f = 700.
struct FS_MATRIX {
  float a, b, c, d, e, f;
};

// PDF space grows upward, so for a box on the page top is normally the larger of top and bottom;
// FPDFText_GetCharBox takes the same four values in another order: left, right, bottom, top.
struct FS_RECTF {
  float left, top, right, bottom;
};

// Filled here and read by FPDF_InitLibraryWithConfig; version tells the library how many of the
// fields it may read, so the fields must keep this order up to the last one the chosen version
// covers.
struct FPDF_LIBRARY_CONFIG {
  int version;
  // A null-ended list of font directories searched instead of the usual ones, or null to keep the
  // usual ones.
  const char** m_pUserFontPaths;
  // These three belong to a JavaScript-enabled build; they keep their places so that the fields
  // after them sit at the offsets the library expects.
  void* m_pIsolate;
  unsigned int m_v8EmbedderSlot;
  void* m_pPlatform;
  int m_RendererType;  // 0 = AGG
  int m_FontLibraryType;
  FPDF_BOOL m_BrotliEnabled;
  FPDF_BOOL m_IsolatePerDocument;
};

// Asked by a progressive render between its steps; a true answer pauses it.
struct IFSDK_PAUSE {
  int version;  // 1
  // Gets its own struct back, so the caller reaches its state through user without a global.
  FPDF_BOOL (*NeedToPauseNow)(IFSDK_PAUSE* self);
  void* user;
};

// What FPDF_RenderPageBitmap_Start and FPDF_RenderPage_Continue return. TOBECONTINUED means the
// pause callback stopped the render; calling Continue again on the same page resumes it until DONE
// or FAILED, after which FPDF_RenderPage_Close releases the render's state.
inline constexpr int FPDF_RENDER_READY = 0;
inline constexpr int FPDF_RENDER_TOBECONTINUED = 1;
inline constexpr int FPDF_RENDER_DONE = 2;
inline constexpr int FPDF_RENDER_FAILED = 3;

// Handed to FPDF_SaveAsCopy, which calls WriteBlock with each piece of the file. WriteBlock gets
// the struct itself, so it can sit at the start of a larger one that holds the destination; it
// answers nonzero for success and 0 to fail the save.
struct FPDF_FILEWRITE {
  int version;
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};

// Lets a document be read through m_GetBlock instead of from a path: the library asks for size
// bytes at position, passing m_Param back, and a 0 answer counts as a read error.
struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* m_Param;
};

// The font lookup PDFium calls through: FPDF_GetDefaultSystemFontInfo gives the platform's own,
// and FPDF_SetSystemFontInfo installs one. Each callback gets the struct back, so state kept
// beside it can be reached.
struct FPDF_SYSFONTINFO {
  int version;
  void (*Release)(FPDF_SYSFONTINFO* self);
  void (*EnumFonts)(FPDF_SYSFONTINFO* self, void* mapper);
  // Answers with a handle of the implementer's own, which the library passes back to GetFontData,
  // GetFaceName, GetFontCharset and DeleteFont.
  void* (*MapFont)(FPDF_SYSFONTINFO* self, int weight, FPDF_BOOL italic, int charset, int pitchFamily,
                   const char* face, FPDF_BOOL* exact);
  void* (*GetFont)(FPDF_SYSFONTINFO* self, const char* face);
  // Copies up to size bytes of the requested table into buffer and returns the full length, so a
  // call with a buffer too small learns the size to ask for.
  unsigned long (*GetFontData)(FPDF_SYSFONTINFO* self, void* font, unsigned int table, unsigned char* buffer,
                               unsigned long size);
  unsigned long (*GetFaceName)(FPDF_SYSFONTINFO* self, void* font, char* buffer, unsigned long size);
  int (*GetFontCharset)(FPDF_SYSFONTINFO* self, void* font);
  void (*DeleteFont)(FPDF_SYSFONTINFO* self, void* font);
};

// Every callback is optional; the engine sets none (no JavaScript, no XFA, no interaction), so
// the callbacks are kept as untyped slots that only fix the layout.
struct FPDF_FORMFILLINFO {
  // The version chooses which of the fields below the library reads; a field left null is a
  // callback not set.
  int version;
  void* Release;
  void* FFI_Invalidate;
  void* FFI_OutputSelectedRect;
  void* FFI_SetCursor;
  void* FFI_SetTimer;
  void* FFI_KillTimer;
  void* FFI_GetLocalTime;
  void* FFI_OnChange;
  void* FFI_GetPage;
  void* FFI_GetCurrentPage;
  void* FFI_GetRotation;
  void* FFI_ExecuteNamedAction;
  void* FFI_SetTextFieldFocus;
  void* FFI_DoURIAction;
  void* FFI_DoGoToAction;
  void* m_pJsPlatform;
  // Nonzero keeps XFA forms off in a build that has them.
  FPDF_BOOL xfa_disabled;
  void* FFI_DisplayCaret;
  void* FFI_GetCurrentPageIndex;
  void* FFI_SetCurrentPage;
  void* FFI_GotoURL;
  void* FFI_GetPageViewRect;
  void* FFI_PageEvent;
  void* FFI_PopupMenu;
  void* FFI_OpenFile;
  void* FFI_EmailTo;
  void* FFI_UploadTo;
  void* FFI_GetPlatform;
  void* FFI_GetLanguage;
  void* FFI_DownloadFromURL;
  void* FFI_PostRequestURL;
  void* FFI_PutRequestURL;
  void* FFI_OnFocusChange;
  void* FFI_DoURIActionWithKeyboardModifier;
};

// X(name, return type, parameter list)
#define TOVRIN_PDFIUM_FUNCTIONS(X)                                                                          \
  X(FPDF_InitLibraryWithConfig, void, (const FPDF_LIBRARY_CONFIG*))                                         \
  X(FPDF_GetLastError, unsigned long, ())                                                                   \
  X(FPDF_SetSystemFontInfo, void, (FPDF_SYSFONTINFO*))                                                      \
  X(FPDF_GetDefaultSystemFontInfo, FPDF_SYSFONTINFO*, ())                                                   \
  X(FPDF_LoadDocument, FPDF_DOCUMENT, (const char* path, const char* password))                             \
  X(FPDF_LoadCustomDocument, FPDF_DOCUMENT, (FPDF_FILEACCESS*, const char* password))                      \
  X(FPDF_LoadMemDocument64, FPDF_DOCUMENT, (const void* data, size_t size, const char* password))           \
  X(FPDF_CreateNewDocument, FPDF_DOCUMENT, ())                                                              \
  X(FPDF_CloseDocument, void, (FPDF_DOCUMENT))                                                              \
  X(FPDF_GetPageCount, int, (FPDF_DOCUMENT))                                                                \
  X(FPDF_GetPageSizeByIndexF, FPDF_BOOL, (FPDF_DOCUMENT, int index, FS_SIZEF*))                             \
  X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT, int index))                                                   \
  X(FPDF_ClosePage, void, (FPDF_PAGE))                                                                      \
  X(FPDFPage_GetRotation, int, (FPDF_PAGE))                                                                 \
  X(FPDFPage_SetRotation, void, (FPDF_PAGE, int rotate))                                                     \
  X(FPDF_GetPageBoundingBox, FPDF_BOOL, (FPDF_PAGE, FS_RECTF*))                                            \
  X(FPDF_GetPageWidthF, float, (FPDF_PAGE))                                                                 \
  X(FPDF_GetPageHeightF, float, (FPDF_PAGE))                                                                \
  X(FPDFBitmap_CreateEx, FPDF_BITMAP, (int width, int height, int format, void* buffer, int stride))        \
  X(FPDFBitmap_FillRect, FPDF_BOOL, (FPDF_BITMAP, int left, int top, int width, int height, FPDF_DWORD argb)) \
  X(FPDFBitmap_Destroy, void, (FPDF_BITMAP))                                                                \
  X(FPDF_RenderPageBitmap, void,                                                                            \
    (FPDF_BITMAP, FPDF_PAGE, int startX, int startY, int sizeX, int sizeY, int rotate, int flags))          \
  X(FPDF_RenderPageBitmap_Start, int,                                                                       \
    (FPDF_BITMAP, FPDF_PAGE, int startX, int startY, int sizeX, int sizeY, int rotate, int flags,           \
     IFSDK_PAUSE*))                                                                                         \
  X(FPDF_RenderPage_Continue, int, (FPDF_PAGE, IFSDK_PAUSE*))                                               \
  X(FPDF_RenderPage_Close, void, (FPDF_PAGE))                                                               \
  X(FPDFDOC_InitFormFillEnvironment, FPDF_FORMHANDLE, (FPDF_DOCUMENT, FPDF_FORMFILLINFO*))                  \
  X(FPDFDOC_ExitFormFillEnvironment, void, (FPDF_FORMHANDLE))                                               \
  X(FORM_OnAfterLoadPage, void, (FPDF_PAGE, FPDF_FORMHANDLE))                                               \
  X(FORM_OnBeforeClosePage, void, (FPDF_PAGE, FPDF_FORMHANDLE))                                             \
  X(FPDF_FFLDraw, void,                                                                                     \
    (FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int startX, int startY, int sizeX, int sizeY, int rotate,     \
     int flags))                                                                                            \
  X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE))                                                          \
  X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE))                                                              \
  X(FPDFText_CountChars, int, (FPDF_TEXTPAGE))                                                              \
  X(FPDFText_GetUnicode, unsigned int, (FPDF_TEXTPAGE, int index))                                          \
  X(FPDFText_IsGenerated, int, (FPDF_TEXTPAGE, int index))                                                  \
  X(FPDFText_GetCharBox, FPDF_BOOL,                                                                         \
    (FPDF_TEXTPAGE, int index, double* left, double* right, double* bottom, double* top))                   \
  X(FPDFText_GetLooseCharBox, FPDF_BOOL, (FPDF_TEXTPAGE, int index, FS_RECTF*))                            \
  X(FPDFText_GetMatrix, FPDF_BOOL, (FPDF_TEXTPAGE, int index, FS_MATRIX*))                                  \
  X(FPDFText_GetFontSize, double, (FPDF_TEXTPAGE, int index))                                               \
  X(FPDFText_GetFontInfo, unsigned long,                                                                    \
    (FPDF_TEXTPAGE, int index, void* buffer, unsigned long length, int* flags))                              \
  X(FPDFText_GetFontWeight, int, (FPDF_TEXTPAGE, int index))                                                \
  X(FPDFText_GetTextObject, FPDF_PAGEOBJECT, (FPDF_TEXTPAGE, int index))                                     \
  X(FPDFTextObj_GetFont, FPDF_FONT, (FPDF_PAGEOBJECT))                                                      \
  X(FPDFFont_GetItalicAngle, FPDF_BOOL, (FPDF_FONT, int* angle))                                            \
  X(FPDF_ImportPagesByIndex, FPDF_BOOL,                                                                     \
    (FPDF_DOCUMENT dest, FPDF_DOCUMENT src, const int* indices, unsigned long length, int insertAt))        \
  X(FPDF_MovePages, FPDF_BOOL, (FPDF_DOCUMENT, const int* pageIndices, unsigned long length, int destIndex))  \
  X(FPDF_SaveAsCopy, FPDF_BOOL, (FPDF_DOCUMENT, FPDF_FILEWRITE*, FPDF_DWORD flags))                         \
  X(FPDFPage_New, FPDF_PAGE, (FPDF_DOCUMENT, int index, double width, double height))                       \
  X(FPDFPageObj_NewImageObj, FPDF_PAGEOBJECT, (FPDF_DOCUMENT))                                              \
  X(FPDFPageObj_Destroy, void, (FPDF_PAGEOBJECT))                                                           \
  X(FPDFImageObj_LoadJpegFileInline, FPDF_BOOL,                                                             \
    (FPDF_PAGE * pages, int count, FPDF_PAGEOBJECT, FPDF_FILEACCESS*))                                      \
  X(FPDFImageObj_SetMatrix, FPDF_BOOL,                                                                      \
    (FPDF_PAGEOBJECT, double a, double b, double c, double d, double e, double f))                          \
  X(FPDFPage_InsertObject, FPDF_BOOL, (FPDF_PAGE, FPDF_PAGEOBJECT))                                         \
  X(FPDFPage_GenerateContent, FPDF_BOOL, (FPDF_PAGE))                                                       \
  X(FPDFBookmark_GetFirstChild, FPDF_BOOKMARK, (FPDF_DOCUMENT, FPDF_BOOKMARK))                               \
  X(FPDFBookmark_GetNextSibling, FPDF_BOOKMARK, (FPDF_DOCUMENT, FPDF_BOOKMARK))                              \
  X(FPDFBookmark_GetTitle, unsigned long, (FPDF_BOOKMARK, void* buffer, unsigned long length))               \
  X(FPDFBookmark_GetCount, int, (FPDF_BOOKMARK))                                                             \
  X(FPDFBookmark_GetDest, FPDF_DEST, (FPDF_DOCUMENT, FPDF_BOOKMARK))                                         \
  X(FPDFBookmark_GetAction, FPDF_ACTION, (FPDF_BOOKMARK))                                                    \
  X(FPDFAction_GetType, unsigned long, (FPDF_ACTION))                                                        \
  X(FPDFAction_GetDest, FPDF_DEST, (FPDF_DOCUMENT, FPDF_ACTION))                                             \
  X(FPDFDest_GetDestPageIndex, int, (FPDF_DOCUMENT, FPDF_DEST))

// Holds each function the engine calls as a pointer into the loaded library. All are null until
// loadLibrary fills them, and it hands out an Api only with every pointer resolved, so callers
// need not check each one.
struct Api {
// For example, X(FPDF_GetPageCount, int, (FPDF_DOCUMENT)) becomes
// int(*FPDF_GetPageCount)(FPDF_DOCUMENT) = nullptr;
#define TOVRIN_PDFIUM_MEMBER(name, ret, params) ret(*name) params = nullptr;
  TOVRIN_PDFIUM_FUNCTIONS(TOVRIN_PDFIUM_MEMBER)
#undef TOVRIN_PDFIUM_MEMBER
};

// The library's file name on this platform.
inline constexpr const char* kLibraryName = engine_wire::kPdfiumLibrary;

// Opens the first candidate that loads and resolves every function above. Not thread-safe; the
// engine calls it on its worker. On failure returns false and sets *error to the cause. The
// library stays loaded for the life of the process.
bool loadLibrary(const QStringList& candidates, Api* api, QString* error);

}  // namespace tovrin::pdfium
