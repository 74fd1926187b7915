// ReceivedMailFile: one received-mail file in the drop directory, written
// under "<stamp><n>.tmp" and handed to the worker by renaming it to the same name
// with ".eml" once it is complete and on disk. The stamp is the compact time stamp
// of now, n the connection number.
//
// Threads: one object per message, used by the thread that serves the connection.
// Files of different connections share nothing but the directory: a name is taken
// by creating its ".tmp" exclusively, and when the name is in use (two messages in
// the same millisecond on connections that share a number) a suffix "-1", "-2", ...
// is added. The ".tmp" is locked (flock, exclusive) while it is written, so the
// gateway's in-use probe sees it busy.
// Trust: the bytes are the caller's and are written as given; the name is made
// here from the clock and the connection number, never from what a peer sent.
// Failure: every function returns false when the file system refused; a file that
// is not committed is removed when the object goes. Nothing throws.
//
// The file's envelope is the one format every writer of the drop directory uses and
// the decoder reads: a block of lines at the very start of the file,
//
//   "x-receiver: <address>" CR LF   one per envelope recipient
//   "x-sender: <address>" CR LF     (other writers only; the listener keeps no sender)
//   "x-remote-ip: <a.b.c.d>" CR LF  the sending peer; written last
//
// in the ANSI code page (AnsiCodePage), as every file the gateway's programs
// exchange. The block ends at the first other line, and after "x-remote-ip:". A line
// ends at LF; a line longer than kMaxEnvelopeLine ends the block too.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace zev {

// The names of the envelope fields, in lower case.
constexpr std::string_view kEnvelopeFieldNames[] = {"x-receiver", "x-sender", "x-remote-ip"};

// Far beyond an address line: a longer line cannot be an envelope line, and reading
// stops there instead of taking in a whole message without line ends.
constexpr size_t kMaxEnvelopeLine = 4096;

// The envelope lines the listener writes in front of a message: recipients (UTF-8,
// each one the code page can carry) and the peer's address. Any thread.
std::string ReceivedMailEnvelope(const std::vector<std::string>& recipients,
                                 const std::string& peerIp);

// The id under which the trace follows a received mail from the listener's reply
// to its job files: the first 12 hex digits of Md5Hex of the file's name without
// directory and extension (".tmp" and ".eml" give the same). The listener and the
// worker both make it from the name, so the file carries nothing more and every
// writer's mail gets one alike.
std::string MailTransactionId(std::string_view fileName);

// Reads the envelope block from the start of a stream, a line at a time. The
// stream must stay valid while the reader is used; one thread.
class TEnvelopeBlockReader {
 public:
  explicit TEnvelopeBlockReader(std::istream& in) : FIn(in) {}
  // The next envelope line: its field name in lower case and its value as it
  // stands (untrimmed, in the code page). False once the block has ended.
  bool Next(std::string& name, std::string& value);
  // Octets of the envelope lines read so far, line ends included.
  int64_t Length() const { return FLength; }

 private:
  std::istream& FIn;
  int64_t FLength = 0;
  bool FEnded = false;
};

// The octets the envelope block takes at the start of a received-mail file (a
// native path), so that file size minus this is the message's size. Reads only the
// block. 0 when the file starts with no envelope line; -1 when it cannot be read.
int64_t ReceivedMailEnvelopeLength(const std::string& nativePath);

class TReceivedMailFile {
 public:
  TReceivedMailFile() = default;
  TReceivedMailFile(const TReceivedMailFile&) = delete;
  TReceivedMailFile& operator=(const TReceivedMailFile&) = delete;
  // Removes the ".tmp" unless the file was committed.
  ~TReceivedMailFile();

  // Creates a new, locked ".tmp" file in dir (a native path) for connection n.
  bool Create(const std::string& dir, int64_t n);
  // Appends bytes (buffered).
  bool Write(std::string_view bytes);
  // Writes out, flushes to disk, renames to ".eml" (never over an existing file)
  // and flushes the directory. True only when all of it succeeded.
  bool Commit();
  // The file's path without its extension.
  const std::string& BasePath() const { return FBase; }
  // The ".eml" stays for the worker (also when the directory's sync failed after it).
  bool Committed() const { return FCommitted; }

 private:
  bool WriteOut();

  int FFd = -1;
  std::string FDir;
  std::string FBase;
  std::string FBuffer;
  bool FCommitted = false;
};

}  // namespace zev
