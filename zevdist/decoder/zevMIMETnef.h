// zevMIMETnef: reads an Outlook TNEF container (winmail.dat, application/vnd.ms-tnef)
// with libytnef into the subject, body text and attached files it carries.
//
// Stateless; any thread. Trust: the container is outside input; libytnef parses it
// from memory, given only attributes it reads without losing memory, and names and
// texts come back as valid UTF-8 (8-bit strings are read in the container's code
// page, else the ANSI code page). libytnef prints its own complaints to stdout;
// the distributor points its stdout at /dev/null (svcDist).
// Failure: ParseTnef returns false with a reason when the bytes are no TNEF stream;
// an attribute libytnef cannot read is left out and the rest still read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zev {

struct TTnefPart {
  std::string FileName;       // long file name when the container has one, else its title
  std::string ContentType;    // MIME tag of the attachment, "application/octet-stream" if none
  std::string Data;           // file content
  bool IsAttachment = false;  // a file with data (embedded objects are not)
};

struct TTnefMessage {
  std::string Subject;
  std::string Body;  // the plain body, else the HTML body
  std::vector<TTnefPart> Parts;
  bool PartsCut = false;                 // more attachments than maxParts were present
  std::vector<std::string> Diagnostics;  // attributes left out, library stops
};

// True for the content types a TNEF container comes as: the registered
// "application/vnd.ms-tnef" and the older "application/ms-tnef", as written. The
// second parser's fallback saves neither; the main walk opens only the older one.
bool IsTnefType(const std::string& mimeType);

bool ParseTnef(std::string_view bytes, int maxParts, TTnefMessage& out, std::string& error);

}  // namespace zev
