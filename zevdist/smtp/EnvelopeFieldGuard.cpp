#include "zevdist/smtp/EnvelopeFieldGuard.h"

#include "platform/Ascii.h"
#include "zevdist/smtp/ReceivedMailFile.h"

namespace zev {
namespace {

constexpr std::string_view kRenamed = "client-";  // goes in after the "x-"

// True when text begins like name (in any case) for its first n octets.
bool SameStart(std::string_view text, std::string_view name, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (ToLowerAscii(text[i]) != name[i]) return false;
  return true;
}

enum class TMatch { Partial, Field, None };

// What the start of a header line is: still possibly a name, a whole name with the
// octet after it, or nothing of the kind.
TMatch MatchName(std::string_view start) {
  bool partial = false;
  // The fields the decoder takes as the envelope.
  for (const auto name : kEnvelopeFieldNames) {
    if (start.size() <= name.size()) {
      partial = partial || SameStart(start, name, start.size());
    } else if (start.size() == name.size() + 1 && SameStart(start, name, name.size())) {
      const char next = start.back();
      if (next == ':' || next == ' ' || next == '\t') return TMatch::Field;
    }
  }
  return partial ? TMatch::Partial : TMatch::None;
}

}  // namespace

int64_t TEnvelopeFieldGuard::Pass(std::string_view piece, std::string& out) {
  int64_t added = 0;
  size_t i = 0;
  while (i < piece.size()) {
    if (FState == TState::Body) {
      out.append(piece.substr(i));
      break;
    }
    if (FState == TState::InLine) {
      const size_t lf = piece.find('\n', i);
      const size_t end = lf == std::string_view::npos ? piece.size() : lf + 1;
      out.append(piece.substr(i, end - i));
      if (lf != std::string_view::npos) FState = TState::LineStart;
      i = end;
      continue;
    }
    added += TakeLineStart(piece[i++], out);
  }
  return added;
}

// One more octet of a header line's start: held while the line may still begin with
// an envelope field's name, then passed on, renamed if it did.
int64_t TEnvelopeFieldGuard::TakeLineStart(char c, std::string& out) {
  FHeld += c;
  if (FHeld == "\n" || FHeld == "\r\n") {  // the empty line: the header ends
    out += FHeld;
    FHeld.clear();
    FState = TState::Body;
    return 0;
  }
  if (FHeld == "\r") return 0;  // may be the empty line's CR
  const TMatch match = MatchName(FHeld);
  if (match == TMatch::Partial) return 0;
  int64_t added = 0;
  if (match == TMatch::Field) {
    out.append(FHeld, 0, 2);
    out += kRenamed;
    out.append(FHeld, 2);
    added = static_cast<int64_t>(kRenamed.size());
  } else {
    out += FHeld;
  }
  FState = c == '\n' ? TState::LineStart : TState::InLine;
  FHeld.clear();
  return added;
}

void TEnvelopeFieldGuard::Finish(std::string& out) {
  out += FHeld;
  FHeld.clear();
}

}  // namespace zev
