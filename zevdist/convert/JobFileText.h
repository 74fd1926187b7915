// JobFileText: the lines of one job file (one pack of recipients) and the cluster
// document fields that follow from them. Builds text only; the writer stores it.
//
// Service thread only; logs through the service log.
#pragma once

#include <string>
#include <vector>

#include "common/ElasticSearchDAL.h"
#include "zevdist/decoder/zevMIME.h"

namespace zev {

struct TJobRequest;
struct TConvertContext;

// A value written after a tag: every control character becomes a blank, so the
// value can never start a line of its own.
std::string OneLine(const std::string& value);
// The comma form of a list: items with blanks, control characters, commas or
// double quotes are quoted, inner quotes doubled.
std::string CommaText(const std::vector<std::string>& items);

class TJobText {
 public:
  TJobText(const TConvertContext& context, const TMailHandler& mail, const TJobRequest& request,
           std::string transaction, std::string fileName, size_t lo, size_t hi);
  // The file's lines, from "FN:MAIL" to "MS:", UTF-8 without line ends.
  std::vector<std::string> Lines();
  // The document fields known from the lines (names, senders, texts, options).
  const TMessageES& Document() const { return FDoc; }

 private:
  void Header(std::vector<std::string>& out);
  void OptionsAndAttachments(std::vector<std::string>& out);
  void Senders(std::vector<std::string>& out);
  void Recipients(std::vector<std::string>& out);
  void Texts(std::vector<std::string>& out);

  const TConvertContext& FContext;
  const TMailHandler& FMail;
  const TJobRequest& FRequest;
  std::string FTr;
  size_t FLo, FHi;
  std::vector<std::string> FOptions;  // code:value of every two-character option
  std::string FSubject;               // subject without its options
  TMessageES FDoc;
};

}  // namespace zev
