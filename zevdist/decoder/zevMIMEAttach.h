// zevMIMEAttach: attachment names and files for the mail decoder - the extension
// test against BlockedAttachemExt, the per-mail name prefix, and writing a file into
// the attachment directory without ever leaving it or replacing another file.
//
// Stateless apart from a per-thread random source; any thread. Trust: names come
// from the sender. SafeAttachmentName reduces one to a bounded base name, and
// SaveAttachmentFile only creates new files directly inside the given directory
// (O_CREAT | O_EXCL | O_NOFOLLOW), so neither a path in the name nor a clash
// with a file of another mail can make it write elsewhere.
// Failure: "" from SafeAttachmentName and SaveAttachmentFile (with the reason).
#pragma once

#include <string>
#include <string_view>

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
// "[" + StampWithNumber(random 100..998) + "]": shared by the attachments of a mail.
std::string NewAttachmentPrefix();
// The name reduced to what may be created: the part after the last "/" or "\",
// without control characters, characters Windows forbids turned into "_", no
// leading blanks, no trailing blanks or dots, at most kMaxAttachmentName bytes
// (the stem is shortened, the extension kept, no UTF-8 sequence split). "" when
// nothing usable remains (for instance "..").
std::string SafeAttachmentName(const std::string& name);
// Creates nativeDir/prefix+safeName as a new file and writes data. When a file of
// that name exists, fresh prefixes are tried a few times. Returns the file name
// used (prefix + safeName), or "" with the reason in error; a partly written file
// is removed.
std::string SaveAttachmentFile(const std::string& nativeDir, const std::string& prefix,
                               const std::string& safeName, std::string_view data,
                               std::string& error);

}  // namespace zev
