// ElasticSearchDAL: what the services know about the gateway's Elasticsearch
// cluster - the names of its indexes, the two kinds of document they write (the
// work document of a converted mail, and a configuration file), and the requests
// that check the cluster, store, list and delete documents.
//
// The requests are written for the Elasticsearch 5.x document API with types
// (index/type/id). Every operation takes the base URL (ELSConnectUrl, ending with
// "/") and builds its URL from it, so a changed setting applies at the next call.
// The HTTP status is never examined: outcomes are judged from the answer's text.
//
// Error texts and log lines never carry the credentials of a base URL
// ("http://user:secret@host:9200/" is shown as "http://host:9200/"), and quote an
// answer only clipped (ClipForLog), so a runaway answer cannot flood the log.
//
// Threads: any; the operations keep no state. Failure: the text operations answer
// "ERROR:" texts, the boolean ones false, FetchConfigFile its outcome; nothing
// raises. Nothing here waits or sleeps beyond a request's own time-outs: the pacing
// of the configuration file synchronisation is its caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace zev {

// A deletion by query walks the whole work index, which may take the cluster
// seconds; it runs every 30 minutes, so it alone may take longer than a second.
inline constexpr std::chrono::milliseconds kCleanupTimeLimit{10000};

// Read and write names of the four stores. Work and configuration documents have
// the types "work" and "configFiles"; state and pool are only checked for.
inline constexpr const char* kConfigIndexRead = "zevConfigR";
inline constexpr const char* kConfigIndexWrite = "zevConfigW";
inline constexpr const char* kWorkIndexRead = "zevWorkR";
inline constexpr const char* kWorkIndexWrite = "zevWorkW";
inline constexpr const char* kStateIndexRead = "zevStateR";
inline constexpr const char* kStateIndexWrite = "zevStateW";
inline constexpr const char* kPoolIndexRead = "zevPoolR";
inline constexpr const char* kPoolIndexWrite = "zevPoolW";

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

  // The 23 members as one line of JSON, characters outside ASCII as \u escapes.
  std::string ToJson() const;
};

// One configuration file as the cluster holds it.
struct TConfigFile {
  std::string FileId;    // Md5Hex of FileName
  std::string FileName;  // bare file name
  std::string FileHash;  // Md5Hex of the file's text
  std::string FileCont;  // the text in the ANSI code page, Base64, CR LF removed
  TimePoint FileLastAct{};  // last write of the file
  TimePoint Created;        // when the object was made

  TConfigFile();  // texts empty, FileLastAct zero, Created now

  // From a local file (native path). FileName and FileId are set in any case,
  // FileLastAct when the file could be opened; FileHash and FileCont only for a
  // readable regular file of more than 9 characters, which is what true says. Only
  // a regular file is read, and the open never waits: a named pipe, a device, a
  // directory or a symbolic link gives false at once.
  bool LoadFromFile(const std::string& path);
  // From a document's JSON text; the date-time members may be XML Schema texts
  // with an offset, milliseconds since 1970 (UTC), or "dd.mm.yyyy hh:nn:ss" local
  // time. False on any error.
  bool LoadFromJson(const std::string& json);
  // Writes the decoded content to directory (native) + "/" + FileName: to a
  // temporary file first, renamed over the old one, so the old file survives a
  // failed write. False, and the disk untouched, when the content has 9 characters
  // or fewer, when FileName is not a plain file name (a separator, "..", absolute),
  // or on any error.
  bool SaveToFile(const std::string& directory) const;
  // The document: the four texts, and FileLastAct and Created as XML Schema texts
  // with the local offset. One line.
  std::string ToJson() const;
  // True when FileHash is the hash of the decoded FileCont, made as LoadFromFile
  // makes it (letter case aside): a document whose two disagree was damaged on its
  // way and must not be written out.
  bool ContentMatchesHash() const;
};

// One hit of the list of configuration files. The list carries no content
// (File.FileCont stays empty; FetchConfigFile brings it for a download), so one
// large document cannot make the answer too long for all the others.
struct TListedConfigFile {
  std::string DocumentId;  // the hit's _id
  TConfigFile File;
  // Why the document cannot be read (a date or member of the wrong kind); "" when
  // File holds it. Name() still names the document.
  std::string Problem;

  // FileName when the document has one, else its id.
  std::string Name() const { return File.FileName.empty() ? DocumentId : File.FileName; }
};

// How FetchConfigFile ended.
enum class TFetchOutcome {
  Fetched,     // the document, content included
  Unreadable,  // it is there but cannot be used: too large, not a readable document
  Failed,      // the request failed or the document is gone; the next pass may do
};

// The largest health answer read: the cluster's is well under a kilobyte.
inline constexpr size_t kHealthAnswerBytes = 64 * 1024;

// "OK:" status ":" pending tasks ":" in-flight fetches, or "ERROR:" and the reason.
// An answer over kHealthAnswerBytes is an error.
std::string ClusterHealth(const std::string& baseUrl);
// "name:transport_address" per node; what was gathered when an error came.
std::vector<std::string> ClusterNodes(const std::string& baseUrl);
// True when the configuration read index answers (is not "status":404).
bool ConfigIndexPresent(const std::string& baseUrl);
// "OK:All indexes are ok", "ERROR:Missing Index/Alias:<first missing name>", or
// "ERROR:" and the reason. Asks for the eight names in the order above.
std::string CheckIndexes(const std::string& baseUrl);
// PUT to zevWorkW/work/<id>; true when the answer holds ",\"created\":".
bool SaveWorkDocument(const std::string& baseUrl, const TMessageES& doc);
// Deletes the work documents whose LastAct lies before the start of the day
// `days` days ago: POST zevWorkW/_delete_by_query with a range query, allowed
// kCleanupTimeLimit. True when the answer reports how many were deleted; the
// answer (or the error) in response.
bool DeleteOldWorkDocuments(const std::string& baseUrl, int days, std::string& response);
// Every configuration document without its content: status "OK", or an "ERROR..."
// text and an empty list. Asks for all documents, not the cluster's default of ten
// per answer; when the cluster holds more than one answer carries, that is logged.
// A document that cannot be read is listed with its Problem; the others are not
// held up by it.
std::vector<TListedConfigFile> ListConfigFiles(const std::string& baseUrl, std::string& status);
// The whole document stored under documentId (GET zevConfigR/configFiles/<id>),
// into file; the reason in problem when it is not Fetched. An answer over 16 MiB
// is Unreadable.
TFetchOutcome FetchConfigFile(const std::string& baseUrl, const std::string& documentId,
                              TConfigFile& file, std::string& problem);
// PUT to zevConfigW/configFiles/<FileId> (FileId set from FileName when empty);
// true when the answer holds ",\"successful\":1".
bool UploadConfigFile(const std::string& baseUrl, TConfigFile& file);

// The URL without user name and password, for log lines and error texts.
std::string UrlForLog(const std::string& url);

}  // namespace zev
