// The one entry point between the x11 backend and its boxes library, which alone
// links Qt: the backend dlopen()s the library when it wants boxes and looks up
// quenlow_boxes() in it. Plain C types only, so that nothing of Qt or of the
// backend's insides crosses; both sides are built from this header in one build.
//
// Once started, Qt's event loop is the program's: it watches the descriptors the
// host hands over and calls back when one is readable, and before it waits, so
// that events the host's X connection has already read are never left unhandled.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised when either side changes; the library refuses another value.
#define QUENLOW_BOXES_ABI 2

struct QuenlowBoxesHost {
  void* context;
  // The program's name, UTF-16: Qt's application name and the boxes' owner.
  const uint16_t* name;
  size_t nameSize;
  // Watched by Qt's loop; readable() is called with the one that is. The first is
  // the host's X connection.
  const int* descriptors;
  size_t descriptorCount;
  void (*readable)(void* context, int descriptor);
  // Qt's loop is about to wait: nonzero when the host has events queued, which
  // the library then has handled through drain().
  int (*aboutToWait)(void* context);
  // Handles the events the host has queued.
  void (*drain)(void* context);
  // A box is about to be mapped (its X window), and has been hidden again.
  void (*boxShowing)(void* context, uint32_t window);
  void (*boxHidden)(void* context);
};

struct QuenlowBoxRequest {
  const uint16_t* text;
  size_t textSize;
  uint32_t flags;
  const uint16_t* title;
  size_t titleSize;
  // The X window the box belongs to, and the point of the screen it is centred on.
  uint32_t owner;
  int32_t centreX;
  int32_t centreY;
};

struct QuenlowBoxes {
  // Loads, on whatever thread calls it, what starting Qt and drawing the first box
  // would otherwise load on the loop's: Qt's xcb platform plugin with the libraries
  // under it, and fontconfig's configuration. Makes no object of Qt's.
  void (*preload)(void);
  // Makes the application on the calling thread, which becomes Qt's; 0 on success.
  int (*start)(const struct QuenlowBoxesHost* host);
  // Draws a box of each style offscreen, so that the first real one is quick.
  void (*prepare)(const uint32_t* styles, size_t count);
  // Runs the box's own loop; the answer's code, or 0 if it could not be shown or
  // was closed by finishLoop().
  int (*show)(const struct QuenlowBoxRequest* request);
  // Qt's loop, until finishLoop() or until Qt ends it itself (a session
  // manager's quit): nonzero in that second case.
  int (*run)(void);
  // Ends run() and every box's loop.
  void (*finishLoop)(void);
  // Handles what is pending, waiting at most this long for it.
  void (*processEvents)(int milliseconds);
  // Destroys the application, or what preload() made if start() never came; the
  // library is not used again.
  void (*stop)(void);
};

const struct QuenlowBoxes* quenlow_boxes(int abi);

#ifdef __cplusplus
}
#endif
