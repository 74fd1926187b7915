// The cluster's answers: the first byte picks the request (health, nodes, the list
// of configuration files and the fetch of one, the deletion of old work documents),
// the rest is the body a local HTTP server answers with; the rest is also read as a
// configuration file document directly. What must hold: every outcome is one the
// functions promise ("OK..." or "ERROR..."; nothing raises; a listed document
// that cannot be read still has a name or an id, and its problem), and a
// configuration file from the cluster is saved only as a plain file right inside
// the directory it is saved to.
#include <filesystem>
#include <memory>

#include "FuzzTargets.h"
#include "common/ElasticSearchDAL.h"
#include "support/HttpStub.h"

namespace zev::fuzz {
namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void CheckSaved(const std::string& dir, const TConfigFile& file) {
  file.SaveToFile(dir);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    Expect(e.is_regular_file() && e.path().parent_path() == dir,
           "a configuration file saved as " + e.path().string());
  EmptyDirectory(dir);
}

void CheckListed(const TListedConfigFile& listed) {
  Expect(listed.File.FileCont.empty(), "a listed document carries content");
}

}  // namespace

void FuzzClusterAnswer(std::string_view input) {
  static const std::string dir = ScratchSubdir("config-files");
  static const auto server = std::make_unique<test::HttpStub>();
  if (input.empty()) return;
  const std::string body(input.substr(1));
  TConfigFile direct;
  if (direct.LoadFromJson(body)) CheckSaved(dir, direct);

  server->SetReply({200, body});
  const std::string url = server->Url("/");
  switch (static_cast<unsigned char>(input[0]) % 5) {
    case 0: {
      const std::string health = ClusterHealth(url);
      Expect(StartsWith(health, "OK:") || StartsWith(health, "ERROR:"), "health " + health);
      break;
    }
    case 1:
      ClusterNodes(url);
      break;
    case 2: {
      std::string status;
      for (const TListedConfigFile& listed : ListConfigFiles(url, status)) CheckListed(listed);
      Expect(status == "OK" || StartsWith(status, "ERROR"), "list status " + status);
      TConfigFile fetched;
      std::string problem;
      if (FetchConfigFile(url, "id", fetched, problem) == TFetchOutcome::Fetched)
        CheckSaved(dir, fetched);
      else
        Expect(!problem.empty(), "a fetch that failed without a reason");
      break;
    }
    case 3: {
      std::string response;
      DeleteOldWorkDocuments(url, 3, response);
      break;
    }
    default:  // the document alone, without a request
      break;
  }
}

}  // namespace zev::fuzz
