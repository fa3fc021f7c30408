/* How the Windows program hosts the app. The app library "data\app.dll" exports one function,
 * named by TOVRIN_APP_INTERFACE_ENTRY, that returns the table below; the program calls nothing
 * else in it. Both sides include this header; it is plain C so that any compiler builds either.
 *
 * Messages on the channels are bytes of the standard method codec (method_codec.h): a method
 * call one way, a reply the other; an empty reply means "not implemented".
 *
 * Threads: every call through this interface, both ways, happens on the program's UI thread,
 * the thread that created the view. */
#ifndef TOVRIN_APP_INTERFACE_H
#define TOVRIN_APP_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOVRIN_APP_INTERFACE_VERSION 2u
#define TOVRIN_APP_INTERFACE_ENTRY "TovrinAppGetInterface"

typedef struct TovrinAppView TovrinAppView;

/* Receives one encoded reply. Called at most once per call. */
typedef void (*TovrinReplyCallback)(void* context, const uint8_t* reply, size_t size);

/* One channel of the program, handed to the app. The app calls invoke with an encoded method
 * call; the program answers through reply exactly once, possibly after invoke has returned.
 * reply may be NULL: the app wants no answer. The pointers stay valid until the view is
 * released or a channel of the same name replaces this one. */
typedef struct TovrinHostChannel {
  const char* name; /* UTF-8, such as "tovrin/ocr" */
  void* context;
  void (*invoke)(void* context, const uint8_t* call, size_t size, TovrinReplyCallback reply, void* replyContext);
} TovrinHostChannel;

typedef struct TovrinAppInterface {
  uint32_t version; /* TOVRIN_APP_INTERFACE_VERSION */

  /* Starts the app with its view as a child window of parent (an HWND), width x height
   * physical pixels. dataFolder: the folder "data" beside the program (UTF-16, NUL-ended).
   * arguments: the command-line arguments after the program name, UTF-8, unfiltered.
   * NULL when the app cannot start. */
  TovrinAppView* (*createView)(void* parent, int32_t width, int32_t height, const uint16_t* dataFolder,
                               const char* const* arguments, int32_t argumentCount);

  /* The view's window (an HWND), or NULL when the app has none. */
  void* (*viewWindow)(TovrinAppView* view);

  /* Hands the app one of the program's channels; the table is copied. */
  void (*setHostChannel)(TovrinAppView* view, const TovrinHostChannel* channel);

  /* Sends an encoded method call to the app's end of the named channel. reply may be NULL:
   * the call returns at once and any answer is dropped. */
  void (*sendToApp)(TovrinAppView* view, const char* channel, const uint8_t* call, size_t size,
                    TovrinReplyCallback reply, void* replyContext);

  /* Calls callback once, when the app's next frame is ready. */
  void (*setNextFrameCallback)(TovrinAppView* view, void (*callback)(void* context), void* context);

  /* Asks the app to draw a new frame even when nothing changed. */
  void (*forceRedraw)(TovrinAppView* view);

  /* Sees each message of the top-level window before the program does. Returns nonzero and sets
   * *result when the app handled it. */
  int32_t (*handleTopLevelMessage)(TovrinAppView* view, void* window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam, intptr_t* result);

  /* The system's fonts changed. */
  void (*reloadSystemFonts)(TovrinAppView* view);

  /* Shuts the app down and destroys its view; the view pointer is invalid afterwards. */
  void (*releaseView)(TovrinAppView* view);

  /* Why the app gave up its start, in words for the user (UTF-8), once it has; NULL while it
   * starts or runs. Having given up, the app closes the program's window (WM_CLOSE). The text
   * stays valid until the view is released. */
  const char* (*startFailure)(TovrinAppView* view);
} TovrinAppInterface;

/* The exported function: the table for the asked version, or NULL when the app has none. */
typedef const TovrinAppInterface* (*TovrinAppInterfaceFunction)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
