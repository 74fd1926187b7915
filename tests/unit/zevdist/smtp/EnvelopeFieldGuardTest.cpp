// The renaming of a client's own envelope fields: which header lines it takes,
// which it leaves, that the body is untouched, and that the result does not depend
// on where the message is split into pieces.
#include "zevdist/smtp/EnvelopeFieldGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace zev {
namespace {

// What one run of the guard yields: the text it wrote and the octets it reported as added.
struct TGuarded {
  std::string Out;
  // The sum of what Pass returned; the test expects it to equal how much longer Out is than the
  // input.
  int64_t Added = 0;
};

// The message through one guard, in pieces of the given sizes (the last repeated).
TGuarded Guard(const std::string& message, size_t pieceSize) {
  TEnvelopeFieldGuard guard;
  TGuarded result;
  // pieceSize must be above 0, or at never advances; substr clips the last piece when the message
  // size is not a multiple of it.
  for (size_t at = 0; at < message.size(); at += pieceSize)
    result.Added += guard.Pass(std::string_view(message).substr(at, pieceSize), result.Out);
  // Called once, after the last piece, so that whatever the guard still holds reaches Out; the
  // last case, a message ending in a partial name, needs it.
  guard.Finish(result.Out);
  return result;
}

TEST(EnvelopeFieldGuardTest, RenamesEnvelopeFieldsOfTheHeaderOnly) {
  // A header line of over 5000 octets, before a field that must still be renamed.
  const std::string longLine = "Subject: " + std::string(5000, 's') + "\r\n";
  const struct {
    const char* What;
    std::string In;
    std::string Out;
  } cases[] = {
      {"each name, any case", "x-receiver: a\r\nX-SENDER: b\r\nX-Remote-Ip: c\r\n\r\n",
       "x-client-receiver: a\r\nX-client-SENDER: b\r\nX-client-Remote-Ip: c\r\n\r\n"},
      {"anywhere in the header, folded",
       "From: f\r\nx-sender:\r\n\tforged@x\r\nTo: t\r\n\r\nbody\r\n",
       "From: f\r\nx-client-sender:\r\n\tforged@x\r\nTo: t\r\n\r\nbody\r\n"},
      {"blanks before the colon", "x-receiver \t: a\r\n\r\n", "x-client-receiver \t: a\r\n\r\n"},
      {"after a long header line", longLine + "x-receiver: a\r\n\r\n",
       longLine + "x-client-receiver: a\r\n\r\n"},
      {"lines ended by a bare LF", "Subject: s\nx-sender: lf\n\nx-sender: body\n",
       "Subject: s\nx-client-sender: lf\n\nx-sender: body\n"},
      {"a CR before CR LF is no empty line", "a: b\r\n\r\r\nx-sender: h\r\n\r\n",
       "a: b\r\n\r\r\nx-client-sender: h\r\n\r\n"},
      {"the body is left alone", "Subject: s\r\n\r\nx-receiver: body\r\nx-sender: body\r\n",
       "Subject: s\r\n\r\nx-receiver: body\r\nx-sender: body\r\n"},
      {"no header at all", "\r\nx-receiver: body\r\n", "\r\nx-receiver: body\r\n"},
      {"other names alike",
       "x-receiver-id: 1\r\nx-senders: 2\r\nx-sende: 3\r\nx-remote: 4\r\nxx-sender: 5\r\n"
       "a-receiver: 6\r\nx-receiver\r\n\r\n",
       "x-receiver-id: 1\r\nx-senders: 2\r\nx-sende: 3\r\nx-remote: 4\r\nxx-sender: 5\r\n"
       "a-receiver: 6\r\nx-receiver\r\n\r\n"},
      {"a continuation line", "Subject: s\r\n x-receiver: part of the subject\r\n\r\n",
       "Subject: s\r\n x-receiver: part of the subject\r\n\r\n"},
      {"the message ends in a name", "Subject: s\r\nx-recei", "Subject: s\r\nx-recei"},
  };
  for (const auto& c : cases) {
    // Each rename inserts "client-", 7 octets, so the first case with three renamed fields expects
    // 21; cases left alone expect 0.
    const int64_t added = static_cast<int64_t>(c.Out.size() - c.In.size());
    // The whole message at once, then small pieces, so that names, line ends and the empty line
    // that ends the header are split at every offset.
    for (const size_t pieceSize : {c.In.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
      const TGuarded guarded = Guard(c.In, pieceSize);
      EXPECT_EQ(guarded.Out, c.Out) << c.What << ", pieces of " << pieceSize;
      EXPECT_EQ(guarded.Added, added) << c.What << ", pieces of " << pieceSize;
    }
  }
}

}  // namespace
}  // namespace zev
