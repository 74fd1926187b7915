// zevMIMEAttach: attachment names and files for the mail decoder - the extension
// test against BlockedAttachemExt, the per-mail name prefix, and writing a file into
// the attachment directory without ever leaving it or replacing another mail's file.
//
// A file appears whole or not at all: it is made in the directory's "tmp" folder
// (which nobody takes for an attachment and the distributor empties at start-up)
// and renamed into place by the atomic file writer. The prefix comes from the mail
// file, so a mail converted again (after a crash, or when its job files could not
// be handed over) writes the same names and replaces its earlier copies instead of
// leaving a second set beside them.
//
// Stateless; any thread. Trust: names come from the sender. SafeAttachmentName
// reduces one to a bounded base name without a directory, and SaveAttachmentFile
// replaces only a plain file of the same name that holds the very same bytes; a
// link, a directory or another mail's file under that name sends it to the next
// prefix. Failure: "" from SafeAttachmentName and SaveAttachmentFile (with the
// reason); a failed write leaves nothing in the attachment directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"

namespace zev {

// Longest base name kept, in bytes; with the prefix the file name stays well below
// the file system's 255 bytes.
inline constexpr size_t kMaxAttachmentName = 200;

// The extension with its dot: from the last "." after the last "\", "/" or ":" to
// the end; "" when there is none.
std::string FileExtension(const std::string& name);
std::string UpperAscii(std::string text);
// True when a file with this extension may be saved: the extension is neither
// empty nor "." and does not occur in the blocked list (a substring test, as the
// list is configured, so ".J" is blocked by ".JAR;.JS").
bool IsSavableExtension(const std::string& ext, const std::string& blocked);
// The prefixes the attachments of one mail are saved under: "[" + 17 stamp digits
// + a number from 100 to 998 + "]". Candidate(0) is the mail's own; the later ones
// differ in the number and take a name that is already in use, the same way at
// every conversion of the mail.
struct TAttachmentPrefix {
  std::string Stamp;  // CompactStamp of the mail file's last write
  uint32_t Seed = 0;  // from the mail file's name and size
  std::string Candidate(int attempt) const;
};
// The prefix of the mail file at nativePath: its last write and its name and size
// do not change while it waits in the drop directory. A file that cannot be looked
// at gets the present time.
TAttachmentPrefix MailAttachmentPrefix(const std::string& nativePath);
// The name reduced to what may be created: the part after the last "/" or "\",
// without control characters, characters Windows forbids turned into "_", no
// leading blanks, no trailing blanks or dots, at most kMaxAttachmentName bytes
// (the stem is shortened, the extension kept, no UTF-8 sequence split). "" when
// nothing usable remains (for instance "..").
std::string SafeAttachmentName(const std::string& name);
// Writes data as nativeDir/<candidate prefix>safeName through the atomic writer,
// made in nativeDir/tmp. The first candidate is taken whose name is free or holds
// a plain file with exactly these bytes (this mail's copy from an earlier
// conversion, which is replaced); a name in taken (this mail's files so far) or
// held by anything else goes to the next candidate. Returns the file name used,
// or "" with the reason in error. With a batch the file is added to it, to appear
// when the batch is committed.
std::string SaveAttachmentFile(const std::string& nativeDir, const TAttachmentPrefix& prefix,
                               const std::string& safeName, std::string_view data,
                               const std::vector<std::string>& taken, std::string& error,
                               TAtomicBatch* batch = nullptr);

}  // namespace zev
