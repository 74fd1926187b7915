// The cluster requests against the Elasticsearch stub (real HTTP, documents kept by
// the stub), and against HttpStub where one raw answer shows the judgement best.
#include "common/ElasticSearchDAL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ksHttpFunctions.h"
#include "common/ksLib2.h"
#include "support/ElasticStub.h"
#include "support/HttpStub.h"
#include "support/TempHome.h"
#include "support/TestLog.h"

namespace zev {
namespace {

using test::ElasticStub;
using test::HttpStub;
using Json = nlohmann::json;
using Names = std::vector<std::string>;

const Names kAllIndexes{"zevConfigR", "zevConfigW", "zevWorkR", "zevWorkW",
                        "zevStateR",  "zevStateW",  "zevPoolR", "zevPoolW"};

// The base URL of a server with a user name and password written into it.
std::string WithCredentials(const std::string& url) {
  return "http://zevadmin:Pa55word@" + url.substr(std::string("http://").size());
}

void ExpectNoCredentials(const std::string& text) {
  EXPECT_EQ(text.find("Pa55word"), std::string::npos) << text;
  EXPECT_EQ(text.find("zevadmin"), std::string::npos) << text;
}

Names Paths(const std::vector<ElasticStub::Request>& requests) {
  Names paths;
  for (const auto& r : requests) paths.push_back(r.Method + " " + r.Path);
  return paths;
}

class ElasticSearchDALTest : public ::testing::Test {
 protected:
  ElasticStub FEs;
};

// --- cluster state -------------------------------------------------------------------

TEST_F(ElasticSearchDALTest, CheckIndexesStopsAtTheFirstMissingName) {
  const struct {
    const char* Name;
    Names Existing;
    std::string Result;
    size_t Requests;
  } cases[] = {
      {"all present", kAllIndexes, "OK:All indexes are ok", 8},
      {"only the state write alias missing",
       {"zevConfigR", "zevConfigW", "zevWorkR", "zevWorkW", "zevStateR", "zevPoolR", "zevPoolW"},
       "ERROR:Missing Index/Alias:zevStateW", 6},
      {"two missing: the first one named", {"zevConfigR", "zevWorkR", "zevWorkW"},
       "ERROR:Missing Index/Alias:zevConfigW", 2},
  };
  for (const auto& c : cases) {
    FEs.SetIndexes(c.Existing);
    const size_t before = FEs.Requests().size();
    EXPECT_EQ(CheckIndexes(FEs.Url()), c.Result) << c.Name;
    const Names asked = Paths(FEs.Requests());
    Names expected;
    for (size_t k = 0; k < c.Requests; ++k) expected.push_back("GET /" + kAllIndexes[k]);
    EXPECT_EQ(Names(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()), expected)
        << c.Name;
  }
  FEs.Stop();
  EXPECT_EQ(CheckIndexes(FEs.Url()).rfind("ERROR:Cannot open URL " + FEs.Url() + "zevConfigR", 0),
            0u);
}

TEST_F(ElasticSearchDALTest, ConfigIndexPresentOnlyWhenTheReadNameAnswers) {
  EXPECT_TRUE(ConfigIndexPresent(FEs.Url()));
  FEs.SetIndexes({"zevConfigW", "zevWorkR", "zevWorkW"});
  EXPECT_FALSE(ConfigIndexPresent(FEs.Url()));
  EXPECT_EQ(Paths(FEs.Requests()), (Names{"GET /zevConfigR", "GET /zevConfigR"}));
  FEs.Stop();
  EXPECT_FALSE(ConfigIndexPresent(FEs.Url()));
}

TEST_F(ElasticSearchDALTest, ClusterHealthGivesStatusAndCounts) {
  const struct {
    ElasticStub::Mode Mode;
    const char* Result;
  } cases[] = {{ElasticStub::Mode::Green, "OK:green:0:0"},
               {ElasticStub::Mode::Yellow, "OK:yellow:0:0"},
               {ElasticStub::Mode::Red, "OK:red:0:0"}};
  for (const auto& c : cases) {
    FEs.SetMode(c.Mode);
    EXPECT_EQ(ClusterHealth(FEs.Url()), c.Result);
  }
  // Members the answer lacks are empty; numbers are shown as the cluster wrote them.
  HttpStub raw({200, R"({"status":"yellow","number_of_pending_tasks":12})"});
  EXPECT_EQ(ClusterHealth(raw.Url("/")), "OK:yellow:12:");
}

TEST_F(ElasticSearchDALTest, ClusterHealthFailuresAreErrorTextsWithoutCredentials) {
  HttpStub html({503, "<html>busy</html>"});
  const std::string notJson = ClusterHealth(html.Url("/"));
  EXPECT_EQ(notJson.rfind("ERROR:", 0), 0u) << notJson;

  FEs.SetMode(ElasticStub::Mode::Slow);
  const std::string slow = ClusterHealth(WithCredentials(FEs.Url()));
  EXPECT_EQ(slow.rfind("ERROR:Cannot open URL ", 0), 0u) << slow;
  ExpectNoCredentials(slow);

  FEs.Stop();
  const std::string down = ClusterHealth(WithCredentials(FEs.Url()));
  EXPECT_EQ(down.rfind("ERROR:Cannot open URL " + FEs.Url() + "_cluster/health cause: ", 0), 0u)
      << down;
  ExpectNoCredentials(down);
}

TEST_F(ElasticSearchDALTest, ClusterNodesNamesEachNodeWithItsAddress) {
  EXPECT_EQ(ClusterNodes(FEs.Url()), Names{"node-1:127.0.0.1:9300"});
  FEs.Stop();
  EXPECT_TRUE(ClusterNodes(FEs.Url()).empty());
}

TEST(UrlForLogTest, DropsUserNameAndPassword) {
  const struct {
    const char* Url;
    const char* Shown;
  } cases[] = {
      {"http://127.0.0.1:9200/", "http://127.0.0.1:9200/"},
      {"http://zev:secret@es1:9200/", "http://es1:9200/"},
      {"https://zev@es1:9200/a/b", "https://es1:9200/a/b"},
      {"http://es1:9200/path@x", "http://es1:9200/path@x"},
      {"zev:secret@es1:9200/", "es1:9200/"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.Url), c.Shown) << c.Url;
}

// --- work documents ----------------------------------------------------------------------

TEST_F(ElasticSearchDALTest, WorkDocumentIsOneAsciiLineWithNumericFlags) {
  TMessageES doc;
  doc.id = "4F2A9C01B7D3";
  doc.Subject = "Grüße aus Zürich";
  doc.Body = "Ein Text\r\nmit € und \"Zitat\"";
  doc.UseXfrom = true;
  doc.Destinations = "+41790000000";
  ASSERT_TRUE(SaveWorkDocument(FEs.Url(), doc));

  const auto requests = FEs.Requests();
  ASSERT_EQ(Paths(requests), Names{"PUT /zevWorkW/work/4F2A9C01B7D3"});
  const std::string& body = requests[0].Body;
  for (unsigned char ch : body) ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << body;
  EXPECT_NE(body.find(R"("Subject":"Gr\u00fc\u00dfe aus Z\u00fcrich")"), std::string::npos);
  EXPECT_NE(body.find(R"("UseXfrom":-1)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("ForecedUnicode":0)"), std::string::npos) << body;

  const auto stored = FEs.Documents("zevWorkR");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Source.size(), 23u);
  EXPECT_EQ(stored[0].Source["Body"], doc.Body);
  EXPECT_EQ(stored[0].Source["Destinations"], doc.Destinations);
}

TEST_F(ElasticSearchDALTest, WorkDocumentSavedWhenTheAnswerHasCreated) {
  TMessageES doc;
  doc.id = "A1";
  EXPECT_TRUE(SaveWorkDocument(FEs.Url(), doc));
  EXPECT_TRUE(SaveWorkDocument(FEs.Url(), doc)) << "an update answers \"created\":false";
  FEs.SetIndexes({"zevWorkR"});
  EXPECT_FALSE(SaveWorkDocument(FEs.Url(), doc)) << "no write alias";
  FEs.Stop();
  EXPECT_FALSE(SaveWorkDocument(FEs.Url(), doc));
}

TEST_F(ElasticSearchDALTest, DeleteOldWorkDocumentsDeletesBeforeTheStartOfTheDay) {
  const auto day = std::chrono::hours(24);
  FEs.Put("zevWorkW", "work", "old", Json{{"LastAct", DateTimeToXsText(Now() - 100 * day)}}.dump());
  FEs.Put("zevWorkW", "work", "new", Json{{"LastAct", DateTimeToXsText(Now() - 10 * day)}}.dump());

  std::string response;
  EXPECT_TRUE(DeleteOldWorkDocuments(FEs.Url(), 70, response));
  EXPECT_NE(response.find("\"deleted\":1"), std::string::npos) << response;
  const auto requests = FEs.Requests();
  ASSERT_EQ(Paths(requests), Names{"POST /zevWorkW/_delete_by_query"});
  EXPECT_EQ(requests[0].Body, R"({"query":{"range":{"LastAct":{"lt":"now-70d/d"}}}})");
  const auto left = FEs.Documents("zevWorkR");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Id, "new");
}

TEST_F(ElasticSearchDALTest, DeleteOldWorkDocumentsIsJudgedOnTheDeletedCount) {
  // What the old request form - DELETE on the search URL - gets from the cluster.
  std::string oldForm;
  HttpDelete(FEs.Url() + "zevWorkW/work/_search",
             R"({"query": {"range": {"LastAct": {"lt": "now-70d/d"}}}})", oldForm);
  const struct {
    const char* Name;
    std::string Answer;
    bool Result;
  } cases[] = {
      {"nothing old", R"({"took":3,"timed_out":false,"total":0,"deleted":0,"failures":[]})", true},
      {"some deleted", R"({"took":3,"timed_out":false,"total":4,"deleted":4,"failures":[]})", true},
      {"acknowledged only", R"({"acknowledged":true})", false},
      {"old request form", oldForm, false},
      {"not JSON", "deleted: 3", false},
  };
  for (const auto& c : cases) {
    HttpStub raw({200, c.Answer});
    std::string response = "left over";
    EXPECT_EQ(DeleteOldWorkDocuments(raw.Url("/"), 70, response), c.Result) << c.Name;
    EXPECT_EQ(response, c.Answer) << c.Name;
  }
  FEs.Stop();
  std::string response;
  EXPECT_FALSE(DeleteOldWorkDocuments(WithCredentials(FEs.Url()), 70, response));
  EXPECT_EQ(response.rfind("ERROR:HttpOpenRequest failed. ", 0), 0u) << response;
  ExpectNoCredentials(response);
}

// --- configuration documents -----------------------------------------------------------------

std::string ConfigDocument(const std::string& name, const Json& lastAct) {
  return Json{{"FileId", Md5Hex(name)},
              {"FileName", name},
              {"FileHash", Md5Hex("content of " + name)},
              {"FileCont", "Y29udGVudCBvZiBh"},
              {"FileLastAct", lastAct},
              {"Created", "2024-03-01T12:00:00.000+01:00"}}
      .dump();
}

TEST_F(ElasticSearchDALTest, ListConfigFilesListsEveryDocument) {
  for (int k = 0; k < 25; ++k) {
    const std::string name = "rules" + std::to_string(k) + ".ini";
    FEs.Put("zevConfigW", "configFiles", Md5Hex(name),
            ConfigDocument(name, 1709290800000 + k * 1000));
  }
  std::string status;
  const auto files = ListConfigFiles(FEs.Url(), status);
  EXPECT_EQ(status, "OK");
  ASSERT_EQ(files.size(), 25u);
  EXPECT_EQ(files[24].DocumentId, Md5Hex("rules24.ini"));
  EXPECT_EQ(files[24].Problem, "");
  EXPECT_EQ(files[24].File.FileName, "rules24.ini");
  EXPECT_EQ(files[24].File.FileHash, Md5Hex("content of rules24.ini"));
  EXPECT_EQ(files[24].File.FileLastAct, TimePoint(std::chrono::milliseconds(1709290824000)));
  // The list leaves the content in the cluster: a download fetches it.
  EXPECT_EQ(files[24].File.FileCont, "");
  const auto requests = FEs.Requests();
  EXPECT_EQ(Paths(requests), Names{"POST /zevConfigR/configFiles/_search"});
  EXPECT_NE(requests[0].Body.find(R"("_source":{"excludes":["FileCont"]})"), std::string::npos)
      << requests[0].Body;
}

TEST_F(ElasticSearchDALTest, ListConfigFilesLogsWhenTheClusterHoldsMore) {
  test::TempHome home;
  const auto log = test::OpenTestLog();
  Json answer = Json::parse(R"({"took":1,"timed_out":false,"hits":{"total":10002,"hits":[]}})");
  answer["hits"]["hits"].push_back({{"_source", Json::parse(ConfigDocument("a.ini", 0))}});
  HttpStub raw({200, answer.dump()});
  std::string status;
  EXPECT_EQ(ListConfigFiles(raw.Url("/"), status).size(), 1u);
  EXPECT_EQ(status, "OK");
  const auto lines = test::LogMessages(*log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("10002"), std::string::npos) << lines[0];
}

TEST_F(ElasticSearchDALTest, ListConfigFilesUnusableAnswersGiveAnEmptyListAndAnError) {
  const struct {
    const char* Name;
    std::string Answer;
    std::string StatusPrefix;
  } cases[] = {
      {"not JSON", "<html>", "ERROR:<html>"},
      {"no hits", R"({"took":1,"timed_out":false})", "ERROR: \"hits\" = nil: {"},
      {"no hits in hits", R"({"timed_out":false,"hits":{"total":0}})",
       "ERROR: \"hits\" in \"hits\" = nil: {"},
  };
  for (const auto& c : cases) {
    HttpStub raw({200, c.Answer});
    std::string status;
    EXPECT_TRUE(ListConfigFiles(raw.Url("/"), status).empty()) << c.Name;
    EXPECT_EQ(status.rfind(c.StatusPrefix, 0), 0u) << c.Name << ": " << status;
  }

  FEs.Put("zevConfigW", "configFiles", "1", ConfigDocument("a.ini", 0));
  const struct {
    ElasticStub::Mode Mode;
    Names Existing;
    std::string StatusPrefix;
  } cluster[] = {
      {ElasticStub::Mode::TimedOut, kAllIndexes, "ERROR: Timeout: {"},
      {ElasticStub::Mode::Green, {"zevConfigW"}, "ERROR: \"hits\" = nil: {\"error\""},
  };
  for (const auto& c : cluster) {
    FEs.SetMode(c.Mode);
    FEs.SetIndexes(c.Existing);
    std::string status;
    EXPECT_TRUE(ListConfigFiles(FEs.Url(), status).empty()) << c.StatusPrefix;
    EXPECT_EQ(status.rfind(c.StatusPrefix, 0), 0u) << status;
  }
  FEs.Stop();
  std::string status;
  EXPECT_TRUE(ListConfigFiles(FEs.Url(), status).empty());
  EXPECT_EQ(status.rfind("ERROR:HttpOpenRequest failed. ", 0), 0u) << status;
}

// A document the list cannot read is listed with its problem and named, by its
// file name where it has one; the documents around it are listed as they are.
TEST_F(ElasticSearchDALTest, ListConfigFilesNamesADocumentItCannotReadAndListsTheOthers) {
  const struct {
    const char* Why;
    std::string Json;
    std::string Named;
  } bad[] = {
      {"date text", ConfigDocument("bad.ini", "yesterday"), "bad.ini"},
      {"no such day", ConfigDocument("bad.ini", "31.02.2024 10:00:00"), "bad.ini"},
      {"date of the wrong kind", ConfigDocument("bad.ini", true), "bad.ini"},
      {"date object", ConfigDocument("bad.ini", Json::object({{"ms", 1}})), "bad.ini"},
      {"name of the wrong kind", R"({"FileName":17,"FileHash":"AB"})", "bad"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Why);
    FEs.Put("zevConfigW", "configFiles", "good", ConfigDocument("good.ini", 0));
    FEs.Put("zevConfigW", "configFiles", "bad", c.Json);
    std::string status;
    const auto files = ListConfigFiles(FEs.Url(), status);
    EXPECT_EQ(status, "OK");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Name(), "good.ini");
    EXPECT_EQ(files[0].Problem, "");
    EXPECT_EQ(files[1].Name(), c.Named);
    EXPECT_NE(files[1].Problem, "");
  }
}

// A document is fetched whole for a download. One too large for an answer, or one
// that cannot be read, is Unreadable (the next pass would find it so again); a
// request that fails is Failed.
TEST_F(ElasticSearchDALTest, FetchConfigFileTellsUnreadableFromFailed) {
  FEs.Put("zevConfigW", "configFiles", "good", ConfigDocument("good.ini", 0));
  FEs.Put("zevConfigW", "configFiles", "bad", ConfigDocument("bad.ini", "yesterday"));
  Json huge = Json::parse(ConfigDocument("huge.ini", 0));
  huge["FileCont"] = std::string((size_t{16} << 20) + 4, 'A');
  FEs.Put("zevConfigW", "configFiles", "huge", huge.dump());
  const struct {
    const char* Id;
    TFetchOutcome Outcome;
  } cases[] = {
      {"good", TFetchOutcome::Fetched},
      {"bad", TFetchOutcome::Unreadable},
      {"huge", TFetchOutcome::Unreadable},
      {"gone", TFetchOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    TConfigFile file;
    std::string problem;
    EXPECT_EQ(FetchConfigFile(FEs.Url(), c.Id, file, problem), c.Outcome);
    EXPECT_EQ(problem.empty(), c.Outcome == TFetchOutcome::Fetched) << problem;
    if (c.Outcome == TFetchOutcome::Fetched) {
      EXPECT_EQ(file.FileName, "good.ini");
      EXPECT_EQ(file.FileCont, "Y29udGVudCBvZiBh");
    }
  }
  FEs.Stop();
  TConfigFile file;
  std::string problem;
  EXPECT_EQ(FetchConfigFile(WithCredentials(FEs.Url()), "good", file, problem),
            TFetchOutcome::Failed);
  ExpectNoCredentials(problem);
}

// An answer quoted in a status keeps its first bytes only.
TEST_F(ElasticSearchDALTest, LongAnswersAreQuotedClipped) {
  const std::string html = "<html>" + std::string(1 << 20, 'x');
  HttpStub raw({200, html});
  std::string status;
  EXPECT_TRUE(ListConfigFiles(raw.Url("/"), status).empty());
  EXPECT_EQ(status, "ERROR:" + ClipForLog(html));
  EXPECT_LT(status.size(), 400u);
  const std::string health = ClusterHealth(raw.Url("/"));
  EXPECT_EQ(health.rfind("ERROR:", 0), 0u) << health;
  EXPECT_LT(health.size(), 600u) << health;
}

TEST_F(ElasticSearchDALTest, UploadedConfigFileListsBackTheSame) {
  TConfigFile file;
  file.FileName = "smtprules.ini";
  file.FileHash = Md5Hex("[Rules]\r\nA=1\r\n");
  file.FileCont = "W1J1bGVzXQ0KQT0xDQo=";
  file.FileLastAct = FromLocalTime(2024, 2, 29, 23, 59, 58, 125);
  ASSERT_TRUE(UploadConfigFile(FEs.Url(), file));
  EXPECT_EQ(file.FileId, Md5Hex("smtprules.ini"));
  EXPECT_EQ(Paths(FEs.Requests()), Names{"PUT /zevConfigW/configFiles/" + file.FileId});

  std::string status;
  const auto files = ListConfigFiles(FEs.Url(), status);
  ASSERT_EQ(files.size(), 1u) << status;
  EXPECT_EQ(files[0].DocumentId, file.FileId);
  EXPECT_EQ(files[0].File.FileId, file.FileId);
  EXPECT_EQ(files[0].File.FileHash, file.FileHash);
  EXPECT_EQ(files[0].File.FileLastAct, file.FileLastAct);
  EXPECT_EQ(files[0].File.Created,
            std::chrono::time_point_cast<std::chrono::milliseconds>(file.Created));
  TConfigFile fetched;
  std::string problem;
  ASSERT_EQ(FetchConfigFile(FEs.Url(), files[0].DocumentId, fetched, problem),
            TFetchOutcome::Fetched)
      << problem;
  EXPECT_EQ(fetched.FileCont, file.FileCont);
  EXPECT_TRUE(fetched.ContentMatchesHash());

  FEs.Stop();
  EXPECT_FALSE(UploadConfigFile(FEs.Url(), file));
}

}  // namespace
}  // namespace zev
