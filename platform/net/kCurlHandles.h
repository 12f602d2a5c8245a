// Owning handles for the libcurl objects of the net peer (folder-private).
#pragma once

#include <memory>

#include <curl/curl.h>

struct kCurlFree
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
    void operator()(char* p) const { curl_free(p); }
};

// One easy handle per request; curl_easy_cleanup also closes its connection.
using kCurlEasy = std::unique_ptr<CURL, kCurlFree>;
// A header list; CURLOPT_HTTPHEADER only borrows it, so it must outlive curl_easy_perform.
using kCurlList = std::unique_ptr<curl_slist, kCurlFree>;
// A URL taken apart by libcurl's reader; CURLOPT_CURLU only borrows it, like the header list.
using kCurlUrl = std::unique_ptr<CURLU, kCurlFree>;
// A text libcurl allocated (curl_url_get).
using kCurlText = std::unique_ptr<char, kCurlFree>;
