// The requests to the cluster. Each builds its URL from the base URL it is given
// and judges the answer by its text; see ElasticSearchDAL.h for the outcomes.
#include "common/ElasticSearchDAL.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/ServiceLog.h"
#include "common/ksHttpFunctions.h"
#include "common/ksLib2.h"

namespace zev {
namespace {

using Json = nlohmann::json;

constexpr const char* kWorkType = "work";
constexpr const char* kConfigType = "configFiles";
constexpr const char* kMissingIndex = "\"status\":404";
// The most documents one search may return unless the cluster's
// index.max_result_window was raised; far above the gateway's configuration files.
constexpr int kSearchWindow = 10000;

// Where the user name and password of a URL lie ("user:secret@" of
// http://user:secret@host/): start and length with the "@", length 0 when none.
std::pair<size_t, size_t> UserInfoSpan(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string::npos) return {start, 0};
  return {start, at + 1};
}

std::string UserInfo(const std::string& url) {
  const auto [start, length] = UserInfoSpan(url);
  return url.substr(start, length);
}

// An error text without the credentials of the base URL, which the request
// functions quote with the URL.
std::string Redacted(const std::string& text, const std::string& baseUrl) {
  const std::string needle = UserInfo(baseUrl);
  if (needle.empty()) return text;
  std::string out = text;
  for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at))
    out.erase(at, needle.size());
  return out;
}

// A parse error quotes what it read, which may be much of the answer: clipped too.
std::string ErrorText(const std::exception& e, const std::string& baseUrl) {
  return "ERROR:" + ClipForLog(Redacted(e.what(), baseUrl));
}

// A member as text: strings as they are, other values in JSON notation, "" when the
// member is missing; clipped, as it goes into log lines.
std::string MemberText(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return "";
  return ClipForLog(it->is_string() ? it->get<std::string>() : it->dump());
}

Json ParseObject(const std::string& text) {
  Json parsed = Json::parse(text);
  if (!parsed.is_object())
    throw std::runtime_error("The answer is not a JSON object: " + ClipForLog(text));
  return parsed;
}

// A document id as one URL path segment: unreserved characters as they are, every
// other byte percent-encoded (an id is the cluster's text, not ours).
std::string PathSegment(const std::string& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// One hit of the list: its id, and the document without content or the reason it
// cannot be read. The name is taken on its own, so even a document that cannot be
// read is named by it where it has one.
TListedConfigFile ReadHit(const Json& hit) {
  TListedConfigFile listed;
  if (!hit.is_object()) {
    listed.Problem = "the hit is not a JSON object";
    return listed;
  }
  listed.DocumentId = MemberText(hit, "_id");
  const auto source = hit.find("_source");
  if (source == hit.end() || !source->is_object()) {
    listed.Problem = "the hit has no _source";
    return listed;
  }
  const auto name = source->find("FileName");
  if (name != source->end() && name->is_string()) listed.File.FileName = name->get<std::string>();
  if (!listed.File.LoadFromJson(source->dump()))
    listed.Problem = "a member cannot be read (a date or text of the wrong kind)";
  listed.File.FileCont.clear();  // a cluster that ignored the exclusion
  return listed;
}

std::string Put(const std::string& url, const std::string& body) {
  std::string response;
  HttpPut(url, body, response);
  return response;
}

}  // namespace

std::string UrlForLog(const std::string& url) {
  const auto [start, length] = UserInfoSpan(url);
  return url.substr(0, start) + url.substr(start + length);
}

std::string ClusterHealth(const std::string& baseUrl) {
  try {
    const Json health = ParseObject(
        HttpGet(baseUrl + "_cluster/health", {std::chrono::milliseconds(0), kHealthAnswerBytes}));
    return "OK:" + MemberText(health, "status") + ":" +
           MemberText(health, "number_of_pending_tasks") + ":" +
           MemberText(health, "number_of_in_flight_fetch");
  } catch (const std::exception& e) {
    return ErrorText(e, baseUrl);
  }
}

std::vector<std::string> ClusterNodes(const std::string& baseUrl) {
  std::vector<std::string> nodes;
  try {
    const Json state = ParseObject(HttpGet(baseUrl + "_cluster/state/nodes"));
    for (const auto& node : state.at("nodes").items())
      nodes.push_back(MemberText(node.value(), "name") + ":" +
                      MemberText(node.value(), "transport_address"));
  } catch (const std::exception&) {
    // The list is for a log line: what was gathered is still worth showing.
  }
  return nodes;
}

bool ConfigIndexPresent(const std::string& baseUrl) {
  try {
    return HttpGet(baseUrl + kConfigIndexRead).find(kMissingIndex) == std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

std::string CheckIndexes(const std::string& baseUrl) {
  static const char* const names[] = {kConfigIndexRead, kConfigIndexWrite, kWorkIndexRead,
                                      kWorkIndexWrite,  kStateIndexRead,   kStateIndexWrite,
                                      kPoolIndexRead,   kPoolIndexWrite};
  try {
    for (const char* name : names)
      if (HttpGet(baseUrl + name).find(kMissingIndex) != std::string::npos)
        return std::string("ERROR:Missing Index/Alias:") + name;
    return "OK:All indexes are ok";
  } catch (const std::exception& e) {
    return ErrorText(e, baseUrl);
  }
}

bool SaveWorkDocument(const std::string& baseUrl, const TMessageES& doc) {
  try {
    const std::string url = baseUrl + kWorkIndexWrite + "/" + kWorkType + "/" + doc.id;
    return Put(url, doc.ToJson()).find(",\"created\":") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

bool DeleteOldWorkDocuments(const std::string& baseUrl, int days, std::string& response) {
  response.clear();
  // "/d" rounds the limit down to the start of that day, so a whole day goes at once.
  const std::string body = "{\"query\":{\"range\":{\"LastAct\":{\"lt\":\"now-" +
                           std::to_string(days) + "d/d\"}}}}";
  try {
    HttpPost(baseUrl + kWorkIndexWrite + "/_delete_by_query", body, response,
             {kCleanupTimeLimit, 0});
    const Json answer = Json::parse(response, nullptr, false);
    return answer.is_object() && answer.contains("deleted") &&
           answer["deleted"].is_number_integer();
  } catch (const std::exception& e) {
    response = ErrorText(e, baseUrl);
    return false;
  }
}

std::vector<TListedConfigFile> ListConfigFiles(const std::string& baseUrl, std::string& status) {
  const std::string url = baseUrl + kConfigIndexRead + "/" + kConfigType + "/_search";
  const std::string body =
      "{\"_source\":{\"excludes\":[\"FileCont\"]},"
      "\"query\":{\"match_all\":{}},\"size\":" +
      std::to_string(kSearchWindow) + "}";
  std::string response;
  try {
    HttpPost(url, body, response);
  } catch (const std::exception& e) {
    status = ErrorText(e, baseUrl);
    return {};
  }
  const Json answer = Json::parse(response, nullptr, false);
  if (answer.is_discarded()) {
    status = "ERROR:" + ClipForLog(response);
    return {};
  }
  if (response.find("\"timed_out\":true") != std::string::npos) {
    status = "ERROR: Timeout: " + ClipForLog(response);
    return {};
  }
  if (!answer.is_object() || !answer.contains("hits")) {
    status = "ERROR: \"hits\" = nil: " + ClipForLog(response);
    return {};
  }
  const Json& hits = answer["hits"];
  if (!hits.is_object() || !hits.contains("hits") || !hits["hits"].is_array()) {
    status = "ERROR: \"hits\" in \"hits\" = nil: " + ClipForLog(response);
    return {};
  }
  std::vector<TListedConfigFile> files;
  for (const Json& hit : hits["hits"]) files.push_back(ReadHit(hit));
  const auto total = hits.find("total");
  if (total != hits.end() && total->is_number_integer() &&
      total->get<int64_t>() > static_cast<int64_t>(files.size()))
    WriteLog("ElasticSearch: " + std::to_string(total->get<int64_t>()) +
             " configuration files in the cluster, only " + std::to_string(files.size()) +
             " listed");
  status = "OK";
  return files;
}

TFetchOutcome FetchConfigFile(const std::string& baseUrl, const std::string& documentId,
                              TConfigFile& file, std::string& problem) {
  const std::string url =
      baseUrl + kConfigIndexRead + "/" + kConfigType + "/" + PathSegment(documentId);
  std::string answer;
  try {
    answer = HttpGet(url);
  } catch (const THttpAnswerTooLarge&) {
    problem = "the document is larger than the cluster's answers may be";
    return TFetchOutcome::Unreadable;
  } catch (const std::exception& e) {
    problem = ErrorText(e, baseUrl);
    return TFetchOutcome::Failed;
  }
  const Json doc = Json::parse(answer, nullptr, false);
  if (!doc.is_object()) {
    problem = "ERROR:" + ClipForLog(answer);
    return TFetchOutcome::Failed;
  }
  const auto found = doc.find("found");
  if (found == doc.end() || !found->is_boolean() || !found->get<bool>()) {
    problem = "the document is no longer in the cluster";
    return TFetchOutcome::Failed;
  }
  const auto source = doc.find("_source");
  TConfigFile read;
  if (source == doc.end() || !read.LoadFromJson(source->dump())) {
    problem = "a member cannot be read (a date or text of the wrong kind)";
    return TFetchOutcome::Unreadable;
  }
  file = std::move(read);
  return TFetchOutcome::Fetched;
}

bool UploadConfigFile(const std::string& baseUrl, TConfigFile& file) {
  if (file.FileId.empty()) file.FileId = Md5Hex(file.FileName);
  try {
    const std::string url = baseUrl + kConfigIndexWrite + "/" + kConfigType + "/" + file.FileId;
    return Put(url, file.ToJson()).find(",\"successful\":1") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zev
