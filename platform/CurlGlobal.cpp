/*
 * Runs libcurl's global initialisation once through call_once and hands every caller its
 * remembered result.
 */
#include "platform/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace zev {

bool CurlGlobalInitOnce() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace zev
