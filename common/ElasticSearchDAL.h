// ElasticSearchDAL: what the services know about the gateway's Elasticsearch
// cluster - the documents they store there. This part holds the work document of
// a converted mail, filled by the distributor for every job file.
#pragma once

#include <string>

namespace zev {

// One converted mail, as stored in the work index. Every field becomes a JSON
// member of the same name; the two flags are numbers (-1 true, 0 false).
struct TMessageES {
  std::string id;
  std::string EmlFileName;
  std::string WorkFileName;
  std::string Created;
  std::string LastAct;
  std::string Received;
  std::string SourceSvc;
  std::string RemoteIP;
  std::string EmailMsgId;
  std::string FromAddress;
  std::string XFromAddress;
  std::string MailDomain;
  bool UseXfrom = false;
  std::string Destinations;
  std::string ReplyTo;
  std::string RRecipient;
  std::string Options;
  std::string Attachments;
  std::string UnicodeRate;
  bool ForecedUnicode = false;
  std::string Subject;
  std::string Body;
  std::string MessageText;
};

}  // namespace zev
