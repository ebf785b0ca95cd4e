// One libcurl easy handle per outbound request.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace util {

// libcurl's global set-up, once per process before the first handle.
inline void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A handle (null when libcurl could not make one) and its header list,
// both freed when this goes.
struct CurlHandle {
    CURL* h = (initCurlOnce(), curl_easy_init());
    curl_slist* headers = nullptr;
    CurlHandle() = default;
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace util
