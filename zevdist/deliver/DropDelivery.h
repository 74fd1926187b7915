// DropDelivery: one mail handed over by a mail server's delivery command
// (zevdeliver) and written into the drop directory (SmtpMailDropPath) as a
// received-mail file. The file is stored by the listener's own receipt handler
// (TServerModul::IdSMTPServerReceiveRaw), so a mail that comes this way and one that
// comes over SMTP make the same file byte for byte: the x-receiver and x-remote-ip
// lines, then the message with client header fields of those names renamed. The
// message arrives as a mail server hands it to a command: not dot-stuffed, lines
// ending in LF or CR LF. Each LF without its CR gets one and a last line without a
// line end gets CR LF, which is what an SMTP client sends and the listener stores.
// The file is written as ".tmp", flushed, renamed to ".eml" and the directory
// flushed; only then is the delivery done.
//
// Threads: one delivery at a time per process: while it runs it installs a layer
// over the process-wide file operations (TScopedFileOps) that remembers why a step
// failed. Failure: a TDeliveryResult with a sysexits.h code and a one-line reason
// naming the setting or step; a mail that is not delivered leaves no file behind
// (a process killed half-way leaves its ".tmp", which the worker never takes and
// removes at its next start). Nothing throws but allocation and the code page
// conversion (std::runtime_error for an unknown ZEV_ANSI_CODEPAGE).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/zevGlobalConfig.h"

namespace zev {

// The message's source: fills buffer with up to size bytes and returns how many,
// 0 at its end, -1 with errno set when it failed.
using TDeliveryInput = std::function<ssize_t(char* buffer, size_t size)>;
// Reads a file descriptor (standard input). A mail server that dies while it writes
// the message closes the pipe as if the message had ended; so the end of the input
// counts as a failure (EPIPE) once the process that started this one has gone.
TDeliveryInput FdInput(int fd);

struct TDeliveryEnvelope {
  std::vector<std::string> Recipients;  // checked by the caller, in order
  std::string ClientAddress;            // dotted IPv4 (or IPv6 text) for x-remote-ip
};

struct TDeliveryResult {
  int ExitCode = 0;    // EX_OK, EX_DATAERR or EX_TEMPFAIL (sysexits.h)
  std::string Reason;  // why not; "" when delivered
};

// The most a message may hold, as the listener takes it: MaxFileSize kilobytes,
// the envelope lines in front not counted; 0 when MaxFileSize is not positive, and
// then the gateway takes no mail.
int64_t MessageSizeLimit(const TGlobalConfig& config);

// Reads the message from input to its end and stores it with the envelope in
// config's drop directory. EX_OK once the ".eml" and its directory entry are on
// disk; EX_DATAERR for a message the gateway can never take (empty, larger than
// MaxFileSize); EX_TEMPFAIL when the input broke off, the file system refused, or
// MaxFileSize is 0 (no mail is taken until it is set).
TDeliveryResult DeliverToDrop(const TGlobalConfig& config, const TDeliveryEnvelope& envelope,
                              const TDeliveryInput& input);

}  // namespace zev
