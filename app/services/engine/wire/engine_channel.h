#pragma once
// What the program and an engine process share: a private channel of messages that may carry
// handles (a socket pair with SCM_RIGHTS on Linux; two inherited pipes on Windows, where the
// program copies handles into and out of the process), and blocks of shared memory (memfd; a
// paging-file mapping on Windows).

#include <QByteArray>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin::engine_ipc {

#ifdef _WIN32
using Native = void*;  // HANDLE
#else
using Native = int;  // file descriptor
#endif
Native noHandle();

// One handle, closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() : handle_(noHandle()) {}
  explicit OwnedHandle(Native handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  Native get() const { return handle_; }
  bool valid() const { return handle_ != noHandle(); }
  Native release() { return std::exchange(handle_, noHandle()); }
  void reset();

 private:
  Native handle_;
};

// Memory shared with another process, mapped read-write here.
class SharedBlock {
 public:
  // A new block of `size` bytes, zero-filled.
  static std::optional<SharedBlock> create(qint64 size);
  // Maps a block another process made. It must hold at least `size` bytes; on Linux it must also
  // be sealed against shrinking, so that the other side cannot take the pages away while they are
  // read here.
  static std::optional<SharedBlock> open(OwnedHandle handle, qint64 size);

  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  ~SharedBlock();

  // Fixes the size before the block is handed over (Linux: sealed against growing and
  // shrinking). Windows mappings have a fixed size already.
  bool seal();
  char* data() const { return data_; }
  qint64 size() const { return size_; }
  Native handle() const { return handle_.get(); }
  // Unmaps and gives the handle to the caller (to hand over and close).
  OwnedHandle takeHandle();
  // Stays mapped once its handle has been handed over: the handle is closed here (on Windows
  // the receiver took it out of this process already).
  void handleHandedOver();

 private:
  SharedBlock(OwnedHandle handle, char* data, qint64 size) : handle_(std::move(handle)), data_(data), size_(size) {}
  void unmap();
  OwnedHandle handle_;
  char* data_ = nullptr;
  qint64 size_ = 0;
};

struct Frame {
  QByteArray body;
  std::vector<OwnedHandle> handles;
};

class Channel {
 public:
#ifdef _WIN32
  // `peer` is the process at the other end on the program's side (handles are copied into it and
  // out of it), or null in the engine process.
  Channel(OwnedHandle read, OwnedHandle write, Native peer);
#else
  explicit Channel(OwnedHandle socket);
#endif
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // One message with the handles (which stay the caller's); false when the other end is gone.
  // Any thread.
  bool send(const QByteArray& body, const std::vector<Native>& handles = {});
  // The next message; none once the other end is gone or sent what does not read. One thread.
  std::optional<Frame> receive();
  // Makes a receive under way return; sends fail from here on.
  void shutdown();

 private:
  std::mutex sending_;
#ifdef _WIN32
  OwnedHandle read_;
  OwnedHandle write_;
  Native peer_;
#else
  OwnedHandle socket_;
#endif
};

// The most handles one message may carry.
inline constexpr size_t kMaxHandles = 64;

#ifndef _WIN32
// A connected pair of sockets for a channel, not inherited by programs started later.
std::optional<std::pair<OwnedHandle, OwnedHandle>> socketPair();

// A packet starts with how its body travels: in the packet, in a shared block that comes as the
// message's last handle, or in parts, each a packet of its own that follows; the block and parts
// kinds give the whole body's length after it. A body travels in the packet up to kInlineBody.
enum : quint8 { kBodyInline = 0, kBodyInBlock = 1, kBodyInParts = 2, kBodyPart = 3 };
inline constexpr size_t kInlineBody = 60 * 1024;
#endif

}  // namespace tovrin::engine_ipc
