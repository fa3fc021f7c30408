/*
 * Carries whole messages, each a body with a list of OS handles, between the pool and an engine
 * process, and maps the shared memory blocks that can travel with them. On Windows a pair of pipes
 * carries a header of body length, handle count and handle values, then the body, with handles
 * duplicated into or out of the peer process. Elsewhere a seqpacket Unix socket carries a small
 * body as one packet, a large one in a sealed memfd passed as a descriptor, or, when no block can
 * be made, as a run of part packets. SharedBlock owns one mapping and the handle behind it; sends
 * are serialized by a mutex.
 */
#include "services/engine/wire/engine_channel.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin::engine_ipc {

namespace {

// Handles one message may carry (a copy from many files carries one for each); more is a fault
// of the sender.
// The largest message body (a saved document is the largest): pixels travel in blocks of their
// own. A body is read as it comes, so a length that says more than is sent costs nothing.
constexpr quint64 kMaxBody = quint64(1) << 30;
// What a body read in parts has room for before its bytes arrive.
constexpr qsizetype kReserveAhead = qsizetype(1) << 20;

}  // namespace

// The moved-from block is left with no mapping, so its destructor unmaps nothing.
SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : handle_(std::move(other.handle_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// Self-move is skipped, or unmap would drop the very mapping being moved in.
SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    unmap();
    handle_ = std::move(other.handle_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedBlock::~SharedBlock() { unmap(); }

// The view is unmapped first, so the block keeps no mapping once its handle is given away.
OwnedHandle SharedBlock::takeHandle() {
  unmap();
  return std::move(handle_);
}

void SharedBlock::handleHandedOver() {
#ifdef _WIN32
  handle_.release();
#else
  handle_.reset();
#endif
}

#ifdef _WIN32

Native noHandle() { return nullptr; }

void OwnedHandle::reset() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

void SharedBlock::unmap() {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

std::optional<SharedBlock> SharedBlock::create(qint64 size) {
  // A size of 0 still makes a one-byte section, as a zero-byte mapping cannot be made; size_ keeps
  // the size asked for. The 64-bit size is split into high and low DWORDs: 5 GiB gives high 1 and
  // low 0x40000000.
  const quint64 bytes = quint64(std::max<qint64>(size, 1));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(bytes >> 32),
                                      DWORD(bytes & 0xFFFFFFFFu), nullptr);
  if (!mapping) return std::nullopt;
  OwnedHandle handle(mapping);
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, SIZE_T(bytes));
  // The section handle is closed as `handle` goes out of scope.
  if (!view) return std::nullopt;
  return SharedBlock(std::move(handle), static_cast<char*>(view), size);
}

std::optional<SharedBlock> SharedBlock::open(OwnedHandle handle, qint64 size) {
  if (!handle.valid() || size < 0) return std::nullopt;
  const SIZE_T bytes = SIZE_T(std::max<qint64>(size, 1));
  // A view larger than the section fails; the section cannot shrink once it exists.
  void* view = MapViewOfFile(handle.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes);
  if (!view) return std::nullopt;
  MEMORY_BASIC_INFORMATION info{};
  // A region smaller than the size claimed means the section is too small for what the message
  // says it carries.
  if (!VirtualQuery(view, &info, sizeof info) || info.RegionSize < bytes) {
    UnmapViewOfFile(view);
    return std::nullopt;
  }
  return SharedBlock(std::move(handle), static_cast<char*>(view), size);
}

// There is nothing to seal: the section's size is fixed from its creation.
bool SharedBlock::seal() { return true; }

Channel::Channel(OwnedHandle read, OwnedHandle write, Native peer)
    : read_(std::move(read)), write_(std::move(write)), peer_(peer) {}

namespace {

// Moves all of `length` bytes through the pipe, a chunk at a time.
template <typename Data, typename Step>
bool whole(HANDLE pipe, Data* data, size_t length, Step step) {
  // A step that moves zero bytes counts as failure, so a pipe closed mid-message ends the loop
  // instead of spinning; chunks of at most 1 MiB keep each count within a DWORD.
  while (length > 0) {
    DWORD moved = 0;
    const DWORD chunk = DWORD(std::min<size_t>(length, 1u << 20));
    if (!step(pipe, data, chunk, &moved, nullptr) || moved == 0) return false;
    data += moved;
    length -= moved;
  }
  return true;
}

bool writeAll(HANDLE pipe, const char* data, size_t length) { return whole(pipe, data, length, WriteFile); }

bool readAll(HANDLE pipe, char* data, size_t length) { return whole(pipe, data, length, ReadFile); }

}  // namespace

bool Channel::send(const QByteArray& body, const std::vector<Native>& handles) {
  // The header is the 8-byte body length, the 4-byte handle count, then 8 bytes for each handle's
  // value.
  if (handles.size() > kMaxHandles) return false;
  std::lock_guard lock(sending_);
  if (!write_.valid()) return false;
  QByteArray head;
  const quint64 length = quint64(body.size());
  const quint32 count = quint32(handles.size());
  head.append(reinterpret_cast<const char*>(&length), sizeof length);
  head.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (Native handle : handles) {
    HANDLE theirs = handle;
    // With a peer, each handle is duplicated into it and the peer's value is sent; with none, the
    // value goes as it is.
    if (peer_ && !DuplicateHandle(GetCurrentProcess(), handle, peer_, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
    const quint64 value = quint64(reinterpret_cast<quintptr>(theirs));
    head.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // Header and body are written under the same lock, so messages from two threads never
  // interleave.
  return writeAll(write_.get(), head.constData(), size_t(head.size())) &&
         writeAll(write_.get(), body.constData(), size_t(body.size()));
}

std::optional<Frame> Channel::receive() {
  quint64 length = 0;
  quint32 count = 0;
  // Count and length are checked before anything is allocated for them.
  if (!readAll(read_.get(), reinterpret_cast<char*>(&length), sizeof length) ||
      !readAll(read_.get(), reinterpret_cast<char*>(&count), sizeof count) || count > kMaxHandles ||
      length > kMaxBody) {
    return std::nullopt;
  }
  Frame frame;
  for (quint32 i = 0; i < count; ++i) {
    quint64 value = 0;
    if (!readAll(read_.get(), reinterpret_cast<char*>(&value), sizeof value)) return std::nullopt;
    HANDLE theirs = reinterpret_cast<HANDLE>(quintptr(value));
    HANDLE mine = theirs;
    // Taken out of the process (and closed there), whether or not the message reads.
    if (peer_ && !DuplicateHandle(peer_, theirs, GetCurrentProcess(), &mine, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
      // A handle that could not be taken stays as a null entry, so positions still match the
      // sender's list.
      mine = nullptr;
    }
    frame.handles.emplace_back(mine);
  }
  // Grown as the bytes come, never ahead of them by more than a chunk.
  while (quint64(frame.body.size()) < length) {
    const qsizetype at = frame.body.size();
    // A 3 MiB body grows in three 1 MiB steps, so a length larger than what actually arrives never
    // allocates more than one chunk ahead.
    const qsizetype chunk = qsizetype(std::min<quint64>(length - quint64(at), quint64(kReserveAhead)));
    frame.body.resize(at + chunk);
    if (!readAll(read_.get(), frame.body.data() + at, size_t(chunk))) return std::nullopt;
  }
  return frame;
}

void Channel::shutdown() {
  std::lock_guard lock(sending_);
  // Later sends then fail at the valid() check.
  write_.reset();
}

#else

Native noHandle() { return -1; }

void OwnedHandle::reset() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void SharedBlock::unmap() {
  // Unmaps the same at-least-one-byte length that create and open mapped.
  if (data_) ::munmap(data_, size_t(std::max<qint64>(size_, 1)));
  data_ = nullptr;
  size_ = 0;
}

std::optional<SharedBlock> SharedBlock::create(qint64 size) {
  if (size < 0) return std::nullopt;
  // Sealing is allowed so seal() can fix the size before the block is passed on; close-on-exec
  // keeps it out of spawned children.
  OwnedHandle fd(::memfd_create("tovrin-engine", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid() || ::ftruncate(fd.get(), off_t(std::max<qint64>(size, 1))) != 0) return std::nullopt;
  void* data = ::mmap(nullptr, size_t(std::max<qint64>(size, 1)), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  return SharedBlock(std::move(fd), static_cast<char*>(data), size);
}

std::optional<SharedBlock> SharedBlock::open(OwnedHandle handle, qint64 size) {
  if (!handle.valid() || size < 0) return std::nullopt;
  struct stat info {};
  // Only a regular file sealed against shrinking and at least as large as claimed is mapped, so it
  // cannot be truncated under the mapping, where reading past the new end would fault.
  const int seals = ::fcntl(handle.get(), F_GET_SEALS);
  if (::fstat(handle.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < std::max<qint64>(size, 1) ||
      seals < 0 || !(seals & F_SEAL_SHRINK)) {
    return std::nullopt;
  }
  // MAP_POPULATE faults the pages in now rather than on first read.
  void* data = ::mmap(nullptr, size_t(std::max<qint64>(size, 1)), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      handle.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  return SharedBlock(std::move(handle), static_cast<char*>(data), size);
}

bool SharedBlock::seal() {
  // After this neither side can resize the file and no further seals can be added.
  return ::fcntl(handle_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

std::optional<std::pair<OwnedHandle, OwnedHandle>> socketPair() {
  int ends[2];
  // SOCK_SEQPACKET keeps packet boundaries, so each sendmsg arrives as exactly one recvmsg.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  return std::pair{OwnedHandle(ends[0]), OwnedHandle(ends[1])};
}

Channel::Channel(OwnedHandle socket) : socket_(std::move(socket)) {}

namespace {

// The receive buffer: the largest packet send makes is a one-byte kind plus kInlineBody bytes, so
// anything longer arrives truncated and is rejected.
constexpr size_t kPacket = kInlineBody + 16;

}  // namespace

namespace {

bool sendPacket(int socket, const char* head, size_t headLength, const char* data, size_t length,
                const std::vector<Native>& fds) {
  iovec parts[2] = {{const_cast<char*>(head), headLength}, {const_cast<char*>(data), length}};
  msghdr message{};
  message.msg_iov = parts;
  // An empty body sends only the head.
  message.msg_iovlen = length ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHandles)];
  if (!fds.empty()) {
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    // Anything short of the whole packet is a failure, and an interrupted call is retried;
    // MSG_NOSIGNAL makes a closed peer an error rather than SIGPIPE.
    if (sent >= 0) return size_t(sent) == headLength + length;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool Channel::send(const QByteArray& body, const std::vector<Native>& handles) {
  // One descriptor is kept in reserve for the block that may carry a large body.
  if (handles.size() + 1 > kMaxHandles) return false;
  const size_t length = size_t(body.size());
  std::lock_guard lock(sending_);
  if (length <= kInlineBody) {
    const char kind = char(kBodyInline);
    return sendPacket(socket_.get(), &kind, 1, body.constData(), length, handles);
  }
  // The head is a kind byte followed by the body's total length.
  char head[1 + sizeof(quint64)];
  const quint64 total = length;
  std::memcpy(head + 1, &total, sizeof total);
  // A large body goes in a block of its own; where none can be made (a limit on file sizes
  // applies to shared memory too), in packets one after another.
  if (std::optional<SharedBlock> block = SharedBlock::create(body.size())) {
    std::memcpy(block->data(), body.constData(), length);
    if (block->seal()) {
      std::vector<Native> fds = handles;
      // The block's descriptor goes last, where receive takes it from.
      fds.push_back(block->handle());
      head[0] = char(kBodyInBlock);
      return sendPacket(socket_.get(), head, sizeof head, nullptr, 0, fds);
    }
  }
  head[0] = char(kBodyInParts);
  // The first packet carries the kind, the length and the first kInlineBody - 8 bytes, so it is no
  // larger than the parts after it, which carry up to kInlineBody each. Were kInlineBody 100, a
  // 250-byte body would go as 92, 100 and 58 bytes. The handles travel with the first packet only.
  if (!sendPacket(socket_.get(), head, sizeof head, body.constData(), kInlineBody - sizeof total, handles)) return false;
  for (size_t at = kInlineBody - sizeof total; at < length; at += kInlineBody) {
    const char kind = char(kBodyPart);
    if (!sendPacket(socket_.get(), &kind, 1, body.constData() + at, std::min(kInlineBody, length - at), {})) return false;
  }
  return true;
}

namespace {

// One packet into `packet` (resized to what came), its descriptors appended to `handles`.
bool receivePacket(int socket, QByteArray& packet, std::vector<OwnedHandle>& handles) {
  // Resized to kPacket before each receive; a larger packet is cut and flagged MSG_TRUNC.
  packet.resize(qsizetype(kPacket));
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHandles)];
  iovec part{packet.data(), size_t(packet.size())};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive.
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  // Zero means the peer has closed.
  if (got <= 0) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Descriptors are owned before the truncation check, so a rejected packet still has them
      // closed.
      handles.emplace_back(fd);
    }
  }
  packet.resize(got);
  return !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
}

}  // namespace

std::optional<Frame> Channel::receive() {
  Frame frame;
  QByteArray packet;
  if (!receivePacket(socket_.get(), packet, frame.handles) || packet.isEmpty()) return std::nullopt;
  const auto kind = quint8(packet.at(0));
  if (kind == kBodyInline) {
    frame.body = packet.mid(1);
    return frame;
  }
  if ((kind != kBodyInBlock && kind != kBodyInParts) || packet.size() < 1 + qsizetype(sizeof(quint64))) return std::nullopt;
  quint64 length;
  std::memcpy(&length, packet.constData() + 1, sizeof length);
  // A length that fits inline is rejected, since send never uses the other forms for it.
  if (length > kMaxBody || length <= kInlineBody) return std::nullopt;
  if (kind == kBodyInParts) {
    frame.body = packet.mid(1 + sizeof length);
    // Reserves at most 1 MiB ahead of the bytes, whatever length the head claims.
    frame.body.reserve(qsizetype(std::min<quint64>(length, quint64(kReserveAhead))));
    std::vector<OwnedHandle> none;
    while (quint64(frame.body.size()) < length) {
      // Each later packet must be a part and carry no descriptors.
      if (!receivePacket(socket_.get(), packet, none) || packet.isEmpty() || quint8(packet.at(0)) != kBodyPart ||
          !none.empty()) {
        return std::nullopt;
      }
      // A part that would run past the stated length is rejected.
      if (quint64(frame.body.size()) + quint64(packet.size() - 1) > length) return std::nullopt;
      frame.body.append(packet.constData() + 1, packet.size() - 1);
    }
    if (quint64(frame.body.size()) != length) return std::nullopt;
    return frame;
  }
  // The block form's head holds only kind and length, and its last descriptor is the block; any
  // before it are the message's own handles.
  if (packet.size() != 1 + qsizetype(sizeof(quint64)) || frame.handles.empty()) return std::nullopt;
  OwnedHandle carrier = std::move(frame.handles.back());
  frame.handles.pop_back();
  std::optional<SharedBlock> block = SharedBlock::open(std::move(carrier), qint64(length));
  if (!block) return std::nullopt;
  // The body is copied out of the mapping, which is unmapped and closed as the block goes out of
  // scope.
  frame.body = QByteArray(block->data(), qsizetype(length));
  return frame;
}

// Shuts down both directions without closing the descriptor, which stays open until the channel
// goes.
void Channel::shutdown() { ::shutdown(socket_.get(), SHUT_RDWR); }

#endif

}  // namespace tovrin::engine_ipc
