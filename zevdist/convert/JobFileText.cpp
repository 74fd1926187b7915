/*
 * Turns one mail and one pack of its recipients into the tagged lines of a job file, filling the
 * matching cluster document as it goes. Lines() runs the sections in an order that matters:
 * OptionsAndAttachments sets FSubject and the first FOptions, Senders appends UR, Recipients then
 * copies FOptions into the document, and Texts reads FSubject. Document() is therefore complete
 * only after Lines() has run once.
 */
#include "zevdist/convert/JobFileText.h"

#include <charconv>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "zevdist/convert/ConvertContext.h"
#include "zevdist/convert/EncryptionFunction.h"
#include "zevdist/convert/JobFileWriter.h"
#include "zevdist/convert/SubjectOptions.h"
#include "platform/Clock.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

// Option codes the sending service understands; others are dropped from the file.
constexpr const char* kFileOptions[] = {"OR", "SR", "XS", "RE", "BA", "SF", "MM",
                                        "RP", "SV", "CV", "CT", "RI", "CM", "AC",
                                        "AP", "IO", "FM", "PA", "TY"};

bool IsFileOption(const std::string& code) {
  for (const char* o : kFileOptions)
    if (code == o) return true;
  return false;
}

// Gives a percentage with one decimal, truncated and not rounded: 0.12345 → 123.45 → 123 → "12.3".
// to_chars writes the shortest form, so 1.0 gives "100".
std::string UnicodeRate(double ratio) {
  const double rate = static_cast<double>(static_cast<long long>(ratio * 1000)) / 10.0;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, rate);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string OneLine(const std::string& value) {
  std::string out = value;
  // Bytes of multibyte UTF-8 are all 0x80 or above and pass through unchanged; only C0 controls
  // and DEL become blanks.
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  return out;
}

std::string CommaText(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    bool quote = false;
    for (char ch : item)
      if (static_cast<unsigned char>(ch) <= ' ' || ch == ',' || ch == '"') quote = true;
    if (i) out += ',';
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char ch : item) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    out += '"';
  }
  return out;
}

TJobText::TJobText(const TConvertContext& context, const TMailHandler& mail,
                   const TJobRequest& request, std::string transaction, std::string fileName,
                   size_t lo, size_t hi)
    : FContext(context),
      FMail(mail), FRequest(request), FTr(std::move(transaction)), FLo(lo), FHi(hi) {
  FDoc.id = FTr;
  FDoc.EmailMsgId = mail.sMsgId;
  FDoc.SourceSvc = "mail";
  FDoc.WorkFileName = std::move(fileName);
  FDoc.RemoteIP = mail.sRemoteIP;
  FDoc.ForecedUnicode = request.UnicodeOpt;
  FDoc.ReplyTo = mail.sReplyTo;
  FDoc.RRecipient = mail.sRRecipient;
  FDoc.XFromAddress = mail.sMailSender;
  FDoc.FromAddress = mail.sFrom;
  FDoc.UseXfrom = FContext.Dist.UseXsenderAsFrom;
  FDoc.MailDomain = MailDomain(FDoc.UseXfrom ? mail.sMailSender : mail.sFrom);
  FDoc.Attachments = CommaText(mail.sAttachments);
}

std::vector<std::string> TJobText::Lines() {
  std::vector<std::string> out;
  Header(out);
  OptionsAndAttachments(out);
  Senders(out);
  Recipients(out);
  Texts(out);
  return out;
}

void TJobText::Header(std::vector<std::string>& out) {
  out.push_back("FN:MAIL");
  out.push_back("LA:" + OneLine(FRequest.LocalIP));
  out.push_back("RA:" + OneLine(FMail.sRemoteIP));
  out.push_back("ST:" + OneLine(FMail.sTimeRec));
  out.push_back("RT:" + LogStamp(Now()));
  out.push_back("MI:" + OneLine(FMail.sMsgId));
  out.push_back("TR:" + FTr);
  if (FRequest.UnicodeOpt) out.push_back("FU:1");
}

void TJobText::OptionsAndAttachments(std::vector<std::string>& out) {
  WriteDebugLog(FTr + " SAVE MSG Options");
  // An exception here is logged and swallowed, so the file keeps the lines added before it and
  // Lines() goes on.
  try {
    FSubject = FMail.sSubject;
    for (const auto& o : ReadSubjectOptions(FSubject)) {
      // Every two-character code reaches the document's options, but only codes in kFileOptions
      // become file lines; an unlisted "ZZ" reaches the document only.
      if (o.Code.size() == 2) FOptions.push_back(o.Code + ":" + o.Value);
      if (IsFileOption(o.Code)) out.push_back(o.Code + ":" + OneLine(o.Value));
    }
    const TGlobalConfig& c = *FContext.Global;
    const bool listed = FRequest.AttachOpt || c.EnableMMS || c.ProcessAttachments;
    // A bare "AT:" is written both when there are no attachments and when listing them is off.
    if (!listed || FMail.sAttachments.empty()) {
      out.push_back("AT:");
    } else {
      for (const auto& a : FMail.sAttachments) out.push_back("AT:" + OneLine(a));
    }
  } catch (const std::exception& e) {
    WriteLog(FTr + " Convert Exception: " + e.what());
  }
}

void TJobText::Senders(std::vector<std::string>& out) {
  const bool useX = FContext.Dist.UseXsenderAsFrom;
  // With UseXsenderAsFrom set, FR is the X-Sender unless it is empty and XF is the From; when the
  // flag is off the two trade places.
  const std::string& from =
      useX && !FMail.sMailSender.empty() ? FMail.sMailSender : FMail.sFrom;
  const std::string& other = useX ? FMail.sFrom : FMail.sMailSender;
  out.push_back("MR:" + OneLine(FMail.sReplyTo));
  out.push_back("RR:" + OneLine(FMail.sRRecipient));
  out.push_back("FR:" + OneLine(from));
  out.push_back("XF:" + OneLine(other));
  out.push_back("FD:" + OneLine(FMail.sFromDisplay));
  const std::string rate = UnicodeRate(FMail.utf8ratio);
  out.push_back("UR:" + rate);
  FOptions.push_back("UR:" + rate);
  FDoc.UnicodeRate = rate;
}

void TJobText::Recipients(std::vector<std::string>& out) {
  WriteLog(FTr + " SAVE MSG Destinations (x-recipients)");
  std::vector<std::string> destinations;
  // lo and hi are both inclusive indexes into sTo, and Write keeps hi at or below the last index.
  for (size_t j = FLo; j <= FHi; ++j) {
    const std::string& to = FMail.sTo[j];
    out.push_back("TO:" + OneLine(to));
    destinations.push_back(to);
    WriteDebugLog(FTr + " .. Loop Addr iteration : " + std::to_string(j));
    WriteLog(FTr + " From:" + FMail.sFrom + " X-Sender:" + FMail.sMailSender +
             " Destination:" + to);
  }
  FDoc.Destinations = CommaText(destinations);
  FDoc.Options = CommaText(FOptions);
}

void TJobText::Texts(std::vector<std::string>& out) {
  std::string subject = OneLine(FSubject);
  std::string subjectHex = TextToHex4(Utf8ToUtf16(FSubject));
  // The body arrives escaped (CR, LF, TAB); any other control character, a NUL
  // included, becomes a blank like in every other tag value.
  std::string body = OneLine(FRequest.MsgBody);
  std::string bodyHex = FRequest.MsgBodyHex;
  // With encryption on, both the lines and the document carry the encrypted forms. The subject is
  // encrypted from FSubject as it stands, the body only after OneLine.
  if (FContext.Global->EncryptMsgStore) {
    const std::string& phrase = FContext.Global->MsgStorePassPhrase;
    subject = EncryptText(FSubject, phrase);
    subjectHex = EncryptText(subjectHex, phrase);
    body = EncryptText(body, phrase);
    bodyHex = EncryptText(bodyHex, phrase);
  }
  out.push_back("SB:" + subjectHex);
  out.push_back("SJ:" + subject);
  out.push_back("MB:" + bodyHex);
  out.push_back("MS:" + body);
  FDoc.Subject = subject;
  FDoc.Body = body;
}

}  // namespace zev
