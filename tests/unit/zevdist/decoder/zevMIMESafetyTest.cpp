// What a hostile or oversized mail can do to the machine: attachment names that try
// to leave the attachment directory or replace other files, mails beyond the
// decoder's bounds, and damaged TNEF containers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "TnefBuilder.h"
#include "zevMIMETestFixture.h"
#include "zevdist/decoder/zevMIME.h"
#include "zevdist/decoder/zevMIMEAttach.h"
#include "zevdist/decoder/zevMIMETnef.h"

namespace zev {
namespace {

using test::MailDecoderFixture;
using test::ReadFile;
using test::WriteFile;

TEST(AttachmentNameTest, SafeBaseNames) {
  const struct {
    std::string Name, Expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/cron.d/job.pdf", "job.pdf"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"C:evil.pdf", "C_evil.pdf"},
      {"a\x01\tb\x7f.pdf", "ab.pdf"},
      {"what?<now>.pdf", "what__now_.pdf"},
      {"tool.exe. . ", "tool.exe"},  // the extension Windows would see
      {"  lead.pdf", "lead.pdf"},
      {"..", ""},
      {"dir/", ""},
      {"bad\xff\xfe.pdf", "bad\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeAttachmentName(c.Name), c.Expected) << c.Name;

  const std::string longName = std::string(150, 'x') + "\xC3\xA4" + std::string(150, 'y') + ".pdf";
  const std::string cut = SafeAttachmentName(longName);
  EXPECT_LE(cut.size(), kMaxAttachmentName);
  EXPECT_TRUE(cut.ends_with(".pdf"));
  const std::string umlautCut = SafeAttachmentName(std::string(195, 'x') + "\xC3\xA4" + ".pdf");
  EXPECT_EQ(umlautCut, std::string(195, 'x') + ".pdf");  // the two-byte letter is not split
}

TEST(AttachmentNameTest, ExtensionTest) {
  const std::string defaults = ".P7S;.EXE;.COM;.BAT;.ZIP;.RAR;.VBS;.7Z;.JAR;.TAR;.VBS;.JS";
  const struct {
    std::string Name, Ext;
    bool Savable;
  } cases[] = {
      {"report.pdf", ".pdf", true}, {"archive.tar.gz", ".gz", true},
      {"README", "", false},        {"dir.d\\file", "", false},
      {"file.", ".", false},        {"applet.J", ".J", false},   // inside ".JAR"
      {"tool.EXE", ".EXE", false},  {"tool.exe", ".exe", true},  // the list is upper-case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExtension(c.Name), c.Ext) << c.Name;
    EXPECT_EQ(IsSavableExtension(FileExtension(c.Name), defaults), c.Savable) << c.Name;
  }
}

class MailSafetyTest : public MailDecoderFixture {};

TEST_F(MailSafetyTest, HostileNamesStayInsideTheAttachmentDirectory) {
  const TMailHandler mail = Decode("hostile-names.eml", true);
  std::vector<std::string> bases;
  for (const std::string& name : mail.sAttachments) bases.push_back(WithoutPrefix(name));
  const std::string longBase = std::string(kMaxAttachmentName - 4, 'l') + ".pdf";
  EXPECT_EQ(bases, (std::vector<std::string>{"escape.pdf", "windows.pdf", "ctld.pdf", longBase,
                                             "same.pdf", "same.pdf"}));
  std::vector<std::string> sorted = mail.sAttachments;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(AttachmentFiles(), sorted);  // nothing else, no subdirectory
  EXPECT_EQ(FilesOutsideAttachments(), std::vector<std::string>{});
  EXPECT_TRUE(Logged("File will not be saved! Ignored file by extension: .EXE"));
  // Two attachments of one name: the second gets a fresh prefix, the first stays.
  ASSERT_EQ(mail.sAttachments.size(), 6u);
  EXPECT_NE(mail.sAttachments[4], mail.sAttachments[5]);
  EXPECT_EQ(ReadFile(NativePath("c:\\att\\" + mail.sAttachments[4])), "first");
  EXPECT_EQ(ReadFile(NativePath("c:\\att\\" + mail.sAttachments[5])), "second");
}

// An existing file or a planted link under the wanted name is never written
// through or replaced; the attachment takes the next prefix instead. Only a plain
// file with the very same bytes - the mail's copy from an earlier conversion - is
// replaced, and never a name the mail has used already.
TEST_F(MailSafetyTest, OnlyTheMailsOwnCopyIsReplaced) {
  const std::string dir = NativePath("c:\\att");
  const std::string outside = FHome / "outside.txt";
  const TAttachmentPrefix prefix{"20240131120000000", 7};
  const std::string first = prefix.Candidate(0), next = prefix.Candidate(1);
  EXPECT_EQ(first, "[20240131120000000107]");
  EXPECT_EQ(next, "[20240131120000000108]");
  EXPECT_EQ((TAttachmentPrefix{"20240131120000000", 898}.Candidate(1)), "[20240131120000000100]");
  ASSERT_TRUE(WriteFile(outside, "new"));
  ASSERT_TRUE(WriteFile(dir + "/" + first + "a.pdf", "other mail"));
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/" + first + "b.pdf").c_str()), 0);
  ASSERT_TRUE(WriteFile(dir + "/" + first + "c.pdf", "new"));
  const struct {
    std::string Name;
    std::vector<std::string> Taken;
    std::string Saved;
  } cases[] = {
      {"a.pdf", {}, next + "a.pdf"},                 // another mail's file
      {"b.pdf", {}, next + "b.pdf"},                 // a link, even to the same bytes
      {"c.pdf", {}, first + "c.pdf"},                // the mail's own earlier copy
      {"c.pdf", {first + "c.pdf"}, next + "c.pdf"},  // a second file of that name
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(SaveAttachmentFile(dir, prefix, c.Name, "new", c.Taken, error), c.Saved) << error;
    EXPECT_EQ(ReadFile(dir + "/" + c.Saved), "new");
  }
  EXPECT_EQ(ReadFile(dir + "/" + first + "a.pdf"), "other mail");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + first + "b.pdf"));
  std::string error;
  EXPECT_EQ(SaveAttachmentFile(dir, prefix, "", "x", {}, error), "");
  EXPECT_EQ(FilesOutsideAttachments(), std::vector<std::string>{FHome / "outside.txt"});
}

// A multipart nested deeper than allowed and more parts than allowed: decoded as
// far as the bounds go, with a log line for each bound.
TEST_F(MailSafetyTest, NestingAndPartBounds) {
  auto attachment = [](const std::string& name) {
    return "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" +
           name + "\"\r\n\r\n%PDF\r\n";
  };
  std::string deep = "--B\r\nContent-Type: text/plain\r\n\r\nBody\r\n" + attachment("top.pdf");
  std::string nested = attachment("deep.pdf") + "--B--\r\n";
  for (int level = 0; level < 40; ++level)
    nested = "--B\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n" + nested + "--B--\r\n";
  ASSERT_TRUE(
      WriteFile(NativePath("c:\\drop\\deep.eml"),
                "x-receiver: a@example.test\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n" +
                    deep + nested + "--B--\r\n"));
  std::string many =
      "x-receiver: a@example.test\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n";
  for (int i = 0; i < 30; ++i) many += attachment("part" + std::to_string(i) + ".pdf");
  ASSERT_TRUE(WriteFile(NativePath("c:\\drop\\many.eml"), many + "--B--\r\n"));

  TMailHandler mail = NewHandler();
  mail.bSaveAttach = true;
  mail.Limits.MaxParts = 10;
  EXPECT_TRUE(mail.DecodeMessage("c:\\drop\\deep.eml"));
  EXPECT_EQ(mail.sUndecBody, "Body");
  ASSERT_EQ(mail.sAttachments.size(), 1u);
  EXPECT_EQ(WithoutPrefix(mail.sAttachments[0]), "top.pdf");
  EXPECT_TRUE(Logged("Mail exceeds decoder bounds: nesting depth; decoded as far as they allow"));

  EXPECT_TRUE(mail.DecodeMessage("c:\\drop\\many.eml"));
  EXPECT_EQ(mail.sAttachments.size(), 10u);
  EXPECT_TRUE(Logged("Mail exceeds decoder bounds: number of parts; decoded as far as they allow"));
}

TEST_F(MailSafetyTest, DecodedSizeBound) {
  TMailHandler mail = NewHandler();
  mail.bSaveAttach = true;
  mail.Limits.MaxDecodedBytes = 40;  // the body fits, the attachments do not
  EXPECT_TRUE(mail.DecodeMessage(Drop("attachments.eml")));
  EXPECT_EQ(mail.sUndecBody, "See the attached files.");
  EXPECT_TRUE(mail.sAttachments.empty());
  EXPECT_TRUE(AttachmentFiles().empty());
  EXPECT_TRUE(Logged("Mail exceeds decoder bounds: decoded size; decoded as far as they allow"));
}

std::vector<std::string> TnefFileNames(const std::string& container) {
  TTnefMessage tnef;
  std::string error;
  EXPECT_TRUE(ParseTnef(container, 100, tnef, error)) << error;
  std::vector<std::string> names;
  for (const TTnefPart& p : tnef.Parts) names.push_back(p.FileName);
  return names;
}

// An attribute libytnef would lose memory on or stop at is left out on its own;
// the files around it are still read. (Under the sanitizer this also shows that no
// variant leaks.)
TEST(TnefContainerTest, DamagedAttributesAreLeftOutAlone) {
  using test::TnefBuilder;
  const std::string badMapi("\x88\x13\0\0\0\0\0\0", 8);  // 5000 properties claimed
  const struct {
    const char* Name;
    TnefBuilder Container;
    std::vector<std::string> Files;
  } cases[] = {
      {"attachment attribute before the first attachment",
       TnefBuilder().Attach(test::kTnefTitle, "orphan.txt").File("a.txt", "A"),
       {"a.txt"}},
      {"attribute repeated in one attachment",
       TnefBuilder().File("a.txt", "A").Attach(test::kTnefTitle, "again.txt").File("c.txt", "C"),
       {"a.txt", "c.txt"}},
      {"wrong checksum",
       TnefBuilder().File("a.txt", "A").BadChecksum(test::kTnefTitle, "x").File("c.txt", "C"),
       {"a.txt", "c.txt"}},
      {"attribute of length 0",
       TnefBuilder()
           .File("a.txt", "A")
           .Raw(std::string("\x02\x10\x80\x01\0\0\0\0\0\0\0", 11))
           .File("c.txt", "C"),
       {"a.txt", "c.txt"}},
      {"corrupt MAPI block",
       TnefBuilder().File("a.txt", "A").Attach(test::kTnefAttachMapi, badMapi).File("c.txt", "C"),
       {"a.txt", "c.txt"}},
      {"short date",
       TnefBuilder().Message(test::kTnefDateSent, "\x01\x02").File("a.txt", "A"),
       {"a.txt"}},
      {"last attribute cut short",
       TnefBuilder().File("a.txt", "A").Raw("\x02\x0F\x80\x06\0\xFF"),
       {"a.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TnefFileNames(c.Container.Bytes()), c.Files) << c.Name;
  TTnefMessage tnef;
  std::string error;
  EXPECT_FALSE(ParseTnef("MZ not a container", 100, tnef, error));
}

// A corrupt MAPI block stops libytnef; the attribute is left out, the file around
// it still comes out, and the decoder notes what it left out.
TEST(TnefContainerTest, UnreadableAttributeIsLeftOut) {
  const std::string badMapi("\x88\x13\0\0\0\0\0\0", 8);
  const std::string container =
      test::TnefBuilder().File("a.txt", "A").Attach(test::kTnefAttachMapi, badMapi).Bytes();
  TTnefMessage tnef;
  std::string error;
  ASSERT_TRUE(ParseTnef(container, 100, tnef, error));
  ASSERT_EQ(tnef.Parts.size(), 1u);
  EXPECT_EQ(tnef.Parts[0].FileName, "a.txt");
  const auto notes = std::count_if(
      tnef.Diagnostics.begin(), tnef.Diagnostics.end(),
      [](const std::string& line) { return line.rfind("Attribute at offset", 0) == 0; });
  EXPECT_GE(notes, 1) << ::testing::PrintToString(tnef.Diagnostics);
}

}  // namespace
}  // namespace zev
