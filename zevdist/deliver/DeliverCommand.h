// DeliverCommand: the command line of zevdeliver, the delivery command a mail
// server runs for each mail it hands to the gateway (Postfix's pipe(8), or any MTA
// that pipes a message into a program):
//
//   zevdeliver [-f SENDER] [-a CLIENT-ADDRESS] [--] RECIPIENT...
//
// It checks the arguments, reads SmtpMailDropPath and MaxFileSize from the
// settings store of $ZEV_HOME (never creating it) and stores the message from the
// input with DeliverToDrop. The sender is checked but not stored: the listener
// keeps none either, so both ways in give the worker the same file.
//
// Trust: the addresses come from the mail server, which took them from a client;
// one that could break a line of the file or that the file's code page cannot
// carry is refused, never written.
// Threads: one call at a time (see DropDelivery). Failure: the exit status, as
// sysexits.h has it: EX_OK delivered; EX_USAGE a wrong command line; EX_DATAERR an
// address or message the gateway can never take (the mail server bounces it);
// EX_TEMPFAIL try again later (the mail server keeps the mail). Every reason goes
// to err as one line naming the argument or setting. Nothing throws.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "zevdist/deliver/DropDelivery.h"

namespace zev {

// args: the arguments after the program's name.
int RunDeliverCommand(const std::vector<std::string>& args, const TDeliveryInput& input,
                      std::ostream& out, std::ostream& err);

}  // namespace zev
