#include "zevsa/ApiKeepWarm.h"

#include <chrono>
#include <exception>

#include "common/ServiceLog.h"
#include "common/ksHttpFunctions.h"
#include "common/ksLib2.h"
#include "platform/Ascii.h"

namespace zev {
namespace {

// SmsProtocolType of the communication service when it runs the HTTP REST protocol.
constexpr int32_t kHttpRestProtocol = 19;

constexpr const char* kNoConnection = "no connection";
// A health answer is a few bytes ("1;true;..."): more than this is no health answer.
constexpr size_t kHealthAnswerBytes = 64 * 1024;

// The body of the health resource at url, or "no connection" when the request
// failed (refused, timed out, unreadable URL).
std::string ProbeHealth(const std::string& url) {
  try {
    return HttpGet(url, {std::chrono::milliseconds(0), kHealthAnswerBytes});
  } catch (const THttpAnswerTooLarge&) {
    return "answer over " + std::to_string(kHealthAnswerBytes) + " bytes";
  } catch (...) {
    return kNoConnection;
  }
}

bool IsHealthy(const std::string& answer) {
  return LowerAscii(answer).find("1;true;") != std::string::npos;
}

}  // namespace

void TApiKeepWarm::ApiKeepWarm(const TGlobalConfig& global, const TComServiceConfig& comService) {
  try {
    if (global.UseDbRestApi) ProbeDatabaseApi(global.DbApiBaseUrl);
    if (comService.SmsProtocolType == kHttpRestProtocol)
      ProbeHttpRestApi(comService.HttpApiHostPort);
  } catch (const std::exception& e) {
    WriteLog(std::string("Error: ApiKeepWarm Exception: ") + e.what());
  } catch (...) {
    WriteLog("Error: ApiKeepWarm Exception: unknown exception");
  }
}

void TApiKeepWarm::ProbeDatabaseApi(const std::string& baseUrl) {
  const std::string answer = ProbeHealth(baseUrl + "/health");
  WriteLog("Check DB Api: url: " + baseUrl + " RESULT: " + ClipForLog(answer));
  if (!IsHealthy(answer)) {
    WriteLog("DB Api is OFFLINE");
  } else if (!FDatabaseApiAnnounced) {
    WriteLog("DB Api is Online again! Now move queue files to process");
    FDatabaseApiAnnounced = true;
  }
}

void TApiKeepWarm::ProbeHttpRestApi(const std::string& hostPort) {
  const std::string answer = ProbeHealth("http://" + hostPort + "/health");
  WriteLog("Check HTTP REST Api: url: " + hostPort + " RESULT: " + ClipForLog(answer));
  WriteLog(IsHealthy(answer) ? "HTTP REST Api is Online again!" : "HTTP REST Api is OFFLINE");
}

}  // namespace zev
