#include "zevdist/deliver/DropDelivery.h"

#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileOps.h"
#include "zevdist/smtp/uServerModule.h"

namespace zev {
namespace {

// Read from the input at a time.
constexpr size_t kReadSize = 64 * 1024;

// The message on the input as the listener's store reads a DATA transfer: in
// pieces, each LF made CR LF where the CR is missing, a last line closed with one.
class TInputMessage final : public TSmtpMessageData {
 public:
  enum class TState { Reading, Ended, Empty, TooBig, Broken };

  // sizeLimit: most octets of the message as stored.
  TInputMessage(const TDeliveryInput& input, int64_t sizeLimit)
      : FInput(input), FSizeLimit(sizeLimit) {}

  bool Read(std::string& chunk) override {
    chunk.clear();
    if (FState != TState::Reading) return false;
    char buffer[kReadSize];
    ssize_t n;
    do {
      n = FInput(buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      FErrno = errno;
      FState = TState::Broken;
      return false;
    }
    if (n == 0) {
      if (FInputOctets == 0) {
        FState = TState::Empty;
        return false;
      }
      FState = TState::Ended;
      if (!FLastWasLF) Convert('\n', chunk);
    } else {
      FInputOctets += n;
      chunk.reserve(static_cast<size_t>(n) + static_cast<size_t>(n) / 8);
      for (ssize_t i = 0; i < n; ++i) Convert(buffer[i], chunk);
    }
    AddStoredOctets(static_cast<int64_t>(chunk.size()));
    if (FState == TState::TooBig) chunk.clear();
    return !chunk.empty();
  }

  bool Complete() const override { return FState == TState::Ended; }

  void AddStoredOctets(int64_t octets) override {
    FSize += octets;
    if (FSize > FSizeLimit) FState = TState::TooBig;
  }

  TState State() const { return FState; }
  int Errno() const { return FErrno; }

 private:
  void Convert(char c, std::string& out) {
    if (c == '\n' && !FLastWasCR) out += '\r';
    out += c;
    FLastWasCR = c == '\r';
    FLastWasLF = c == '\n';
  }

  const TDeliveryInput& FInput;
  const int64_t FSizeLimit;
  int64_t FSize = 0;
  int64_t FInputOctets = 0;
  bool FLastWasCR = false;
  bool FLastWasLF = false;
  TState FState = TState::Reading;
  int FErrno = 0;
};

// The file operations in force, with the first failure remembered, so that the
// reason a mail was not stored can be told (no such directory, disk full).
class TFailureRecordingOps final : public TFileOps {
 public:
  explicit TFailureRecordingOps(TFileOps& next) : FNext(next) {}

  const std::string& Failure() const { return FFailure; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    return Note(FNext.Open(path, flags, mode), "cannot create " + path);
  }
  int OpenUnique(std::string& pattern, int flags) override {
    return Note(FNext.OpenUnique(pattern, flags), "cannot create " + pattern);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return Note(FNext.Write(fd, data, size), "cannot write");
  }
  int Sync(int fd) override { return Note(FNext.Sync(fd), "cannot flush to disk"); }
  int Close(int fd) override { return Note(FNext.Close(fd), "cannot close"); }
  int Rename(const std::string& from, const std::string& to, bool replace) override {
    return Note(FNext.Rename(from, to, replace), "cannot rename to " + to);
  }
  int Unlink(const std::string& path) override { return FNext.Unlink(path); }
  int SyncDirectory(const std::string& dir) override {
    return Note(FNext.SyncDirectory(dir), "cannot flush directory " + dir);
  }
  void StartWriteback(int fd) override { FNext.StartWriteback(fd); }

 private:
  template <typename T>
  T Note(T result, const std::string& what) {
    // A name taken by another mail is tried under the next name: no failure.
    if (result < 0 && errno != EINTR && errno != EEXIST && FFailure.empty()) {
      const int err = errno;
      FFailure = what + ": " + std::strerror(err);
      errno = err;
    }
    return result;
  }

  TFileOps& FNext;
  std::string FFailure;
};

}  // namespace

TDeliveryInput FdInput(int fd) {
  return [fd, parent = getppid()](char* buffer, size_t size) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n != 0 || getppid() == parent) return n;
    errno = EPIPE;
    return ssize_t{-1};
  };
}

int64_t MessageSizeLimit(const TGlobalConfig& config) {
  return config.MaxFileSize > 0 ? int64_t{config.MaxFileSize} * 1024 : 0;
}

TDeliveryResult DeliverToDrop(const TGlobalConfig& config, const TDeliveryEnvelope& envelope,
                              const TDeliveryInput& input) {
  const int64_t limit = MessageSizeLimit(config);
  // As for the listener: the worker would set every mail aside, so none is taken
  // until the setting is put right.
  if (limit == 0)
    return {EX_TEMPFAIL, "MaxFileSize is " + std::to_string(config.MaxFileSize) +
                             ": no mail is taken while the message size limit is 0"};
  auto snapshot = std::make_shared<const TGlobalConfig>(config);
  TServerModul store([snapshot] { return snapshot; });
  TInputMessage message(input, limit);
  TFailureRecordingOps ops(CurrentFileOps());
  bool stored = false;
  {
    TScopedFileOps scope(ops);
    // The process id is the number in the file's name, so that deliveries running
    // side by side never try the same names.
    const TSmtpContext context{envelope.ClientAddress, static_cast<int64_t>(getpid())};
    stored = store.IdSMTPServerReceiveRaw(context, message, envelope.Recipients);
  }
  if (stored) return {};
  const std::string drop = "SmtpMailDropPath " + config.SmtpMailDropPath;
  switch (message.State()) {
    case TInputMessage::TState::Empty:
      return {EX_DATAERR, "the message on standard input is empty"};
    case TInputMessage::TState::TooBig:
      return {EX_DATAERR, "the message is larger than MaxFileSize (" +
                              std::to_string(config.MaxFileSize) + " kilobytes)"};
    case TInputMessage::TState::Broken:
      return {EX_TEMPFAIL, std::string("cannot read the message from standard input: ") +
                               std::strerror(message.Errno())};
    case TInputMessage::TState::Reading:
    case TInputMessage::TState::Ended:
      break;
  }
  const std::string why = ops.Failure().empty() ? "the file was not stored" : ops.Failure();
  return {EX_TEMPFAIL, "cannot store the mail in the drop directory (" + drop + "): " + why};
}

}  // namespace zev
