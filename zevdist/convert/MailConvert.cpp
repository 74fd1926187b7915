/*
 * Converts one mail file into job files and always answers with a result code instead of throwing.
 * ConvertAndSaveMessage waits for the file to be free, decodes it and runs the first spam filter
 * pass. ConvertChecked then runs the sender rules and reads the subject options, and PrepareBody
 * prepares the body with the second filter pass before TJobFileWriter writes the packs. A
 * TConversion carries the decoded mail, the valid flag and the result code through these steps; a
 * step that clears valid ends the conversion with the code it set.
 */
#include "zevdist/convert/MailConvert.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/ServiceLog.h"
#include "common/ksLib2.h"
#include "zevdist/convert/ConvertContext.h"
#include "zevdist/convert/JobFileWriter.h"
#include "zevdist/convert/MailBody.h"
#include "zevdist/convert/MailFilter.h"
#include "zevdist/convert/SubjectOptions.h"
#include "platform/NativePath.h"
#include "platform/Utf16.h"

namespace zev {
namespace {

// With these values WaitUntilFree sleeps at most 51 times, about 5.1 seconds, before it gives up
// on a held file.
constexpr int kInUseRetries = 50;
constexpr auto kInUseWait = std::chrono::milliseconds(100);

// Waits while another process holds the file: Free, or Missing when it is not
// there (then nothing is logged), or InUse when it stays held. The first probe of
// the wait is also the look for the file, so a mail costs no extra call.
TFileUse WaitUntilFree(const std::string& mailFile, const std::string& native) {
  TFileUse use = ProbeFileUse(native);
  if (use == TFileUse::Missing) return use;
  WriteLog("Check file is in use by other process: " + mailFile);
  // k counts the probes after the first; a log line is written at retries 1, 6, 11 and so on, and
  // the loop gives up once k passes 50.
  for (int k = 0; use == TFileUse::InUse; ++k) {
    if (k % 5 == 0) WriteLog("File is still in use; retry: " + std::to_string(k + 1));
    if (k > kInUseRetries) return use;
    std::this_thread::sleep_for(kInUseWait);
    use = ProbeFileUse(native);
  }
  return TFileUse::Free;  // gone while it was waited for: the decoder finds out
}

void LogHit(const TFilterHit& hit) {
  WriteLog("Active smtp filter rule#: " + std::to_string(hit.Rule) +
           " Action#: " + std::to_string(hit.Action));
}

// Valid is set only after a successful decode, Result keeps the latest non-Ok code, and
// FromOverride holds a sender applied only after the sender checks have passed.
struct TConversion {
  explicit TConversion(const TConvertContext& context) : Cx(context) {}
  const TConvertContext& Cx;
  TMailHandler Mail;
  bool Valid = false;
  TConvertResult Result = TConvertResult::Ok;
  std::string FromOverride;
  bool AttachOpt = false, UnicodeOpt = false, BinaryOpt = false;
};

void ApplyFirstPass(TConversion& cv, const std::string& mailFile) {
  // Without spam filter rules neither filter pass runs.
  if (cv.Cx.Rules.SpamFilterRules.empty()) return;
  try {
    WriteDebugLog("Function: Check smtp filters part 1");
    const TFilterHit hit = FirstFilterPass(cv.Cx.Rules, cv.Mail);
    // Actions outside 1 to 4 change nothing. Actions 1 and 2 stop the mail; 3 keeps the
    // Delivered-To address for later, so the sender checks still see the original From; 4 only
    // sets the result and the mail goes on.
    if (hit.Action < 1 || hit.Action > 4) return;
    cv.Result = ActionResult(hit.Action);
    if (hit.Action <= 2) cv.Valid = false;
    if (hit.Action == 3) cv.FromOverride = cv.Mail.sDeliveredTo;
    LogHit(hit);
  } catch (const std::exception&) {
    WriteLog("Smtp filter read file error:" + mailFile);
  }
}

void ReadOptions(TConversion& cv) {
  // The options are read from a copy, so the mail's own subject is left as decoded.
  std::string subject = cv.Mail.sSubject;
  const auto options = ReadSubjectOptions(subject);
  cv.AttachOpt = Trim(OptionValue(options, "PA")) == "1";
  cv.UnicodeOpt = Trim(OptionValue(options, "FU")) == "1";
  const std::string ty = OptionValue(options, "TY");
  // TY is not trimmed, unlike PA and FU: any non-empty value other than "0" and "1" selects the
  // binary path, for example "2" or " 1".
  cv.BinaryOpt = !ty.empty() && ty != "0" && ty != "1";
}

// Body preparation with the second filter pass; fills body and hex text.
void PrepareBody(TConversion& cv, std::string& body, std::string& hex) {
  const int maxSize = cv.Cx.Dist.maxBodyTextSize;
  // A binary body is used as both texts and skips the second filter pass, CleanBody and escaping.
  if (cv.BinaryOpt) {
    body = hex = PrepareBinaryBody(cv.Mail.sUndecBody, maxSize);
    return;
  }
  body = PrepareTextBody(cv.Mail.sUndecBody, cv.Mail.isHtmlBody, maxSize);
  // The second pass sees the cut, HTML-converted body before cid references and blank lines are
  // removed, and is skipped once the mail is invalid.
  if (!cv.Cx.Rules.SpamFilterRules.empty() && cv.Valid) {
    WriteLog("Funktion: Smtp filter rules for type 2 and 3");
    const TFilterHit hit = SecondFilterPass(cv.Cx.Rules, body);
    if (hit.Action >= 1 && hit.Action <= 4) {
      cv.Result = ActionResult(hit.Action);
      if (hit.Action <= 2) cv.Valid = false;
      // The sender becomes the Delivered-To address; the body stays as it is.
      if (hit.Action == 3) cv.Mail.sFrom = cv.Mail.sDeliveredTo;
      LogHit(hit);
    }
  }
  body = CleanBody(body);
  // The hex form is made before escaping, so it holds the plain text while MsgBody gets the
  // escaped one-line form.
  hex = TextToHex4(Utf8ToUtf16(body));
  WriteDebugLog(".. MASK Plaintext body");
  body = EscapeControlChars(body);
}

// Steps from the sender checks to the written job files; throws on errors.
TConvertResult ConvertChecked(TConversion& cv, const std::string& mailFile, TJobFileWriter& writer) {
  TJobRequest request;
  request.MailFile = mailFile;
  request.LocalIP = cv.Cx.LocalIP;
  WriteLog("Check: Valid formats: From, Sender and prevent spam rules");
  const TConvertResult checked = CheckSenderRules(cv.Cx, cv.Mail, cv.Valid);
  // A failed sender check replaces any filter result, such as LogOnly from the first pass.
  if (checked != TConvertResult::Ok) cv.Result = checked;
  if (!cv.Valid) {
    // An invalid mail never returns Ok: without a more specific code it becomes Error.
    if (cv.Result == TConvertResult::Ok) {
      cv.Result = TConvertResult::Error;
      WriteLog("Invalid message flag detected: tValidMsg");
    }
    return cv.Result;
  }
  // A Delivered-To address kept by first-pass action 3 replaces the sender only now, after the
  // sender checks ran on the original From.
  if (!cv.FromOverride.empty()) cv.Mail.sFrom = cv.FromOverride;
  WriteLog("Funktion: Read BODY and SUBJECT");
  WriteDebugLog("BODY(segment):" + EscapeControlChars(CutUtf16(cv.Mail.sUndecBody, 255)));
  ReadOptions(cv);
  PrepareBody(cv, request.MsgBody, request.MsgBodyHex);
  // The second filter pass can still stop the mail here with action 1 or 2.
  if (!cv.Valid) return cv.Result;
  request.AttachOpt = cv.AttachOpt;
  request.UnicodeOpt = cv.UnicodeOpt;
  // Mails with SmsReFlag or ApiFlag set get one recipient per job file; others use
  // RecListSplitSize.
  request.SplitSize = cv.Mail.SmsReFlag || cv.Mail.ApiFlag ? 1 : cv.Cx.Dist.RecListSplitSize;
  writer.Write(cv.Mail, request);
  // Filter codes such as SetSender or LogOnly are not returned once the files are written.
  return TConvertResult::Ok;
}

}  // namespace

TConvertResult ConvertAndSaveMessage(const std::string& mailFile, const TConvertContext& context) {
  if (TServiceLog* log = CurrentLog()) log->Timing().GlobStartTime = PerformanceCounter();
  // A native path already in the context is used as is; otherwise the configured name is converted
  // here.
  const std::string native = context.MailNative.empty() ? NativePath(mailFile) : context.MailNative;
  // The writer lives outside the try blocks so every handler can put the pack's FileTransaction
  // into its log line.
  TJobFileWriter writer(context);
  try {
    try {
      const TFileUse use = WaitUntilFree(mailFile, native);
      if (use == TFileUse::Missing) {
        WriteLog("File not found: " + mailFile);
        return TConvertResult::FileNotFound;
      }
      if (use == TFileUse::InUse) {
        WriteLog("Mail decoder Error: " + mailFile);
        return TConvertResult::Error;
      }
    } catch (const std::exception& e) {
      WriteLog(std::string("Error initial filehandling: ") + e.what());
      return TConvertResult::SetupError;
    }
    WriteDebugLog("Initialize Objects");
    TConversion cv(context);
    cv.Mail.bSaveAttach = context.Global->ProcessAttachments;
    cv.Mail.Settings = {context.Global, context.Dist, context.JobBatch};
    WriteDebugLog("Start decoding message");
    if (!cv.Mail.DecodeMessage(native)) {
      // A failed decode is told apart by whether the file still exists, so a file removed
      // meanwhile yields FileNotFound rather than Error.
      if (access(native.c_str(), F_OK) != 0) {
        WriteLog("File not found: " + mailFile);
        return TConvertResult::FileNotFound;
      }
      WriteLog("Mail decoder Error: " + mailFile);
      return TConvertResult::Error;
    }
    cv.Valid = true;
    WriteDebugLog("Process messages properties for filter");
    ApplyFirstPass(cv, mailFile);
    if (!cv.Valid) return cv.Result;
    try {
      return ConvertChecked(cv, mailFile, writer);
    } catch (const TJobStorageError& e) {
      WriteLog(writer.Transaction() + " MailModule: job file not written: " + e.what());
      return TConvertResult::StorageRefused;
    } catch (const std::exception&) {
      WriteLog(writer.Transaction() + " MailModule: Convert mail error");
      return TConvertResult::Error;
    }
  } catch (const std::exception& e) {
    WriteLog(writer.Transaction() + " MailModule Initialize Error: " + e.what());
    return TConvertResult::SetupError;
  }
}

}  // namespace zev
