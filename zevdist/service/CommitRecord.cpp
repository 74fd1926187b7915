/*
 * Writes, reads and removes the batch record that lets a restarted distributor finish handing over
 * job files. FormatCommitRecord turns a plan into lines of length-prefixed fields, and
 * ParseCommitRecord accepts only a whole such text, so a record cut short reads as nothing.
 * TCommitRecord::Write syncs the other folders of the temporary files before it replaces the
 * record whole. MailTag and MailOfTag make the tag that ties a group to its mail file and size.
 */
#include "zevdist/service/CommitRecord.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "common/ServiceLog.h"
#include "platform/FileOps.h"

namespace zev {
namespace {

constexpr const char* kHeader = "zevdist batch 1\n";
// The last line: parsing stops at it and wants nothing after it, so a record cut before it is
// refused.
constexpr const char* kEnd = "end\n";

// A field as "<length>:<bytes>", so a name may hold any byte.
void PutField(std::string& out, const std::string& field) {
  // For example "/w/tmp/x.tmp" becomes "12:/w/tmp/x.tmp"; the length, not a separator, ends the
  // field.
  out += std::to_string(field.size()) + ":" + field;
}

class TRecordReader {
 public:
  explicit TRecordReader(const std::string& text) : FText(text) {}
  bool Literal(std::string_view s) {
    if (FText.compare(FPos, s.size(), s) != 0) return false;
    FPos += s.size();
    return true;
  }
  bool Field(std::string& out) {
    size_t length = 0;
    const char* begin = FText.data() + FPos;
    const char* end = FText.data() + FText.size();
    const auto [next, ec] = std::from_chars(begin, end, length);
    if (ec != std::errc() || next == end || *next != ':') return false;
    FPos += static_cast<size_t>(next - begin) + 1;
    // A length beyond the text left fails here, before substr could run past the end.
    if (length > FText.size() - FPos) return false;
    out = FText.substr(FPos, length);
    FPos += length;
    return true;
  }
  bool AtEnd() const { return FPos == FText.size(); }

 private:
  const std::string& FText;
  size_t FPos = 0;
};

}  // namespace

std::string MailTag(const TRecordedMail& mail) {
  // Size 2048 and NativeName "/drop/a.eml" give the tag "2048 /drop/a.eml".
  return std::to_string(mail.Size) + " " + mail.NativeName;
}

std::optional<TRecordedMail> MailOfTag(const std::string& tag) {
  TRecordedMail mail;
  const auto [next, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), mail.Size);
  // The digits must be followed by a space, and everything after that space, spaces included, is
  // the name.
  if (ec != std::errc() || next == tag.data() + tag.size() || *next != ' ') return std::nullopt;
  mail.NativeName = tag.substr(static_cast<size_t>(next - tag.data()) + 1);
  if (mail.NativeName.empty()) return std::nullopt;
  return mail;
}

std::string FormatCommitRecord(const std::vector<TAtomicBatch::TPlannedGroup>& plan) {
  // One group tagged "2048 /drop/a.eml" with one file from "/w/tmp/x.tmp" to "/w/jobs/x" gives
  // "zevdist batch 1\nG 16:2048 /drop/a.eml\nF 12:/w/tmp/x.tmp 9:/w/jobs/x\nend\n".
  std::string out = kHeader;
  for (const auto& group : plan) {
    out += "G ";
    PutField(out, group.Tag);
    out += "\n";
    for (const auto& file : group.Files) {
      out += "F ";
      PutField(out, file.Temp);
      out += " ";
      PutField(out, file.Target);
      out += "\n";
    }
  }
  return out + kEnd;
}

std::optional<std::vector<TAtomicBatch::TPlannedGroup>> ParseCommitRecord(const std::string& text) {
  TRecordReader in(text);
  if (!in.Literal(kHeader)) return std::nullopt;
  std::vector<TAtomicBatch::TPlannedGroup> plan;
  while (!in.Literal(kEnd)) {
    if (in.Literal("G ")) {
      plan.emplace_back();
      if (!in.Field(plan.back().Tag) || !in.Literal("\n")) return std::nullopt;
    } else if (!plan.empty() && in.Literal("F ")) {
      TAtomicBatch::TPlanned file;
      if (!in.Field(file.Temp) || !in.Literal(" ") || !in.Field(file.Target) || !in.Literal("\n"))
        return std::nullopt;
      plan.back().Files.push_back(std::move(file));
    } else {
      return std::nullopt;
    }
  }
  if (!in.AtEnd()) return std::nullopt;
  return plan;
}

Status TCommitRecord::Write(const std::vector<TAtomicBatch::TPlannedGroup>& plan) const {
#ifdef ZEV_BENCH_WITHOUT_BATCH_RECORD
  (void)plan;
  return Status::Ok();
#endif
  // The temporary names the record lists must outlive a power loss as it does.
  // Most are in its own folder, whose sync ends the write; the others (the
  // attachments') are synced here.
  std::set<std::string> others;
  // The set syncs each folder once, however many files share it.
  for (const auto& group : plan)
    for (const auto& file : group.Files) {
      const std::string dir = file.Temp.substr(0, file.Temp.rfind('/'));
      if (dir != FDir) others.insert(dir);
    }
  for (const std::string& dir : others)
    if (Status s = SyncDirectory(dir); !s) return s;
  // Replaced whole or not at all.
  return WriteFileAtomic(Path(), FormatCommitRecord(plan), {FDir, 0600, true});
}

std::optional<std::vector<TAtomicBatch::TPlannedGroup>> TCommitRecord::Read() const {
  std::ifstream in(Path(), std::ios::binary);
  // A missing record is the usual case and is not logged.
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto plan = ParseCommitRecord(text);
  if (!plan) WriteLog("Batch record unreadable, ignored: " + Path());
  return plan;
}

void TCommitRecord::Remove() const { CurrentFileOps().Unlink(Path()); }

}  // namespace zev
